/*
 * Tables of text and expected value pin down the two decimal parsers, one unsigned and one signed.
 * Each accepted text yields its number, and each malformed or out-of-range text yields an empty
 * optional, written as {} in the tables.
 */
#include "tessnet_monitor/model/decimal.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tessnet_monitor {
namespace {

// The 16-bit rows sit on both sides of the limit, 65535 and 65536, and the row of twenty nines is
// too large even for 64 bits.
TEST(Decimal, UnsignedTakesOnePlusThenDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> value;
    };
    const std::vector<Case> cases{
        {"7", 7},       {"+7", 7},     {"007", 7},           {"+007", 7},          {"65535", 65535},
        {"65536", {}},  {"", {}},      {"+", {}},            {"++7", {}},          {"-7", {}},
        {"+-7", {}},    {" 7", {}},    {"7 ", {}},           {"7a", {}},           {"0x7", {}},
        {"99999999999999999999", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(unsigned_decimal<std::uint16_t>(c.text), c.value) << c.text;
    EXPECT_EQ(unsigned_decimal<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    // One above the 64-bit maximum, so overflow must still be noticed behind a leading plus.
    EXPECT_EQ(unsigned_decimal<std::uint64_t>("+18446744073709551616"), std::nullopt);
}

TEST(Decimal, SignedTakesOnePlusOrMinus) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;
    };
    // The lowest value is written as -2147483647 - 1 because 2147483648 alone does not fit a
    // 32-bit int.
    const std::vector<Case> cases{
        {"-1", -1},  {"+1", 1},   {"1", 1},   {"-2147483648", -2147483647 - 1}, {"2147483647", 2147483647},
        {"2147483648", {}}, {"-2147483649", {}}, {"-", {}}, {"+", {}}, {"--1", {}}, {"+-1", {}},
        {"-+1", {}}, {"", {}}, {"1.0", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(signed_decimal<std::int32_t>(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tessnet_monitor
