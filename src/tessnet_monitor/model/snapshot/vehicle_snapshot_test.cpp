/*
 * Checks how a live vehicle context becomes a snapshot and which keys that snapshot writes. Each
 * test that builds a vehicle starts from the same fixture, changes only the state it is about,
 * runs vehicle_snapshot at a fixed instant, and then reads either the struct or its ordered JSON
 * value. Because the instant is fixed, ages can be compared as exact numbers. The key tests go
 * from the fewest keys to all of them; the later ones cover freshness, the odometry rate and the
 * order of lists.
 */
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using testing::keys_of;
using testing::make_vehicle;
using testing::test_instant;
using testing::test_now_ms;
using vantor::record::to_text;
using vantor::record::to_value;

// The 45 keys of the table, in its order; the three that may be left out are marked.
const std::vector<std::string> all_vehicle_keys{
    "descriptor", "authorityState", "authorityLeases", "controllerNavigationFrameId", "controllerOdom",
    "controllerOdomFresh", "controllerOdomAgeMs", "telemetry", "telemetryFresh", "telemetryAgeMs", "localization",
    "localOdom", "localOdomFresh", "localOdomAgeMs", "localOdomReceivedCount", "localOdomRateHz", "statusSummary",
    "statusSummaryFresh", "statusSummaryAgeMs", "flightControlState", "flightControlStateFresh",
    "flightControlStateAgeMs", "uavControlState", "uavControlStateFresh", "uavControlStateAgeMs",
    "ugvControlState", "ugvControlStateFresh", "ugvControlStateAgeMs", "planningState", "ugvPlanningState",
    "ugvPlanningStateFresh", "ugvPlanningStateAgeMs", "formationState", "mappingState", "mappingStateFresh",
    "mappingStateAgeMs", "plannerFrameId", "planningStateFresh", "planningStateAgeMs", "gimbalState",
    "gimbalStateFresh", "gimbalStateAgeMs", "gimbalSupported", "actionStates", "camera"};

// Works on its own copy of the keys, so the shared table stays whole. Erasing keeps the remaining
// keys in order, which lets the result be compared with the written order and not just as a set.
std::vector<std::string> without(std::vector<std::string> keys, const std::vector<std::string>& left_out) {
    std::erase_if(keys, [&](const std::string& key) {
        return std::find(left_out.begin(), left_out.end(), key) != left_out.end();
    });
    return keys;
}

// Gives a planning state that arrived 10 ms before the test's present, so it counts as fresh with
// an age of exactly 10. The frame may be none, blank or a real name.
TessnetUavPlanningStateSnapshot planning_with_frame(std::optional<std::string> frame_id) {
    TessnetUavPlanningStateSnapshot planning;
    planning.planner_frame_id = std::move(frame_id);
    planning.received_at_ms = test_now_ms - 10;
    return planning;
}

// The smallest record: no localization removes the controller's frame and odometry, and a blank
// planner frame removes the third key, 45 - 3 = 42.
TEST(TessnetVehicleSnapshot, WithoutLocalizationAndWithABlankPlannerFrameWritesFortyTwoKeys) {
    VehicleContext vehicle = make_vehicle("a", "uav-1");
    vehicle.uav_planning_state = planning_with_frame(" \t ");
    const TessnetVehicleSnapshot snapshot = vehicle_snapshot(vehicle, test_instant(), false, {});
    const nlohmann::ordered_json value = to_value(snapshot);
    EXPECT_EQ(value.size(), 42U);
    EXPECT_EQ(keys_of(value), without(all_vehicle_keys, {"controllerNavigationFrameId", "controllerOdom",
                                                         "plannerFrameId"}));
    // These two are null but present: only the three marked keys disappear when they have no
    // value.
    EXPECT_TRUE(value["localization"].is_null());
    EXPECT_TRUE(value["localOdom"].is_null());
    EXPECT_FALSE(value["controllerOdomFresh"].get<bool>());
    EXPECT_FALSE(value["localOdomFresh"].get<bool>());
    EXPECT_TRUE(value["controllerOdomAgeMs"].is_null());
    EXPECT_TRUE(value["localOdomAgeMs"].is_null());
    EXPECT_TRUE(value["planningStateFresh"].get<bool>());
    EXPECT_EQ(value["planningStateAgeMs"], 10);
    EXPECT_EQ(value["authorityState"], "WAIT");
    EXPECT_TRUE(value["camera"].is_object());
    // The text writer leaves out the same keys.
    EXPECT_EQ(vantor::record::value_text(value), to_text(snapshot));
}

