/*
 * Converts bytes to base64 text and back, in the standard and the URL-safe alphabet. Both
 * directions rest on kAlphabet, from which the reverse table is computed at compile time. The
 * URL-safe functions translate letters and padding around the standard ones, so the bit handling
 * exists once. Decoding is strict and returns nullopt for malformed text.
 */
#include "text/base64.hpp"

#include <array>

namespace vantor::text {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digits run from 0 to 63, so this value cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

}  // namespace

// Keeps what `out` already holds and grows it once to the final size, then writes through
// `cursor`. Three bytes make four letters: 4D 61 6E becomes "TWFu".
void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64_encoded_size(bytes.size()));
    char* cursor = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *cursor++ = kAlphabet[(group >> 18) & 0x3F];
        *cursor++ = kAlphabet[(group >> 12) & 0x3F];
        *cursor++ = kAlphabet[(group >> 6) & 0x3F];
        *cursor++ = kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) {
        return;
    }
    // One or two bytes remain, and the missing low bits stay zero. 4D gives "TQ==", and 4D 61
    // gives "TWE=".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) {
        group |= std::uint32_t{bytes[i + 1]} << 8;
    }
    *cursor++ = kAlphabet[(group >> 18) & 0x3F];
    *cursor++ = kAlphabet[(group >> 12) & 0x3F];
    *cursor++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *cursor = '=';
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

// Empty text decodes to an empty vector, not to nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 - padding);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad_here = last ? padding : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t digit = 0;
            // Padded places count as digit 0. An '=' anywhere else is looked up like a letter and
            // rejected, as it is not in the alphabet.
            if (k < 4 - pad_here) {
                digit = kReverse[static_cast<unsigned char>(text[i + k])];
                if (digit == kInvalid) {
                    return std::nullopt;
                }
            }
            // "TQ==" builds 0x4D0000 and yields the byte 4D. "TR==" builds 0x4D1000, whose low 16
            // bits are not zero, so it is refused below.
            group = (group << 6) | digit;
        }
        // Bits that the padding leaves unused must be zero, so each text has one meaning.
        if ((pad_here == 1 && (group & 0xFF) != 0) || (pad_here == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad_here < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (pad_here < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return out;
}

// The URL-safe form is the standard one with two letters swapped and the padding left off.
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // A single leftover letter carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        // Standard letters and padding are refused before the swap; afterwards they could not be
        // told from translated ones.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Restores the padding: "TQ" gains two signs and "TWE" one. The outer remainder turns 4 into 0
    // when the length is already a multiple of four.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64_decode(standard);
}

}  // namespace vantor::text
