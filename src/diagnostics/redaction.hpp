#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::diagnostics {

// Longest text, in Unicode scalar values, kept by `sanitize_text` before redaction.
inline constexpr std::size_t kSanitizedTextMaxChars = 2048;
inline constexpr std::string_view kRedacted = "[REDACTED]";

// The one routine that free text passes before it reaches a log or the console: drops
// control characters, cuts to 2048 characters, replaces bearer tokens and the values of
// the secret names by "[REDACTED]" and strips credentials, query and fragment from URLs
// (credentials also from URLs glued to a word or that do not parse).
// Bytes that are not UTF-8 become U+FFFD, so the result is always valid UTF-8.
std::string sanitize_text(std::string_view text);

// Whether a field named `key` holds a secret (its value is then written as "[REDACTED]"
// whole): the sensitive names in any case, with or without "_", "-", "." or blanks, and
// any key ending in "token" or "secret".
bool is_sensitive_key(std::string_view key);

// Replaces every occurrence of `lower_name` (matched in any ASCII case), the separators
// behind it and its value by "[REDACTED]".
std::string redact_named_value(std::string text, std::string_view lower_name);

// Byte offset at which the value starting at `start` ends (before its first terminator).
std::size_t sensitive_value_end(std::string_view text, std::size_t start);

// One blank-terminated segment with the URL in it cleaned.
std::string redact_url_segment(std::string_view segment);

}  // namespace vantor::diagnostics
