/*
 * Checks the complete string v2_error builds, for codes with and without a description.
 */
#include "tessnet_monitor/runtime/v2_error.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::runtime {
namespace {

TEST(V2Error, TheCodesDescriptionAndTheCode) {
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    // 13 is the last described code and 14 the first beyond it; 65535 is the largest value a
    // uint16_t holds.
    const Case cases[] = {
        {7, "连接或会话协商超时（Wire v2 错误码 7）"},
        {9, "设备拒绝了该请求（Wire v2 错误码 9）"},
        {13, "底层传输连接已失效（Wire v2 错误码 13）"},
        {0, "TessNet 通信异常（Wire v2 错误码 0）"},
        {14, "TessNet 通信异常（Wire v2 错误码 14）"},
        {65535, "TessNet 通信异常（Wire v2 错误码 65535）"},
    };
    for (const Case& c : cases) EXPECT_EQ(v2_error(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace tessnet_monitor::runtime
