#pragma once

// The recurring tests of the validation units. Lengths are in bytes, and character classes
// are tested byte by byte, without decoding UTF-8.

#include <cmath>
#include <cstddef>
#include <string_view>

namespace tessnet::profiles::rules {

constexpr bool ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <typename Predicate>
constexpr bool all_bytes(std::string_view text, Predicate allowed) {
    for (const char c : text) {
        if (!allowed(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// ASCII letters, digits, "-", "." and "_"; an empty text passes.
constexpr bool identifier_text(std::string_view text) {
    return all_bytes(
        text, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// ASCII letters, digits, "-", "_" and "="; an empty text passes.
constexpr bool token_text(std::string_view text) {
    return all_bytes(
        text, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '_' || c == '='; });
}

// No control byte below 0x20 and no 0x7F; bytes from 0x80 up pass.
constexpr bool printable_text(std::string_view text) {
    return all_bytes(text, [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

constexpr bool length_within(std::string_view text, std::size_t min_bytes, std::size_t max_bytes) {
    return text.size() >= min_bytes && text.size() <= max_bytes;
}

constexpr bool at_most(std::string_view text, std::size_t max_bytes) {
    return text.size() <= max_bytes;
}

// Non-empty identifier text of at most `max_bytes`.
constexpr bool identifier(std::string_view text, std::size_t max_bytes) {
    return length_within(text, 1, max_bytes) && identifier_text(text);
}

// Neither NaN nor infinite, whatever the sign.
inline bool finite(double value) {
    return std::isfinite(value);
}

// Rejects 0 and -0 as well as NaN and the infinities.
inline bool finite_positive(double value) {
    return finite(value) && value > 0.0;
}

}  // namespace tessnet::profiles::rules
