/*
 * Holds the encoders to literal texts as well as to round trips, since a round trip alone would
 * miss an error shared by encoder and decoder. The standard and URL-safe forms are tested apart,
 * and what one accepts, such as "+/+/" or "Zg==", appears among the refusals of the other. The
 * refusal lists pin the rule that a byte sequence has one accepted text.
 */
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::text {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsEveryByte) {
    // The three bytes split into the six-bit values 62, 63, 62, 63, so both letters that differ
    // between the alphabets appear twice.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    const std::string text = base64_encode(all);
    // 256 bytes leave one over after 85 groups of three, so the text has 86 * 4 = 344 characters
    // and ends in "==".
    EXPECT_EQ(text.size(), base64_encoded_size(all.size()));
    EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, AppendKeepsWhatIsAlreadyThere) {
    std::string out = "data:";
    base64_append(out, bytes_of("hi"));
    EXPECT_EQ(out, "data:aGk=");
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
    // "Zh==" and "Zm9=" have valid length and padding but non-zero unused bits; a lax decoder
    // would read them as "f" and "fo".
    for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm9v\n",
                                 "Zm-v", "Zm_v", "=Zm9"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(Base64Url, UsesDashAndUnderscoreWithoutPaddingAndRoundTrips) {
    EXPECT_EQ(base64url_encode(bytes_of("f")), "Zg");
    EXPECT_EQ(base64url_encode(bytes_of("fo")), "Zm8");
    EXPECT_EQ(base64url_encode(bytes_of("foo")), "Zm9v");
    const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64url_encode(high), "-_-_");
    EXPECT_EQ(base64url_decode("-_-_"), high);
    EXPECT_EQ(base64url_decode("Zm8"), bytes_of("fo"));
    EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
}

TEST(Base64Url, RefusesPaddingTheStandardLettersAndLooseBits) {
    // "Z" carries six bits, too few for a byte.
    for (std::string_view bad : {"Zm8=", "Zg==", "+/+/", "Zm9v/", "Z", "Zh", "Zm9", "Zm 9v", "Zm9v\n"}) {
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vantor::text
