/*
 * Writes and reads unsigned integers with the most significant byte first.
 */
#pragma once

// Discovery datagrams are big-endian throughout, unlike frames and payloads.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

template <typename T>
inline void append_be(Bytes& out, T value) {
    static_assert(std::is_unsigned_v<T>);
    // Counts down to 0, so a 16-bit 0x1234 is appended as 0x12, 0x34.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The caller must provide sizeof(T) readable bytes at p.
template <typename T>
inline T load_be(const std::uint8_t* p) noexcept {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | T(p[i]));
    return value;
}

}  // namespace tessnet::v2
