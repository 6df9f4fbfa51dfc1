/*
 * Checks that case folding and case-blind comparison touch nothing but A-Z.
 */
#include "text/ascii.hpp"

#include <gtest/gtest.h>

namespace vantor::text {
namespace {

TEST(AsciiText, FoldsOnlyTheLettersAToZ) {
    EXPECT_EQ(ascii_lower("RTSP/1.0 Digest ÄÖ"), "rtsp/1.0 digest ÄÖ");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // "@" and "`", like "[" and "{", differ by 0x20 just as letter pairs do, so folding by that
    // bit alone would fail here.
    const Case cases[] = {
        {"H264", "h264", true}, {"Video", "VIDEO", true}, {"", "", true},   {"h264", "h265", false},
        {"abc", "abcd", false}, {"@", "`", false},        {"[", "{", false}, {"Ä", "ä", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace vantor::text
