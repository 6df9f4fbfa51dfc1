#pragma once

// The library's own payload codecs, reached through a test-only shared library that keeps
// them (and their tessnet::v2 names, which the program's binding also uses) out of the test
// executable. The agreement tests encode with one side and decode with the other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" int tessnet_library_reencode(const char* kind, const std::uint8_t* data,
                                        std::size_t size, std::uint8_t* out,
                                        std::size_t capacity, std::size_t* out_size);

namespace tessnet_testing {

// Decodes the payload with the library's codec for `kind` (a core payload such as
// "stream_sample", or a configuration message name such as "ConfigResourceGetResponse")
// and encodes the value again: the library's bytes, or nothing when its decoder refused.
inline std::optional<std::vector<std::uint8_t>> library_reencode(std::string_view kind,
                                                                 std::span<const std::uint8_t> payload) {
    const std::string name(kind);
    std::vector<std::uint8_t> out(payload.size() + 65536);
    std::size_t size = 0;
    const int verdict =
        tessnet_library_reencode(name.c_str(), payload.data(), payload.size(), out.data(), out.size(), &size);
    if (verdict < 0) throw std::invalid_argument("no library codec for " + name);
    if (verdict == 0) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace tessnet_testing