// The opposite end: with a valid local pose and a planner frame that is more than blanks, no key
// may be missing or out of place.
TEST(TessnetVehicleSnapshot, WithALocalPoseAndAPlannerFrameWritesAllFortyFiveKeys) {
    VehicleContext vehicle = make_vehicle("a", "uav-1");
    vehicle.localization = testing::valid_localization();
    vehicle.uav_planning_state = planning_with_frame(" map ");
    const TessnetVehicleSnapshot snapshot = vehicle_snapshot(vehicle, test_instant(), false, {});
    const nlohmann::ordered_json value = to_value(snapshot);
    EXPECT_EQ(keys_of(value), all_vehicle_keys);
    EXPECT_EQ(value["controllerNavigationFrameId"], "odom");
    EXPECT_EQ(value["plannerFrameId"], " map ");  // written unchanged
    EXPECT_EQ(value["controllerOdomAgeMs"], 100);
    EXPECT_EQ(to_text(snapshot), vantor::record::value_text(value));
}

// The frame and the pose are left out independently, so losing the name must not take the odometry
// with it.
TEST(TessnetVehicleSnapshot, AnEmptyLocalFrameIsLeftOutWhileTheLocalPoseIsWritten) {
    VehicleContext vehicle = make_vehicle("a", "uav-1");
    vehicle.localization = testing::valid_localization();
    // The fixture has to supply a pose, since it is reached here without a check.
    vehicle.localization->pose->frame_id.clear();
    const nlohmann::ordered_json value = to_value(vehicle_snapshot(vehicle, test_instant(), false, {}));
    EXPECT_FALSE(value.contains("controllerNavigationFrameId"));
    EXPECT_TRUE(value.contains("controllerOdom"));
    // 45 less the emptied controller frame and less the planner frame, which is absent because
    // this vehicle was given no planning state.
    EXPECT_EQ(value.size(), 43U);
}

// Controller odometry and scene odometry are judged by different conditions, so each row states
// both results. Only detaching the vehicle turns both off at once.
TEST(TessnetVehicleSnapshot, ControllerAndSceneOdometryFreshness) {
    struct Case {
        std::string name;
        std::string agent_type;
        std::optional<bool> ugv_odom_ready;  // none: no UGV control state
        std::uint32_t status_code;
        bool attached;
        bool controller_fresh, scene_fresh;
    };
    // Status code 5 costs only the scene its freshness, while a UGV that is not ready costs only
    // the controller. A UGV with no control state at all is treated like one that is not ready.
    const std::vector<Case> cases{
        {"uav valid", "uav", std::nullopt, 1, true, true, true},
        {"ugv odometry not ready", "ugv", false, 1, true, false, true},
        {"ugv odometry ready", "ugv", true, 1, true, true, true},
        {"ugv without control state", "ugv", std::nullopt, 1, true, false, true},
        {"transform unavailable", "uav", std::nullopt, 5, true, true, false},
        {"detached", "uav", std::nullopt, 1, false, false, false},
    };
    for (const Case& c : cases) {
        VehicleContext vehicle = make_vehicle("a", "v", c.agent_type);
        vehicle.attached = c.attached;
        vehicle.localization = testing::valid_localization(c.status_code);
        // Asks whether a value is given, not whether it is true: a row with false still gets a
        // control state, and only nullopt leaves the vehicle without one.
        if (c.ugv_odom_ready) {
            vehicle.ugv_control_state = TessnetUgvControlStateSnapshot{};
            vehicle.ugv_control_state->odom_ready = *c.ugv_odom_ready;
        }
        const TessnetVehicleSnapshot snapshot = vehicle_snapshot(vehicle, test_instant(), false, {});
        EXPECT_EQ(snapshot.controller_odom_fresh, c.controller_fresh) << c.name;
        EXPECT_EQ(snapshot.local_odom_fresh, c.scene_fresh) << c.name;
    }
}

