/*
 * Checks stopping and taking on records that hold some flags or nothing at all.
 */
#include "tessnet_monitor/model/state/runtime_resources.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::model {
namespace {

TEST(RuntimeResources, StopCoordinatorsSetsAndForgetsEveryFlagItHolds) {
    RuntimeResources resources;
    // These handles stand in for the loops' references, so the flags can still be read after the
    // record drops its own.
    const StopFlag authority = make_stop_flag();
    const StopFlag link_health = make_stop_flag();
    // The other two flags stay null, which covers the skip for an unset field.
    resources.authority_stop = authority;
    resources.link_health_stop = link_health;

    resources.stop_coordinators();

    EXPECT_TRUE(authority->load());
    EXPECT_TRUE(link_health->load());
    // The count goes from 1 to 2 when the record takes its copy, and back to 1 once the stop has
    // released it.
    EXPECT_EQ(authority.use_count(), 1) << "the record lets go of its reference";
    EXPECT_EQ(resources.authority_stop, nullptr);
    EXPECT_EQ(resources.direct_control_stop, nullptr);
    EXPECT_EQ(resources.link_health_stop, nullptr);
    EXPECT_EQ(resources.stream_catalog_stop, nullptr);

    resources.stop_coordinators();  // nothing left: a no-op
}

TEST(RuntimeResources, StartsWithNoRuntimeAndNoFlags) {
    RuntimeResources resources;
    EXPECT_EQ(resources.runtime, nullptr);
    EXPECT_EQ(resources.take_runtime(), nullptr);
    EXPECT_EQ(resources.direct_control_stop, nullptr);
    EXPECT_FALSE(make_stop_flag()->load());
}

}  // namespace
}  // namespace tessnet_monitor::model
