/*
 * Gives result codes their names and turns an Error into an exception.
 */
#include "tessnet/v2/error.hpp"

#include <array>
#include <stdexcept>

namespace tessnet::v2 {

std::string_view result_code_name(std::uint16_t code) noexcept {
    // The position is the code, so order matters: 13 gives INTERNAL, 14 falls through to UNKNOWN.
    static constexpr std::array<std::string_view, 14> kNames = {
        "OK",           "INVALID_ARGUMENT", "ENCODE_ERROR", "DECODE_ERROR", "CHECKSUM_MISMATCH",
        "INVALID_HEADER", "PROTOCOL_MISMATCH", "TIMEOUT",   "UNAUTHORIZED", "REJECTED",
        "NOT_FOUND",    "CONFLICT",         "UNSUPPORTED",  "INTERNAL"};
    return code < kNames.size() ? kNames[code] : std::string_view("UNKNOWN");
}

// Boost finds this overload through Error's namespace.
void throw_exception_from_error(const Error& e, const boost::source_location&) {
    throw std::runtime_error(e.to_string());
}

}  // namespace tessnet::v2
