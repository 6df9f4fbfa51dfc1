#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::text {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xc2\x85\xc2\xa0"
         "alpha"
         "\xe1\x9a\x80\xe2\x80\x8a",
         "alpha"},  // NEL, NBSP / ogham, hair space
        {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80x\xe3\x80\x80", "x"},
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // a zero-width space is not white space
        {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // nor is a byte-order mark
        {" \xc3\xa9 ", "\xc3\xa9"},
        // Invalid bytes are text: trimming stops at them and never splits them.
        {" \xff ", "\xff"},
        {" \xa0", "\xa0"},
        {"\xc2 ", "\xc2"},
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
        {" \xe3\x80", "\xe3\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
}

TEST(IsBlank, EmptyOrWellFormedWhiteSpaceOnly) {
    for (std::string_view text : {"", " ", "\t\r\n", "\xc2\xa0", "\xe3\x80\x80 \xe2\x80\x83"}) {
        EXPECT_TRUE(is_blank(text)) << text;
    }
    // Overlong forms of a space or a tab are not UTF-8: text, not white space.
    for (std::string_view text : {"a", " r1 ", "\xc0\xa0", "\xe0\x80\xa0", "\xf0\x80\x80\xa0", " \xc0\x89 ", "\xe2\x80\x8b"}) {
        EXPECT_FALSE(is_blank(text)) << text;
    }
}

TEST(ContainsWhiteSpace, FindsWhiteSpaceAnywhereAndTreatsStrayBytesAsText) {
    EXPECT_FALSE(contains_white_space("base_link"));
    EXPECT_FALSE(contains_white_space(""));
    EXPECT_FALSE(contains_white_space("\xff\xfe"));
    EXPECT_TRUE(contains_white_space("base link"));
    EXPECT_TRUE(contains_white_space("odom\t"));
    EXPECT_TRUE(contains_white_space("\xe3\x80\x80" "map"));     // U+3000
    EXPECT_TRUE(contains_white_space("a\xe2\x80\xaf" "b"));      // U+202F
    EXPECT_FALSE(contains_white_space("\xe2\x80\x8bzero"));   // U+200B is no white space
}

}  // namespace
}  // namespace vantor::text
