/*
 * Turns borrowed C text into owned UTF-8, either from a fixed-size buffer that may lack a NUL or
 * from a pointer with a length.
 */
#include "tessnet/v2/c_text.hpp"

#include <cstring>
#include <string_view>

#include "text/utf8.hpp"

namespace tessnet::v2 {

std::string c_buffer(const char* buffer, std::size_t size) {
    if (buffer == nullptr) return {};
    const void* nul = std::memchr(buffer, '\0', size);
    // Without a NUL the whole buffer is text: {'a', 'b', 'c'} gives n = 3.
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
    return vantor::text::decode_utf8_lossy(std::string_view(buffer, n));
}

std::string copy_string(tessnet_sys::v2::tessnet_v2_string_view_t view) {
    if (view.data == nullptr || view.size == 0) return {};
    return vantor::text::decode_utf8_lossy(std::string_view(view.data, view.size));
}

}  // namespace tessnet::v2
