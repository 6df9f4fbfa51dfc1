#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::text {
namespace {

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(lower_hex(""), "");
    EXPECT_EQ(lower_hex(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
}

}  // namespace
}  // namespace vantor::text
