#pragma once

// Texts the library lends us, turned into owned UTF-8: every invalid sequence becomes
// U+FFFD, so a peer's odd bytes never fail an event.

#include <cstddef>
#include <string>
#include <string_view>

#include "tessnet/v2/sys.hpp"

namespace tessnet::v2 {

// The bytes before the first NUL, at most `size` of them.
std::string c_buffer(const char* buffer, std::size_t size);

// A null pointer or a length of 0 gives the empty text.
std::string copy_string(tessnet_sys::v2::tessnet_v2_string_view_t view);

// The other way: a view of our text the library reads during one call.
inline tessnet_sys::v2::tessnet_v2_string_view_t view_of(std::string_view text) noexcept {
    return {text.data(), text.size()};
}

}  // namespace tessnet::v2
