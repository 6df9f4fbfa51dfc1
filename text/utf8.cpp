#include "text/utf8.hpp"

#include <cstddef>

namespace vantor::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at p, or 0 when none starts there. On 0, *subpart
// holds the length of the maximal subpart: the lead byte plus the continuation bytes that
// were still acceptable before the sequence broke off (at least 1).
std::size_t valid_sequence(const std::uint8_t* p, std::size_t left, std::size_t* subpart) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        *subpart = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const bool in_range = i < left && p[i] >= (i == 1 ? low : 0x80) &&
                              p[i] <= (i == 1 ? high : 0xBF);
        if (!in_range) {
            *subpart = i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t n = valid_sequence(bytes.data() + i, bytes.size() - i, &subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t n = valid_sequence(bytes.data() + i, bytes.size() - i, &subpart);
        if (n == 0) {
            out += kReplacement;
            i += subpart;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        i += n;
    }
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return decode_utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vantor::text
