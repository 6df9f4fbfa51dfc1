#pragma once

// Hexadecimal text: lower-case text of raw bytes (digests, identifiers shown to the
// operator), and the value of one digit read from outside text.

#include <string>
#include <string_view>

namespace vantor::text {

std::string lower_hex(std::string_view bytes);

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character.
int hex_digit_value(char c) noexcept;

}  // namespace vantor::text
