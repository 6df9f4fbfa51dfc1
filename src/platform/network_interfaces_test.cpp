#include "platform/network_interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantor::platform {
namespace {

// Every machine (and every private network namespace whose loopback is up) has 127.0.0.1/8.
TEST(NetworkInterfaces, ListsTheLoopbackWithItsNetmask) {
    const auto interfaces = list_ipv4_interfaces();
    const auto loopback = std::find_if(interfaces.begin(), interfaces.end(),
                                       [](const Ipv4Interface& i) { return i.address == 0x7F000001U; });
    ASSERT_NE(loopback, interfaces.end());
    EXPECT_EQ(loopback->netmask, 0xFF000000U);
    EXPECT_FALSE(loopback->broadcast) << "a loopback device has no broadcast address";
}

}  // namespace
}  // namespace vantor::platform
