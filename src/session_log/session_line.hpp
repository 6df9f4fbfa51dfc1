#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::session_log {

using Json = nlohmann::ordered_json;

// Arrays and objects inside event fields keep at most this many entries.
inline constexpr std::size_t kMaxNestedEntries = 32;

// "YYYYMMDDTHHMMSSZ" of `unix_seconds` (negative counts as 0), proleptic Gregorian, UTC.
std::string format_stamp(std::int64_t unix_seconds);
// The stamp of the current system time.
std::string timestamp();

// Redacts every text of `value`, keys included, and keeps the first 32 entries of every
// array and object. The value of a key that names a secret ("sharedSecret", "password",
// "...Token") is written as "[REDACTED]" whole: texts, numbers and nested objects alike.
Json sanitize_value(const Json& value);

// One compact line {"ts","event","pid",...fields}; absent when it cannot be encoded.
std::optional<std::string> encode_line(std::string_view event, const Json& fields);

}  // namespace vantor::session_log
