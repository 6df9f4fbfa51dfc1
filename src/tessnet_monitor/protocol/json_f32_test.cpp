/*
 * Pins down which JSON numbers narrow to f32, the largest float included, and which come back as
 * nothing.
 */
#include "tessnet_monitor/protocol/json_f32.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::protocol {
namespace {

TEST(JsonF32, OutOfRangeNumbersAreRefusedNotNarrowed) {
    using nlohmann::ordered_json;
    EXPECT_EQ(json_to_f32(ordered_json(10)), 10.0f);
    EXPECT_EQ(json_to_f32(ordered_json(0.5)), 0.5f);
    EXPECT_EQ(json_to_f32(ordered_json(static_cast<double>(std::numeric_limits<float>::max()))),
              std::numeric_limits<float>::max());
    // 1e39 is a finite double but lies above the largest float, about 3.4e38, so the magnitude
    // test refuses it, and fabs makes -1e39 fail the same way.
    EXPECT_FALSE(json_to_f32(ordered_json(1e39)));
    EXPECT_FALSE(json_to_f32(ordered_json(-1e39)));
    EXPECT_FALSE(json_to_f32(ordered_json(1.7976931348623157e308)));
    // Digits inside a string are not parsed: the type test refuses them first.
    EXPECT_FALSE(json_to_f32(ordered_json("10")));
    EXPECT_FALSE(json_to_f32(ordered_json(nullptr)));
    EXPECT_FALSE(narrow_to_f32(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(narrow_to_f32(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(narrow_to_f32(1e-50), 0.0f) << "underflow rounds, it is not out of range";
}

}  // namespace
}  // namespace tessnet_monitor::protocol
