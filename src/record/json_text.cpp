#include "record/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/utf8.hpp"

namespace vantor::record {
namespace {

// Lays out the digits and decimal exponent of to_chars' shortest scientific text
// ("-1.2345e+06") in the form the writers use.
void append_scientific(std::string& out, std::string_view scientific) {
    std::string_view rest = scientific;
    if (!rest.empty() && rest.front() == '-') {
        out += '-';
        rest.remove_prefix(1);
    }
    const std::size_t e = rest.find('e');
    const std::string_view mantissa = rest.substr(0, e);
    std::string_view exponent_text = rest.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // At most 17 significant digits for a double: no allocation on this path, which every
    // float of a snapshot takes.
    char digit_buffer[32];
    std::size_t count = 0;
    for (char c : mantissa) {
        if (c != '.' && count < sizeof digit_buffer) digit_buffer[count++] = c;
    }
    const std::string_view digits(digit_buffer, count);
    if (exponent >= -5 && exponent < 16) {
        const int point = exponent + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    char exponent_buffer[8];
    const auto written = std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer,
                                       exponent < 0 ? -exponent : exponent);
    out.append(exponent_buffer, written.ptr);
}

template <class Float>
void append_any_float(std::string& out, Float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    append_scientific(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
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

// True when the text is printable ASCII without '"' and '\\', the common case of keys,
// identifiers and log lines: it is then valid UTF-8 needing no escape and is copied as it
// is. Eight bytes are tested at a time; each test below is exact once no byte has its high
// bit set, which the first one makes sure of.
bool plain_ascii(std::string_view text) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto any_below = [](std::uint64_t w, std::uint64_t n) { return (w - n * ones) & ~w & highs; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, sizeof w);
        if ((w & highs) | any_below(w, 0x20) | any_below(w ^ ('"' * ones), 1) |
            any_below(w ^ ('\\' * ones), 1)) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void append_float(std::string& out, double value) { append_any_float(out, value); }

void append_float(std::string& out, float value) { append_any_float(out, value); }

std::string float_text(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_string(std::string& out, std::string_view text) {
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
