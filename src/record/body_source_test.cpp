// The body reader's syntax, seen through parse_json, which shares it.
#include "record/body_source.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/record.hpp"

namespace vantor::record {
namespace {

// Returns "accepted" on success, so a row the parser wrongly lets through shows up as a text
// mismatch instead of asking a successful result for its error.
std::string fault_of(std::string_view text) {
    auto parsed = parse_json(text);
    if (parsed) return "accepted";
    return parsed.error().text();
}

TEST(BodySyntax, EachMalformedInputHasItsText) {
    const struct {
        std::string input;
        const char* text;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{\n  \"a\": x}", "a: expected value at line 2 column 8"},
        {"{\"a\":[1,{\"b\":tx}]}", "a[1].b: expected ident at line 1 column 15"},
    };
    for (const auto& c : cases) {
        // The check doesn't stop the loop, so one run reports each failing row, named by its
        // input.
        EXPECT_EQ(fault_of(c.input), c.text) << c.input;
    }
}

TEST(BodySyntax, EndOfInputIsItsOwnKindOfSyntaxFault) {
    auto eof = parse_json("{\"a\":[");
    // Stops the test here if the parse succeeded, because the next lines read an error that would
    // not exist.
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error().fault, BodyFault::end_of_input);
    // Both end_of_input and syntax count as syntax faults; is_syntax() is false just for data.
    EXPECT_TRUE(eof.error().is_syntax());
    auto bad = parse_json("[1 2]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().fault, BodyFault::syntax);
}

// Gives balanced brackets: 3 levels make "[[[]]]". The count must not be negative, since the cast
// to an unsigned size would turn it into a huge length.
std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(BodySyntax, NestingStopsAtTheHundredAndTwentyEighthLevel) {
    // The deepest nesting still accepted; one level more is refused below.
    EXPECT_TRUE(parse_json(nested_arrays(127)));
    const auto deep = parse_json(nested_arrays(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // Column 128 is the last opening bracket, so the limit strikes on entering a level, before any
    // closing bracket is read.
    EXPECT_EQ(deep.error().column, 128u);
}

TEST(BodySyntax, ValuesKeepEveryNumberKindAndRepeatedKeysFold) {
    // Each number sits at an edge: 18446744073709551615 is the largest unsigned 64-bit value and
    // the next integer no longer fits, -0 has no integer form, and 1e-400 is too small for a
    // double yet is accepted as zero, unlike 1e400, which is refused. The blanks around the object
    // must be skipped too.
    auto parsed = parse_json(
        " {\"a\":1,\"b\":-0,\"a\":3,\"u\":18446744073709551615,\"big\":18446744073709551616,"
        "\"min\":-9223372036854775808,\"tiny\":1e-400,\"s\":\"\\u00e9\\ud83d\\ude00\"} \r\n\t");
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto& v = parsed.value();
    EXPECT_EQ(value_text(v),
              "{\"a\":3,\"b\":-0.0,\"u\":18446744073709551615,\"big\":1.8446744073709552e+19,"
              "\"min\":-9223372036854775808,\"tiny\":0.0,\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\"}");
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["big"].is_number_float());
    EXPECT_TRUE(v["min"].is_number_integer());
}

TEST(BodySyntax, RepeatedKeysCanBeRefusedAtAnyDepth) {
    // Keys need to be unique only within their own object: "b" stands both inside "a" and beside
    // it.
    EXPECT_TRUE(parse_json_unique_keys(R"({"a":{"b":1,"c":[{"d":1,"e":2}]},"b":2})"));
    for (const char* text : {R"({"a":1,"a":1})", R"({"m":{"k":"x","k":"y"}})", R"([{"d":{"z":[{"q":0,"q":0}]}}])"}) {
        auto parsed = parse_json_unique_keys(text);
        ASSERT_FALSE(parsed) << text;
        // A repeated key is still well-formed JSON, so it must be a data fault and not a syntax
        // one.
        EXPECT_FALSE(parsed.error().is_syntax()) << text;
        EXPECT_TRUE(parsed.error().message.starts_with("duplicate field `")) << parsed.error().message;
        // The same text passes the plain parser, which folds the repeats; the refusal belongs to
        // parse_json_unique_keys alone.
        EXPECT_TRUE(parse_json(text)) << text;
    }
    // Column 17 is the digit 2, the second value, not the repeated key at columns 13 to 15. The
    // path stops at the enclosing object "m", and the key is named in the message.
    EXPECT_EQ(parse_json_unique_keys(R"({"m":{"k":1,"k":2}})").error().text(),
              "m: duplicate field `k` at line 1 column 17");
}

TEST(ValueText, WritesLikeTheRecordWriters) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["z"] = 2.0;
    v["a"] = nlohmann::ordered_json::array({1, -2, nullptr, true, "x\n"});
    v["n"] = std::numeric_limits<double>::quiet_NaN();
    // Keys come out in insertion order, z before a, 2.0 keeps its fraction so that it reads back
    // as a float, and NaN, which JSON cannot express, becomes null.
    EXPECT_EQ(value_text(v), "{\"z\":2.0,\"a\":[1,-2,null,true,\"x\\n\"],\"n\":null}");
}

TEST(ValueText, DeepValuesBuiltElsewhereDoNotExhaustTheStack) {
    // Built by hand because parse_json would refuse this depth.
    nlohmann::ordered_json v = nlohmann::ordered_json::array();
    nlohmann::ordered_json* inner = &v;
    for (int i = 0; i < 100000; ++i) {
        inner->push_back(nlohmann::ordered_json::array());
        // The pointer stays valid because each later push goes into the newest array, never again
        // into the one that holds it.
        inner = &inner->back();
    }
    // The outer array plus 100000 nested ones make 100001 pairs of brackets, 200002 characters.
    EXPECT_EQ(value_text(v).size(), 200002u);
}

}  // namespace
}  // namespace vantor::record
