#pragma once

// Trimming of texts that vehicles declare about themselves (agent types, entity
// attributes). Vehicles may pad them with any Unicode white space, not only ASCII blanks.

#include <string_view>

namespace vantor::text {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point) noexcept;

// The text without leading and trailing Unicode white space. Bytes that are not valid
// UTF-8 count as text, so trimming stops at them.
std::string_view trim_white_space(std::string_view text) noexcept;

// Whether any code point of the text, at the ends or inside, is Unicode white space.
bool contains_white_space(std::string_view text) noexcept;

}  // namespace vantor::text
