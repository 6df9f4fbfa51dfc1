#pragma once

// White space is Unicode white space wherever the program trims a text or asks whether it is
// blank: what vehicles declare about themselves, operator input, settings from the
// environment, BLE names. Senders may pad with any of it, not only ASCII blanks. Only
// well-formed UTF-8 counts: an overlong form of a blank is text, not white space.

#include <string_view>

namespace vantor::text {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point) noexcept;

// The text without leading and trailing Unicode white space. Bytes that are not valid
// UTF-8 count as text, so trimming stops at them.
std::string_view trim_white_space(std::string_view text) noexcept;

// Whether the text is empty or white space only.
inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// Whether any code point of the text, at the ends or inside, is Unicode white space.
bool contains_white_space(std::string_view text) noexcept;

}  // namespace vantor::text
