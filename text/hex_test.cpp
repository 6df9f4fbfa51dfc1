/*
 * Checks the byte-to-hex writer and the digit reader at the edges of their input ranges.
 */
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantor::text {
namespace {

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(lower_hex(""), "");
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    EXPECT_EQ(lower_hex(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
}

TEST(HexDigit, ReadsBothCasesAndRefusesEverythingElse) {
    // '/', ':', '@', '`', 'g' and 'G' sit directly beside the accepted ranges.
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                          {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
                                          {' ', -1}, {'\0', -1}, {'\xC3', -1}};
    for (const auto& [digit, value] : cases) EXPECT_EQ(hex_digit_value(digit), value) << static_cast<int>(digit);
}

}  // namespace
}  // namespace vantor::text
