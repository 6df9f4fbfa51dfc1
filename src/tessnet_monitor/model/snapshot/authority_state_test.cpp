/*
 * Checks the text derived from a vehicle's primary-scope lease, both the precedence between its
 * rules and the choice of scope. Time is fixed at test_steady_now, which serves as the moment of
 * the reply.
 */
#include "tessnet_monitor/model/snapshot/authority_state.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using testing::test_steady_now;

TEST(AggregateAuthorityState, FirstMatchingRuleOfThePrimaryScopeLease) {
    struct Case {
        std::string name;
        std::string state;
        bool requires_revalidation;
        // Time left on the lease at the reply. With 0s the expiry equals the reply time, which is
        // already too late for "CONTROLLER".
        std::chrono::milliseconds left;
        std::uint16_t reason_code;
        std::string last_operation;
        std::string_view expected;
    };
    // Several rows satisfy more than one rule, to pin which comes first. In "conflict before
    // expired", the state is EXPIRED and the reason code is 11, and CONFLICT wins. The two release
    // rows differ in reason code: 0 gives RELEASED, 3 gives RECOVERING.
    const std::vector<Case> cases{
        {"grant", "CONTROLLER", false, 10s, 0, "claim", "CONTROLLER"},
        {"conflict needing revalidation", "CONTROLLER", true, 10s, 11, "claim", "CONFLICT"},
        {"controller expired at the reply", "CONTROLLER", false, 0s, 0, "renew", "RECOVERING"},
        {"expired", "EXPIRED", true, 0s, 0, "renew", "EXPIRED"},
        {"conflict before expired", "EXPIRED", true, 0s, 11, "renew", "CONFLICT"},
        {"released", "RELEASED", true, 0s, 0, "release", "RELEASED"},
        {"release refused", "DENIED", true, 0s, 3, "release", "RECOVERING"},
        {"other", "DENIED", true, 0s, 4, "claim", "RECOVERING"},
    };
    for (const Case& c : cases) {
        VehicleContext vehicle = testing::make_vehicle("a", "uav-1");
        // The fixture supplies a controller lease with the wanted time left, and the row then
        // overwrites the fields that the rules read.
        AuthorityLease lease = testing::controller_lease("com.kestrane.vantor", c.left);
        lease.state = c.state;
        lease.requires_revalidation = c.requires_revalidation;
        lease.reason_code = c.reason_code;
        lease.last_operation = c.last_operation;
        vehicle.authority_leases.emplace(lease.scope, lease);
        EXPECT_EQ(aggregate_authority_state(vehicle, test_steady_now), c.expected) << c.name;
    }
}

TEST(AggregateAuthorityState, WaitsWithoutALeaseForThePrimaryScope) {
    VehicleContext ugv = testing::make_vehicle("a", "ugv-1", "ugv");
    // A live controller lease under another scope does not help a ugv: it keeps waiting until the
    // mobility lease is added, and then the first lease does not get in the way.
    ugv.authority_leases.emplace("com.kestrane.vantor", testing::controller_lease("com.kestrane.vantor", 10s));
    EXPECT_EQ(aggregate_authority_state(ugv, test_steady_now), "WAIT");
    ugv.authority_leases.emplace("org.tessnet.mobility", testing::controller_lease("org.tessnet.mobility", 10s));
    EXPECT_EQ(aggregate_authority_state(ugv, test_steady_now), "CONTROLLER");

    // For an agent type of "boat" the same live lease leads to "WAIT".
    VehicleContext unknown = testing::make_vehicle("a", "x-1", "boat");
    unknown.authority_leases.emplace("com.kestrane.vantor", testing::controller_lease("com.kestrane.vantor", 10s));
    EXPECT_EQ(aggregate_authority_state(unknown, test_steady_now), "WAIT");
}

}  // namespace
}  // namespace tessnet_monitor::model
