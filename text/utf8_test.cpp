/*
 * Tests the decoder from three sides: single steps at chosen offsets, a table of whole texts with
 * their expected repairs, and a round trip over all Unicode scalar values. The table and the round
 * trip run the lossy decoder, the validity check and the strict decoder on the same input, so a
 * disagreement between them shows up as well.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::text {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kFffd;
    return s;
}

struct LossyCase {
    const char* label;
    std::string in;
    std::string out;
};

class LossyDecode : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecode, ReplacesEachMaximalSubpartOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    // Repair always yields valid text, so output equal to the input means the input was valid, and
    // any difference means it was not. The table therefore needs no separate validity column.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    // The strict reading of the same text: code points that encode back to it, or none.
    const auto points = decode_utf8(c.in);
    // An assertion rather than an expectation: a mismatch ends the test before the code points are
    // used.
    ASSERT_EQ(points.has_value(), c.in == c.out);
    if (points) {
        std::string again;
        for (char32_t p : *points) append_utf8(again, p);
        EXPECT_EQ(again, c.in);
    }
}

TEST(Utf8, AStepGivesTheCodePointOrTheMaximalSubpart) {
    // The sequences start at bytes 0, 1, 3, 6, 10, 12 and 13. E2 82 at 10 is cut short by "(", so
    // it is one bad step of size 2 and "(" is still read at 12.
    const std::string text = "a\xC3\xA9\xE6\x97\xA0\xF0\x9F\x9B\xB8\xE2\x82(\xFF";
    struct Expected {
        std::size_t at;
        char32_t code_point;
        std::size_t size;
        bool valid;
    };
    for (const Expected& e : {Expected{0, U'a', 1, true}, Expected{1, 0xE9, 2, true}, Expected{3, 0x65E0, 3, true},
                              Expected{6, 0x1F6F8, 4, true}, Expected{10, 0xFFFD, 2, false},
                              Expected{12, U'(', 1, true}, Expected{13, 0xFFFD, 1, false}}) {
        const Utf8Step step = decode_utf8_step(text, e.at);
        EXPECT_EQ(step.code_point, e.code_point) << e.at;
        EXPECT_EQ(step.size, e.size) << e.at;
        EXPECT_EQ(step.valid, e.valid) << e.at;
    }
    // A sequence cut by the end of the view is not read past it.
    EXPECT_FALSE(decode_utf8_step(std::string_view(text).substr(0, 5), 3).valid);
}

// The number of replacements follows from where a sequence breaks. E0 80 AF gives three, since 80
// is not allowed after E0 and each byte then fails alone; E2 82 at the end gives one, since both
// bytes fit until the text ran out.
INSTANTIATE_TEST_SUITE_P(
    Utf8, LossyDecode,
    ::testing::Values(
        LossyCase{"empty", "", ""},
        LossyCase{"ascii", "uav-1", "uav-1"},
        LossyCase{"valid_multibyte", "\xE6\x97\xA0\xF0\x9F\x9B\xB8", "\xE6\x97\xA0\xF0\x9F\x9B\xB8"},
        LossyCase{"nul_is_valid", std::string("a\0b", 3), std::string("a\0b", 3)},
        LossyCase{"lead_ff_then_ascii", "\xFF\x41", std::string(kFffd) + "A"},
        LossyCase{"lone_continuation", "\x80", kFffd},
        LossyCase{"overlong_two_byte", "\xC0\xAF", repeat_fffd(2)},
        LossyCase{"overlong_three_byte", "\xE0\x80\xAF", repeat_fffd(3)},
        LossyCase{"surrogate", "\xED\xA0\x80", repeat_fffd(3)},
        LossyCase{"above_10ffff", "\xF4\x90\x80\x80", repeat_fffd(4)},
        LossyCase{"truncated_three_byte_at_end", "\xE2\x82", kFffd},
        LossyCase{"truncated_four_byte_then_ascii", "\xF0\x9F\x9B" "A", std::string(kFffd) + "A"},
        LossyCase{"c3_28", "\xC3\x28", std::string(kFffd) + "("},
        // The example of the Unicode standard's chapter on conversion.
        LossyCase{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + repeat_fffd(3) + "b" + repeat_fffd(1) + "c" + repeat_fffd(2) + "d"}),
    [](const ::testing::TestParamInfo<LossyCase>& c) { return std::string(c.param.label); });

TEST(Utf8, EveryScalarValueRoundTrips) {
    std::string all;
    // A separate encoder builds the input, so append_utf8 is compared with bytes it did not
    // produce itself.
    auto put = [&all](char32_t c) {
        if (c < 0x80) {
            all += static_cast<char>(c);
        } else if (c < 0x800) {
            all += static_cast<char>(0xC0 | (c >> 6));
            all += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            all += static_cast<char>(0xE0 | (c >> 12));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            all += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            all += static_cast<char>(0xF0 | (c >> 18));
            all += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            all += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, and the strict decoder would reject the whole text if
        // one were included.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        put(c);
    }
    EXPECT_TRUE(is_valid_utf8(all));
    EXPECT_EQ(decode_utf8_lossy(all), all);
    const auto points = decode_utf8(all);
    ASSERT_TRUE(points.has_value());
    // All code points up to U+10FFFF less the 0x800 surrogates: 1,112,064.
    EXPECT_EQ(points->size(), 0x110000u - 0x800u);
    std::string again;
    for (char32_t p : *points) append_utf8(again, p);
    EXPECT_EQ(again, all);
}

}  // namespace
}  // namespace vantor::text
