/*
 * Decodes, checks, repairs and encodes UTF-8. The readers all walk the text through one strict
 * step function, advancing by the size it reports, and differ just in how they treat a bad step:
 * the validity check and the strict decoder give up, while the lossy decoder writes a replacement
 * character and goes on. A step's size is at least 1, so these loops end on broken input too.
 */
#include "text/utf8.hpp"

namespace vantor::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t code_point = 0;
    // These bounds apply to the first continuation byte alone; later ones may be anything from
    // 0x80 to 0xBF. Narrowing them rejects a bad form at its second byte, before the rest is read.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could start nothing but overlong forms, so they fall through to the invalid case
    // along with stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const bool in_range = i < left && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
        // The offending byte is left out of the size, because it may start a sequence itself. For
        // E2 82 28 the check fails at i = 2, so the next step begins at 28, "(".
        if (!in_range) return {0xFFFD, i, false};
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return {code_point, need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, i);
        if (!step.valid) return false;
        i += step.size;
    }
    return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept { return is_valid_utf8(as_chars(bytes)); }

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // A starting size, not a limit: one bad byte grows into a three-byte replacement.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.size));
        } else {
            out += kReplacement;
        }
        i += step.size;
    }
    return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) { return decode_utf8_lossy(as_chars(bytes)); }

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, i);
        if (!step.valid) return std::nullopt;
        out.push_back(step.code_point);
        i += step.size;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+65E0 splits into 6, 0x17 and 0x20, which gives E6 97 A0.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace vantor::text
