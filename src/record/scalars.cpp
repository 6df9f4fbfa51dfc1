/*
 * Turns one scalar token from a Source into a typed value, applying the kind, range and spelling
 * checks that the target type needs. Each reader pulls its token with take_scalar and returns
 * false at once if that fails. It then either fills its output and returns true, or returns the
 * result of source.fail, with the fault anchored at the value. A token of an unusable kind goes
 * through refuse as an invalid type, while a usable kind with an unacceptable content is reported
 * as an invalid value.
 */
#include "record/scalars.hpp"

#include <charconv>
#include <string>

#include "record/errors.hpp"
#include "record/json_text.hpp"

namespace vantor::record {
namespace {

bool refuse(Source& source, const Token& token, std::string_view expected) {
    return source.fail(message::invalid_type(found_text(token), expected), Anchor::value);
}

}  // namespace

bool read_bool(Source& source, bool& out) {
    Token token;
    if (!source.take_scalar(token)) return false;
    if (token.kind != TokenKind::boolean) return refuse(source, token, "a boolean");
    out = token.boolean;
    return true;
}

bool read_unsigned(Source& source, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    Token token;
    if (!source.take_scalar(token)) return false;
    // A signed token is refused whatever it holds, but as a bad value rather than a wrong type,
    // since it is still an integer.
    if (token.kind == TokenKind::signed_integer) {
        return source.fail(message::invalid_value(found_text(token), expected), Anchor::value);
    }
    if (token.kind != TokenKind::unsigned_integer) return refuse(source, token, expected);
    if (token.unsigned_value > max) {
        return source.fail(message::invalid_value(found_text(token), expected), Anchor::value);
    }
    out = token.unsigned_value;
    return true;
}

bool read_signed(Source& source, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view expected) {
    Token token;
    if (!source.take_scalar(token)) return false;
    std::int64_t value = 0;
    bool in_range = false;
    if (token.kind == TokenKind::unsigned_integer) {
        // Comparing as unsigned comes before the narrowing cast, so a huge token cannot wrap into
        // range. With max 127, a token of 200 leaves in_range false and the placeholder 0 is never
        // stored. This needs max to be non-negative, and min is not consulted on this branch.
        in_range = token.unsigned_value <= static_cast<std::uint64_t>(max);
        value = in_range ? static_cast<std::int64_t>(token.unsigned_value) : 0;
    } else if (token.kind == TokenKind::signed_integer) {
        value = token.signed_value;
        in_range = value >= min && value <= max;
    } else {
        return refuse(source, token, expected);
    }
    if (!in_range) return source.fail(message::invalid_value(found_text(token), expected), Anchor::value);
    out = value;
    return true;
}

bool read_float(Source& source, double& out, std::string_view expected) {
    Token token;
    if (!source.take_scalar(token)) return false;
    switch (token.kind) {
        case TokenKind::floating: out = token.float_value; return true;
        // Integers are accepted too, but a double holds them exactly only up to 2^53;
        // 9007199254740993 becomes 9007199254740992.
        case TokenKind::unsigned_integer: out = static_cast<double>(token.unsigned_value); return true;
        case TokenKind::signed_integer: out = static_cast<double>(token.signed_value); return true;
        default: return refuse(source, token, expected);
    }
}

bool read_string(Source& source, std::string& out) {
    Token token;
    if (!source.take_scalar(token)) return false;
    if (token.kind != TokenKind::string) return refuse(source, token, "a string");
    out.assign(token.text);
    return true;
}

bool read_decimal_text(Source& source, std::uint64_t& out) {
    constexpr std::string_view expected = "a text of decimal digits";
    Token token;
    if (!source.take_scalar(token)) return false;
    if (token.kind != TokenKind::string) return refuse(source, token, expected);
    const std::string_view text = token.text;
    // Allows one spelling per number: "0" passes, while "007" and an empty text do not.
    const bool canonical = !text.empty() && (text == "0" || text.front() != '0');
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "12x" parses as 12 and only the end
    // pointer check rejects it. The error code catches overflow, such as 18446744073709551616, and
    // a leading minus.
    if (!canonical || result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
        return source.fail(message::invalid_value(found_text(token), expected), Anchor::value);
    }
    out = value;
    return true;
}

bool read_variant_identifier(Source& source, std::span<const std::string_view> names,
                             std::size_t& index) {
    Token token;
    if (!source.take_scalar(token)) return false;
    if (token.kind == TokenKind::string) {
        // The output doubles as the loop counter: a match leaves it on the first equal name, a
        // miss leaves it at names.size().
        for (index = 0; index < names.size(); ++index) {
            if (names[index] == token.text) return true;
        }
        return source.fail(message::unknown_variant(token.text, {names.begin(), names.end()}),
                           Anchor::value);
    }
    // An index is honoured only when the source allows it; otherwise the integer falls through to
    // refuse. With three names, 2 is accepted and 3 is reported against "0 <= i < 3".
    if (token.kind == TokenKind::unsigned_integer && source.accepts_variant_index()) {
        if (token.unsigned_value < names.size()) {
            index = static_cast<std::size_t>(token.unsigned_value);
            return true;
        }
        return source.fail(message::invalid_value(found_text(token), "variant index 0 <= i < " +
                                                                         std::to_string(names.size())),
                           Anchor::value);
    }
    return refuse(source, token, "variant identifier");
}

}  // namespace vantor::record
