#include "text/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace vantor::text {
namespace {

constexpr char32_t no_code_point = 0xFFFFFFFF;

// The code point of the well-formed sequence of exactly `size` bytes at `at`, or
// no_code_point.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t size) noexcept {
    if (at + size > text.size()) return no_code_point;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    char32_t code_point = 0;
    char32_t smallest = 0;
    switch (size) {
        case 1:
            return lead < 0x80 ? lead : no_code_point;
        case 2:
            if ((lead & 0xE0) != 0xC0) return no_code_point;
            code_point = lead & 0x1F;
            smallest = 0x80;
            break;
        case 3:
            if ((lead & 0xF0) != 0xE0) return no_code_point;
            code_point = lead & 0x0F;
            smallest = 0x800;
            break;
        case 4:
            if ((lead & 0xF8) != 0xF0) return no_code_point;
            code_point = lead & 0x07;
            smallest = 0x10000;
            break;
        default:
            return no_code_point;
    }
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return no_code_point;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return no_code_point;
    }
    return code_point;
}

std::size_t sequence_size(std::uint8_t lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t size = sequence_size(static_cast<std::uint8_t>(text[begin]));
        const char32_t c = decode_at(text, begin, size);
        if (c == no_code_point || !is_unicode_white_space(c)) break;
        begin += size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last sequence starts at the nearest byte that is not a continuation byte.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const char32_t c = decode_at(text, start, end - start);
        if (c == no_code_point || !is_unicode_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t size = sequence_size(static_cast<std::uint8_t>(text[at]));
        const char32_t c = decode_at(text, at, size);
        if (c == no_code_point) {
            ++at;  // a stray byte is text
            continue;
        }
        if (is_unicode_white_space(c)) return true;
        at += size;
    }
    return false;
}

}  // namespace vantor::text
