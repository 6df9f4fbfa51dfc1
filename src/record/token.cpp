/*
 * Words the part of an error message that says what was found. The token's kind picks a fixed word
 * or a prefix; numbers add their value in backquotes, and strings are quoted and escaped so that
 * ASCII control characters show as visible text.
 */
#include "record/token.hpp"

#include "record/json_text.hpp"

namespace vantor::record {
namespace {

// Quote, backslash and control characters escaped by a backslash; the rest as it is.
void append_debug_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // The range test and the shift need the unsigned value: where char is signed, a UTF-8 byte
        // such as 0xC3 would be negative and pass as below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string found_text(const Token& token) {
    std::string out;
    switch (token.kind) {
        case TokenKind::null: return "null";
        case TokenKind::boolean: return token.boolean ? "boolean `true`" : "boolean `false`";
        case TokenKind::unsigned_integer:
            out = "integer `";
            append_unsigned(out, token.unsigned_value);
            out += '`';
            return out;
        case TokenKind::signed_integer:
            out = "integer `";
            append_signed(out, token.signed_value);
            out += '`';
            return out;
        case TokenKind::floating:
            out = "floating point `";
            append_float(out, token.float_value);
            out += '`';
            return out;
        case TokenKind::string:
            out = "string ";
            append_debug_string(out, token.text);
            return out;
        case TokenKind::array: return "sequence";
        case TokenKind::object: return "map";
    }
    return out;
}

}  // namespace vantor::record
