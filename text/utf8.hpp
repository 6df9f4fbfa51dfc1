#pragma once

// UTF-8 for texts that cross into the program. Texts the library lends us are decoded
// leniently (a bad sequence becomes U+FFFD, so an odd peer name never fails a whole event);
// texts inside payloads are checked strictly, and a bad one makes the payload malformed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantor::text {

// One step of the program's one UTF-8 decoder, which every reader of UTF-8 uses (the checks
// and the lossy decoder below, white space, the redactor, the URL reader): strict, as
// Unicode defines well-formed UTF-8.
struct Utf8Step {
    char32_t code_point = 0;  // U+FFFD where no valid sequence starts
    // The valid sequence's length; where none starts, that of the maximal subpart (the lead
    // byte and the continuation bytes still acceptable before the sequence broke off, at
    // least 1), which a lossy reader replaces by one U+FFFD.
    std::size_t size = 0;
    bool valid = false;
};

// The sequence that starts at byte `at` (which must be inside `bytes`).
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t at) noexcept;

// The code points of a well-formed text; none when any sequence is not well formed.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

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
