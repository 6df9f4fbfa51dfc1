/*
 * Exercises the choice, its confirmation and the sample check on hand-built catalogs for the
 * vehicle "uav1". A table of catalogs drives select alone; the other two tests start from a
 * selection that select accepted, then feed refresh changed catalogs or vary the arguments of
 * accepts one at a time.
 */
#include "tessnet_monitor/shipment_compat/selection.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessnet_monitor::shipment_compat {
namespace {

// Namespace and major version are fixed to the values the selection expects, so a case can go
// wrong only by uid, type name, minor, owner metadata or encoding.
protocol::StreamDescriptor stream(std::string uid, std::string name, std::uint16_t minor,
                                  protocol::TextMap metadata = {}, std::string encoding = "protobuf") {
    return {std::move(uid), {"com.kestrane.vantor", std::move(name), 2, minor}, std::move(encoding),
            std::move(metadata)};
}

struct Case {
    const char* what;
    std::vector<protocol::StreamDescriptor> streams;
    // Also decides the expected accepted flag: the loop below expects acceptance exactly when this
    // is not empty.
    std::string stream_uid;  // empty: nothing accepted
    std::uint8_t contract;
};

TEST(Select, ChoosesOneStreamPerVehicleOrNone) {
    const std::vector<Case> cases = {
        {"own localization stream", {stream("uav1.localization", "LocalizationState", 9)}, "uav1.localization", 0},
        {"localization named by its owner",
         {stream("fusion.pose", "LocalizationState", 9, {{"owner.entity_uid", "uav1"}})},
         "fusion.pose",
         0},
        {"two localization candidates, odometry beside them",
         {stream("uav1.localization", "LocalizationState", 9),
          stream("fusion.pose", "LocalizationState", 9, {{"owner.entity_uid", "uav1"}}),
          stream("uav1.odom_state", "OdomState", 9)},
         "",
         255},
        {"odometry 2.9", {stream("uav1.odom_state", "OdomState", 9)}, "uav1.odom_state", 1},
        {"odometry 2.0", {stream("uav1.odom_state", "OdomState", 0)}, "uav1.odom_state", 2},
        {"odometry 2.5", {stream("uav1.odom_state", "OdomState", 5)}, "", 255},
        {"foreign owner", {stream("uav1.localization", "LocalizationState", 9, {{"owner.entity_uid", "uav2"}})}, "", 255},
        {"wrong encoding", {stream("uav1.localization", "LocalizationState", 9, {}, "application/x-protobuf")}, "", 255},
        {"localization of an older version", {stream("uav1.localization", "LocalizationState", 8)}, "", 255},
        {"odometry named for another vehicle", {stream("uav2.odom_state", "OdomState", 9)}, "", 255},
        {"nothing", {}, "", 255},
    };
    for (const Case& c : cases) {
        const Selection s = select(42, "uav1", c.streams);
        // The session id is kept even when nothing was chosen, so a refused catalog still tells
        // which session it belonged to.
        EXPECT_EQ(s.session_id, 42u) << c.what;
        EXPECT_EQ(s.accepted, !c.stream_uid.empty()) << c.what;
        EXPECT_EQ(s.stream_uid, c.stream_uid) << c.what;
        EXPECT_EQ(s.contract, c.contract) << c.what;
    }
}

TEST(Select, RefreshKeepsOnlyAStreamListedOnceWithItsTypeAndNeverAcceptsAgain) {
    // Minor 0 makes this the legacy contract, number 2, which the later steps rely on.
    const std::vector<protocol::StreamDescriptor> first = {stream("uav1.odom_state", "OdomState", 0)};
    Selection s = select(7, "uav1", first);
    ASSERT_TRUE(s.accepted);
    refresh(s, "uav1", first);
    EXPECT_TRUE(s.accepted);

    // The same descriptor twice: each entry alone would pass, so only the count of 2 can refuse
    // it.
    const std::vector<protocol::StreamDescriptor> twice = {first[0], first[0]};
    // A copy takes the refusal, leaving s accepted for the type change below.
    Selection doubled = s;
    refresh(doubled, "uav1", twice);
    EXPECT_FALSE(doubled.accepted);
    EXPECT_EQ(doubled.stream_uid, "uav1.odom_state") << "the choice itself stays";
    EXPECT_EQ(doubled.contract, 2);

    // 2.9 is a form select would take from a fresh catalog, but this selection was made for 2.0,
    // so its row no longer matches.
    const std::vector<protocol::StreamDescriptor> upgraded = {stream("uav1.odom_state", "OdomState", 9)};
    refresh(s, "uav1", upgraded);
    EXPECT_FALSE(s.accepted) << "a changed type is no longer the chosen form";
    // The original catalog is back and would pass again; refresh returns early because accepted is
    // already false.
    refresh(s, "uav1", first);
    EXPECT_FALSE(s.accepted);
}

TEST(Select, AcceptsOnlyTheChosenStreamInItsFormOnItsSession) {
    // The temporary vector lives until the end of this statement, which is enough: the selection
    // keeps its own copy of the stream uid.
    const Selection s = select(7, "uav1", std::vector{stream("uav1.localization", "LocalizationState", 9)});
    const tessnet::v2::TypeRef type{"com.kestrane.vantor", "LocalizationState", 2, 9};
    EXPECT_TRUE(s.accepts(7, "uav1.localization", "protobuf", type));
    // From here each call changes one argument of the accepted one above, so each refusal has a
    // single cause.
    EXPECT_FALSE(s.accepts(8, "uav1.localization", "protobuf", type));
    EXPECT_FALSE(s.accepts(7, "uav1.odom_state", "protobuf", type));
    EXPECT_FALSE(s.accepts(7, "uav1.localization", "json", type));
    EXPECT_FALSE(s.accepts(7, "uav1.localization", "protobuf", {"com.kestrane.vantor", "LocalizationState", 2, 8}));
    // Session 0 and the empty uid equal the defaults of an empty selection, so these two
    // comparisons hold; the false accepted flag is what refuses the sample.
    EXPECT_FALSE(Selection{}.accepts(0, "", "protobuf", type));
}

}  // namespace
}  // namespace tessnet_monitor::shipment_compat
