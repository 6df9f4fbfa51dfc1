/*
 * Spells numbers and strings as JSON text. A float is turned into its shortest scientific digits
 * by to_chars and then laid out again, plainly or with an exponent; integers go straight through
 * to_chars. The append functions write into a small stack buffer through the write functions, so
 * callers with their own buffer get the same spelling. A string is first tested for being plain,
 * then for valid UTF-8, and is repaired before escaping if that second test fails.
 */
#include "record/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/utf8.hpp"

namespace vantor::record {
namespace {

// There is no bounds check and no terminator: the caller guarantees the room, and the returned
// pointer is where the next piece goes.
char* copy(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* fill_zeros(char* out, std::size_t count) noexcept {
    std::memset(out, '0', count);
    return out + count;
}

// Lays out the digits and decimal exponent of to_chars' shortest scientific text
// ("-1.2345e+06") in the form the writers use.
char* lay_out_scientific(char* out, std::string_view scientific) noexcept {
    std::string_view rest = scientific;
    if (!rest.empty() && rest.front() == '-') {
        *out++ = '-';
        rest.remove_prefix(1);
    }
    const std::size_t e = rest.find('e');
    const std::string_view mantissa = rest.substr(0, e);
    std::string_view exponent_text = rest.substr(e + 1);
    // from_chars accepts a minus but not a plus; with the plus left in place the exponent would
    // stay 0.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // At most 17 significant digits for a double.
    char digit_buffer[32] = {};
    std::size_t count = 0;
    // Without its point the mantissa is a run of digits with the point implied after the first:
    // "1.2345e+06" gives "12345" and exponent 6.
    for (char c : mantissa) {
        if (c != '.' && count < sizeof digit_buffer) digit_buffer[count++] = c;
    }
    const std::string_view digits(digit_buffer, count);
    // Exponents from -5 to 15 are written plainly, so 1e15 gives "1000000000000000.0" while 1e16
    // gives "1e+16".
    if (exponent >= -5 && exponent < 16) {
        const int point = exponent + 1;  // digits before the decimal point
        if (point <= 0) {
            out = copy(out, "0.");
            // For 0.0012 the exponent is -3 and point is -2, so two zeros go between "0." and
            // "12".
            out = fill_zeros(out, static_cast<std::size_t>(-point));
            return copy(out, digits);
        }
        // All digits lie before the point. For 200.0 the digits are "2" and point is 3, so two
        // zeros and ".0" follow.
        if (static_cast<std::size_t>(point) >= digits.size()) {
            out = copy(out, digits);
            out = fill_zeros(out, static_cast<std::size_t>(point) - digits.size());
            return copy(out, ".0");
        }
        // The point falls inside the digits: 123.456 has point 3 and splits into "123" and "456".
        out = copy(out, digits.substr(0, static_cast<std::size_t>(point)));
        *out++ = '.';
        return copy(out, digits.substr(static_cast<std::size_t>(point)));
    }
    *out++ = digits[0];
    // A single digit takes no point, giving "1e+16" and not "1.e+16".
    if (digits.size() > 1) {
        *out++ = '.';
        out = copy(out, digits.substr(1));
    }
    out = copy(out, exponent < 0 ? "e-" : "e+");
    // The sign is already written, so the magnitude is converted. Going through an int also drops
    // to_chars' padding zero: "e-07" becomes "e-7".
    return std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
}

// Float stays a template parameter so that to_chars sees the original type; widened to double,
// 29.97f would come out as 29.969999313354492.
template <class Float>
char* write_any_float(char* out, Float value) noexcept {
    // JSON has no spelling for NaN or the infinities.
    if (!std::isfinite(value)) return copy(out, "null");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return lay_out_scientific(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // run is the start of the bytes not yet copied, so unescaped stretches are appended in one go.
    // For a"b, the quote at index 1 flushes "a" and sets run to 2, and the final append adds "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control
        // character without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text, run);
    out += '"';
}

}  // namespace

char* write_float(char* out, double value) noexcept { return write_any_float(out, value); }

char* write_float(char* out, float value) noexcept { return write_any_float(out, value); }

char* write_unsigned(char* out, std::uint64_t value) noexcept {
    return std::to_chars(out, out + kMaxNumberBytes, value).ptr;
}

char* write_signed(char* out, std::int64_t value) noexcept {
    return std::to_chars(out, out + kMaxNumberBytes, value).ptr;
}

// Eight bytes are tested at a time, the last eight overlapping the step before; each test
// below is exact once no byte has its high bit set, which the first one makes sure of. A
// text shorter than eight (most keys and enumeration texts) is looked up byte by byte
// without a branch.
bool plain_ascii(std::string_view text) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // Subtracting n sets the high bit of a byte below n: with n 0x20, 0x1f becomes 0xff but 0x20
    // becomes 0. A borrow can spill into the next byte only after a real hit, so the comparison
    // with zero still holds.
    const auto any_below = [](std::uint64_t w, std::uint64_t n) { return (w - n * ones) & ~w & highs; };
    const auto word_is_plain = [&](const char* at) {
        std::uint64_t w = 0;
        std::memcpy(&w, at, sizeof w);
        // The XOR turns the character looked for into a zero byte, which the test for below 1 then
        // finds.
        return ((w & highs) | any_below(w, 0x20) | any_below(w ^ ('"' * ones), 1) |
                any_below(w ^ ('\\' * ones), 1)) == 0;
    };
    const std::size_t size = text.size();
    const char* data = text.data();
    if (size < 8) {
        static constexpr auto needs_care = [] {
            std::array<std::uint8_t, 256> table{};
            for (std::size_t c = 0; c < table.size(); ++c) {
                table[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
            }
            return table;
        }();
        std::uint8_t care = 0;
        for (std::size_t i = 0; i < size; ++i) care |= needs_care[static_cast<unsigned char>(data[i])];
        return care == 0;
    }
    // The comparison is strict so that the last step is left to the return below: size 16 tests
    // offset 0 here and 8 there, size 17 tests 0 and 8 here and 9 there.
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        if (!word_is_plain(data + i)) return false;
    }
    // The short-text branch has already returned, so size is at least 8 and the subtraction cannot
    // wrap.
    return word_is_plain(data + size - 8);
}

void append_float(std::string& out, double value) {
    char buffer[kMaxNumberBytes];
    out.append(buffer, write_float(buffer, value));
}

void append_float(std::string& out, float value) {
    char buffer[kMaxNumberBytes];
    out.append(buffer, write_float(buffer, value));
}

std::string float_text(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[kMaxNumberBytes];
    out.append(buffer, write_unsigned(buffer, value));
}

void append_signed(std::string& out, std::int64_t value) {
    char buffer[kMaxNumberBytes];
    out.append(buffer, write_signed(buffer, value));
}

void append_string(std::string& out, std::string_view text) {
    // Plain ASCII is already valid UTF-8 with nothing to escape, so both later steps are skipped.
    if (plain_ascii(text)) {
        out += '"';
        out += text;
        out += '"';
    } else if (text::is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, text::decode_utf8_lossy(text));
    }
}

std::string valid_utf8(std::string_view text) {
    if (text::is_valid_utf8(text)) return std::string(text);
    return text::decode_utf8_lossy(text);
}

}  // namespace vantor::record
