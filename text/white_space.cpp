/*
 * Finds and trims Unicode white space in UTF-8 text by decoding it one sequence at a time.
 * Trimming works inward from the front and then from the back, and returns a view into the
 * caller's text, which must outlive it.
 */
#include "text/white_space.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace vantor::text {

bool is_unicode_white_space(char32_t c) noexcept {
    // The range ending at U+200A stops just before the zero-width space U+200B, which counts as
    // text.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8_step(text, begin);
        if (!step.valid || !is_unicode_white_space(step.code_point)) break;
        begin += step.size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last sequence starts at the nearest byte that is not a continuation byte, and
        // must end exactly at `end`.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && !is_utf8_lead_byte(text[start])) --start;
        const Utf8Step step = decode_utf8_step(text.substr(0, end), start);
        // The size check catches surplus continuation bytes: in "x" E3 80 80 80 the blank at 1 is
        // three bytes long but four remain, so trimming stops.
        if (!step.valid || step.size != end - start || !is_unicode_white_space(step.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Step step = decode_utf8_step(text, at);
        if (!step.valid) {
            ++at;  // a stray byte is text
            continue;
        }
        if (is_unicode_white_space(step.code_point)) return true;
        at += step.size;
    }
    return false;
}

}  // namespace vantor::text
