#pragma once

#include <cstdint>

namespace tessnet::v2 {

// Result codes shared by every library operation and both C families. The numbers are
// part of the C interface; the program shows them under the names below.
enum class ErrorCode : std::uint16_t {
    ok = 0,
    invalid_argument = 1,
    encode_error = 2,
    decode_error = 3,
    checksum_mismatch = 4,
    invalid_header = 5,
    protocol_mismatch = 6,
    timeout = 7,
    unauthorized = 8,
    rejected = 9,
    not_found = 10,
    conflict = 11,
    unsupported = 12,
    internal = 13,
};

constexpr std::uint16_t to_u16(ErrorCode code) noexcept { return static_cast<std::uint16_t>(code); }

}  // namespace tessnet::v2
