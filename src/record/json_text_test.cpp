/*
 * Pins the exact text of JSON floats, integers and strings, and the wording found_text gives to a
 * token in error messages. The float cases sit around the switch between plain and exponent form.
 * The string cases cover the escapes, then the position of a special byte within a text, then
 * broken UTF-8. One test also holds the longest numbers to kMaxNumberBytes, which the writers rely
 * on for room.
 */
#include "record/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "record/token.hpp"

namespace vantor::record {
namespace {

TEST(FloatText, ShortestFormKeepsAFractionOnWholeNumbers) {
    // 1e15 and 1e16 lie on either side of the upper switch to exponent form, and 0.00001 is the
    // smallest power of ten still written plainly. Negative zero keeps its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-30.5, "-30.5"},
        {123.456, "123.456"},
        {200.0, "200.0"},
        {29.969999313354492, "29.969999313354492"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {0.00001, "0.00001"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << c.text;
    }
}

TEST(FloatText, SinglePrecisionUsesItsOwnShortestText) {
    std::string out;
    // The suffix selects the float overload; the same value widened to double is the
    // 29.969999313354492 case above.
    append_float(out, 29.97f);
    out += ' ';
    append_float(out, 0.1f);
    out += ' ';
    append_float(out, 3.0f);
    EXPECT_EQ(out, "29.97 0.1 3.0");
}

TEST(StringText, EscapesQuotesBackslashesAndControlCharacters) {
    std::string out;
    // The slash and 0x7f must come out unchanged, since JSON asks for escapes just for the quote,
    // the backslash and bytes below 0x20.
    append_string(out, std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f", 14));
    EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"");
    out.clear();
    append_string(out, "\xe4\xb8\xad\xe6\x96\x87");  // non-ASCII as it is
    EXPECT_EQ(out, "\"\xe4\xb8\xad\xe6\x96\x87\"");
}

// Every byte that needs care, at every place of texts shorter than, as long as and longer
// than one eight-byte step (whose last step overlaps the one before), is written as it is
// alone.
TEST(StringText, EachSpecialByteAtEachPlaceOfALongText) {
    // The zero byte needs the count constructor, because a literal would end at it and give an
    // empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {" ", " "}, {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", "\xef\xbf\xbd"},
    };
    for (const auto& [special, written] : cases) {
        // These count the filler around the special part, so for a one-byte special 6, 7 and 8
        // give texts of 7, 8 and 9 bytes, and 15 and 16 do the same around two steps.
        for (const std::size_t others : {0u, 6u, 7u, 8u, 9u, 15u, 16u, 19u}) {
            // The upper bound is included so that the special part also comes last, after all the
            // filler.
            for (std::size_t at = 0; at <= others; ++at) {
                const std::string text = std::string(at, 'a') + special + std::string(others - at, 'b');
                std::string out;
                append_string(out, text);
                EXPECT_EQ(out, "\"" + std::string(at, 'a') + written + std::string(others - at, 'b') + "\"")
                    << "at " << at << " of " << others;
            }
        }
    }
}

TEST(NumberText, IntegersAndTheLongestSpellingsFitTheWritersRoom) {
    std::string out;
    append_unsigned(out, 0);
    out += ' ';
    append_unsigned(out, std::numeric_limits<std::uint64_t>::max());
    out += ' ';
    append_signed(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    append_signed(out, -1);
    EXPECT_EQ(out, "0 18446744073709551615 -9223372036854775808 -1");
    // These are long in different ways: the second is plain with leading zeros, and may take a
    // sign, "0.", four zeros and 17 digits, 24 bytes in all.
    for (const double longest : {-1.2345678901234567e-300, -0.000012345678901234567, -1234567890123456.7,
                                 -1.7976931348623157e308}) {
        // The buffer is twice the limit so that a spelling somewhat too long fails the comparison
        // below before it can overrun the array.
        char buffer[2 * kMaxNumberBytes];
        const std::string_view written(buffer, static_cast<std::size_t>(write_float(buffer, longest) - buffer));
        EXPECT_EQ(written, float_text(longest));
        EXPECT_LE(written.size(), kMaxNumberBytes);
    }
}

TEST(StringText, InvalidUtf8IsRepairedNotRefused) {
    std::string out;
    // The literal is split because a hex escape takes in all hex digits after it, and "b" is one.
    append_string(out, "a\xff" "b\xc3");
    EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
    // The three bytes encode a surrogate, which UTF-8 forbids, and each of them is replaced on its
    // own.
    EXPECT_EQ(valid_utf8("ok\xed\xa0\x80"), "ok\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(FoundText, NamesWhatWasFound) {
    // found_text picks the field to show by kind, so each case sets the kind and, where there is
    // one, the matching value.
    auto token = [](TokenKind kind) {
        Token t;
        t.kind = kind;
        return t;
    };
    Token t = token(TokenKind::boolean);
    t.boolean = true;
    EXPECT_EQ(found_text(t), "boolean `true`");
    t = token(TokenKind::unsigned_integer);
    t.unsigned_value = 4294967296;
    EXPECT_EQ(found_text(t), "integer `4294967296`");
    t = token(TokenKind::signed_integer);
    t.signed_value = -5;
    EXPECT_EQ(found_text(t), "integer `-5`");
    t = token(TokenKind::floating);
    t.float_value = 200.0;
    EXPECT_EQ(found_text(t), "floating point `200.0`");
    t = token(TokenKind::string);
    t.text = "a\"b\\c\n\x01";
    EXPECT_EQ(found_text(t), "string \"a\\\"b\\\\c\\n\\u{1}\"");
    EXPECT_EQ(found_text(token(TokenKind::null)), "null");
    EXPECT_EQ(found_text(token(TokenKind::array)), "sequence");
    EXPECT_EQ(found_text(token(TokenKind::object)), "map");
}

}  // namespace
}  // namespace vantor::record
