#pragma once

// The one spelling of JSON scalars shared by both writers and by the error texts: numbers
// in their shortest form that reads back, strings escaped and always valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::record {

// The most bytes a number written below takes ("-1.7976931348623157e+308" is 24), for
// writers that make room once and then write straight into their buffer.
inline constexpr std::size_t kMaxNumberBytes = 32;

// The forms that write at `out`, which has room for kMaxNumberBytes, and return the end.
char* write_float(char* out, double value) noexcept;
char* write_float(char* out, float value) noexcept;
char* write_unsigned(char* out, std::uint64_t value) noexcept;
char* write_signed(char* out, std::int64_t value) noexcept;

// True when the text is printable ASCII without '"' and '\\': it is written between quotes
// as it is (keys, identifiers, most log lines).
bool plain_ascii(std::string_view text) noexcept;

// Shortest decimal text that reads back to the same double: "2.0", "0.1", "1e+16",
// "1.5e-7"; a whole number keeps ".0"; exponents from 1e16 up and below 1e-5. NaN and the
// infinities are written as null.
void append_float(std::string& out, double value);
// The same rules over the single-precision value's own shortest text (29.97f -> "29.97").
void append_float(std::string& out, float value);
std::string float_text(double value);

void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

// A JSON string: quote and backslash escaped, control characters as \b \t \n \f \r or
// \u00XX, everything else as it is. Invalid UTF-8 (a vehicle's odd bytes) is written with
// each bad sequence replaced by U+FFFD, so the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// The text as the value writer stores it: unchanged when valid UTF-8, else repaired as above.
std::string valid_utf8(std::string_view text);

}  // namespace vantor::record