TEST(TessnetVehicleSnapshot, OdometryRateComesFromTheReceiveRing) {
    // Three arrivals span two intervals, 200 ms in total, hence 10 per second and not 15.
    EXPECT_FLOAT_EQ(local_odom_rate_hz({1000, 1100, 1200}), 10.0f);
    EXPECT_EQ(local_odom_rate_hz({1000}), 0.0f);
    EXPECT_EQ(local_odom_rate_hz({}), 0.0f);
    // Equal times leave no span to divide by, and the next pair runs backwards; both must give 0
    // instead of an infinite or negative rate.
    EXPECT_EQ(local_odom_rate_hz({1200, 1200}), 0.0f);
    EXPECT_EQ(local_odom_rate_hz({1200, 1000}), 0.0f);

    VehicleContext vehicle = make_vehicle("a", "uav-1");
    for (std::uint64_t at : {1000, 1100, 1200}) vehicle.record_local_odom_at(at);
    // Set by hand, so the count is checked apart from the rate, which comes from the recorded
    // times.
    vehicle.local_odom_received_count = 3;
    const nlohmann::ordered_json value = to_value(vehicle_snapshot(vehicle, test_instant(), false, {}));
    EXPECT_EQ(value["localOdomRateHz"], 10.0);
    EXPECT_EQ(value["localOdomReceivedCount"], 3);
}

TEST(TessnetVehicleSnapshot, BlocksKeepTheirFreshnessAndActionsTheirIdOrder) {
    VehicleContext vehicle = make_vehicle("a", "uav-1");
    vehicle.gimbal_state = TessnetGimbalStateSnapshot{};
    // One millisecond beyond the age given to the status summary below: 2501 is expected to be
    // stale and 2500 still fresh, which pins the limit as inclusive.
    vehicle.gimbal_state->received_at_ms = test_now_ms - 2501;
    vehicle.status_summary = TessnetStatusSummarySnapshot{};
    vehicle.status_summary->received_at_ms = test_now_ms - 2500;
    // Added with the larger id first, so finding 2 at the front shows that order follows the id
    // and not the insertion.
    vehicle.action_states[9].correlation_id = 9;
    vehicle.action_states[2].correlation_id = 2;
    vehicle.authority_leases.emplace("org.tessnet.mobility", AuthorityLease::create("org.tessnet.mobility", {}));
    vehicle.authority_leases.emplace("com.kestrane.vantor", AuthorityLease::create("com.kestrane.vantor", {}));
    // The only call in these tests that passes true as the third argument, and the only test that
    // expects local_live_available.
    const TessnetVehicleSnapshot snapshot = vehicle_snapshot(vehicle, test_instant(), true, {});
    EXPECT_FALSE(snapshot.gimbal_state_fresh);
    EXPECT_EQ(snapshot.gimbal_state_age_ms, 2501U);
    EXPECT_TRUE(snapshot.status_summary_fresh);
    // An assertion that ends the test on failure, because the lines after it index into the list.
    ASSERT_EQ(snapshot.action_states.size(), 2U);
    EXPECT_EQ(snapshot.action_states[0].correlation_id, 2U);
    ASSERT_EQ(snapshot.authority_leases.size(), 2U);
    // This scope was added second but sorts first by text.
    EXPECT_EQ(snapshot.authority_leases[0].scope, "com.kestrane.vantor");
    // A lease fresh from create still needs revalidation and waits.
    EXPECT_TRUE(snapshot.authority_leases[0].requires_revalidation);
    EXPECT_EQ(snapshot.authority_leases[0].state, "WAIT");
    EXPECT_TRUE(snapshot.camera.local_live_available);
    EXPECT_FALSE(snapshot.camera.catalog_fresh);
}

}  // namespace
}  // namespace tessnet_monitor::model
