#pragma once

// UTF-8 for texts that cross into the program. Texts the library lends us are decoded
// leniently (a bad sequence becomes U+FFFD, so an odd peer name never fails a whole event);
// texts inside payloads are checked strictly, and a bad one makes the payload malformed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::text {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// Valid sequences are copied as they are; each maximal invalid subpart becomes one U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// The first byte of a code point (ASCII or a lead byte), not a continuation byte: where a
// valid UTF-8 text may be cut without splitting a character.
constexpr bool is_utf8_lead_byte(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace vantor::text
