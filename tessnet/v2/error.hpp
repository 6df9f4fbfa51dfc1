#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace tessnet::v2 {

// A result code of the library (0 "OK" to 13 "INTERNAL"). The binding makes two itself:
// 5 when the library speaks another interface version, 13 when it cannot create a runtime
// or refuses the event subscription.
struct Error {
    std::uint16_t code = 0;

    // "TESSNET_V2_ERROR(<code>)"
    std::string to_string() const { return "TESSNET_V2_ERROR(" + std::to_string(code) + ")"; }

    friend bool operator==(const Error&, const Error&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }
};

inline constexpr std::uint16_t kInvalidHeader = 5;
inline constexpr std::uint16_t kProtocolMismatch = 6;
inline constexpr std::uint16_t kInternal = 13;

// The name the monitor log shows for a code: "OK", "INVALID_ARGUMENT", ..., "INTERNAL";
// "UNKNOWN" for a number outside the table.
std::string_view result_code_name(std::uint16_t code) noexcept;

template <class T>
using Result = boost::system::result<T, Error>;

// What Result::value() throws on an error.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace tessnet::v2
