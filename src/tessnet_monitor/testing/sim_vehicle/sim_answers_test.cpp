// What the simulated vehicle's own state makes of the requests it takes: a UGV moves as its
// goals say, features run or stop, a camera records until stopped, and each request is
// recorded with its fields.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet/v2/configuration.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_features.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_media.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_motion.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_request_record.hpp"

namespace tessnet_monitor::testing {
namespace {

using namespace std::chrono_literals;
namespace vantor_v2 = com::kestrane::vantor::v2;
namespace media = org::tessnet::media::v1;
using Clock = SimMotion::Clock;

// The lease bounds how long one goal moves the vehicle without a renewal: at the default 750 ms,
// 0.3 m/s carries it 0.225 m, from x 2.0 to 2.225 in the first motion case.
vantor_v2::UgvVelocityGoal velocity(double x, double yaw_rate, std::uint32_t lease_ms = 750) {
    vantor_v2::UgvVelocityGoal goal;
    goal.mutable_body()->mutable_linear_mps()->set_x(x);
    goal.mutable_body()->set_yaw_rate_radps(yaw_rate);
    goal.set_lease_ms(lease_ms);
    return goal;
}

vantor_v2::UgvMovePointGoal move_point(vantor_v2::UgvMoveFrame frame, double x, double y, double yaw = 0,
                                       bool set_yaw = false) {
    vantor_v2::UgvMovePointGoal goal;
    goal.set_frame(frame);
    goal.mutable_point_m()->set_x(x);
    goal.mutable_point_m()->set_y(y);
    goal.set_yaw_mode(set_yaw ? vantor_v2::UGV_YAW_SET : vantor_v2::UGV_YAW_KEEP);
    goal.set_desired_yaw_rad(yaw);
    return goal;
}

// Three waypoints, one for each arrival action used here: pass on, hold for 3 s, and hold with a
// set yaw. The last, (4, 2) with yaw 1.5, is the pose a mission without a return must end in; with
// `return_home` the vehicle ends at its home instead.
vantor_v2::UgvWaypointMissionGoal route(bool return_home) {
    vantor_v2::UgvWaypointMissionGoal goal;
    goal.set_task_name("GCS Waypoints Task");
    for (const auto& [x, y, yaw, hold, action] :
         {std::tuple{1.0, 0.0, 0.0, 0.0, vantor_v2::UGV_WAYPOINT_NEXT},
          std::tuple{2.0, 1.0, 0.0, 3.0, vantor_v2::UGV_WAYPOINT_HOLD_CURRENT_YAW},
          std::tuple{4.0, 2.0, 1.5, 0.0, vantor_v2::UGV_WAYPOINT_HOLD_SET_YAW}}) {
        auto* w = goal.add_waypoints();
        w->mutable_position_m()->set_x(x);
        w->mutable_position_m()->set_y(y);
        w->set_yaw_rad(yaw);
        w->set_hold_time_s(hold);
        w->set_arrival_action(action);
    }
    goal.set_completion_action(return_home ? vantor_v2::UGV_MISSION_RETURN_HOME_AND_HOLD : vantor_v2::UGV_MISSION_HOLD);
    return goal;
}

// One message to the motion model. `continued` marks a renewal of the running goal and `cancel`
// its end; both go to `follow` as they are, while a set-home request uses neither of them, nor
// `at`.
struct Step {
    const char* type;
    std::vector<std::uint8_t> payload;
    bool continued = false;
    bool cancel = false;
    std::chrono::milliseconds at{0};  // after the start
};

std::vector<std::uint8_t> bytes(const google::protobuf::Message& m) { return tessnet::profiles::encode(m); }

// Each case runs on a fresh `SimMotion` and hands it time points instead of waiting. Goals to a
// point are looked at in the very moment they are given: the model must have them done at once,
// even the route with its 3 s hold.
TEST(SimMotion, AUgvGoesWhereItsGoalsTakeIt) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::chrono::milliseconds seen_at;
        double x, y, yaw;
    };
    // Neither coordinate is zero, so a point read in the wrong frame or a home at the origin shows
    // up as a wrong pose. This pose is also the home until a request sets another.
    const SimPose start{2.0, 3.0, 0.0};
    vantor_v2::PlannerSetHomeRequest set_home;
    set_home.mutable_home_m()->set_x(-1);
    set_home.mutable_home_m()->set_y(-2);
    // In the renewed case the lease from the 400 ms renewal would run to 1150 ms, so the cancel at
    // 1000 ms is what ends the motion: 0.5 m/s for 1 s gives x 2.5, not 2.575. The hold likewise
    // ends 1.0 m/s after 100 ms, at 2.1 and not 2.75. In the body-frame case a quarter turn left
    // makes one metre ahead point along +y, from (2, 3) to (2, 4).
    const Case cases[] = {
        {"forward for its lease", {{"UgvVelocityGoal", bytes(velocity(0.3, 0))}}, 2000ms, 2.225, 3.0, 0.0},
        {"forward renewed each 200 ms, then cancelled",
         {{"UgvVelocityGoal", bytes(velocity(0.5, 0))},
          {"UgvVelocityGoal", bytes(velocity(0.5, 0)), true, false, 200ms},
          {"UgvVelocityGoal", bytes(velocity(0.5, 0)), true, false, 400ms},
          {"UgvVelocityGoal", {}, false, true, 1000ms}},
         3000ms, 2.5, 3.0, 0.0},
        {"a hold stops it", {{"UgvVelocityGoal", bytes(velocity(1.0, 0))}, {"UgvHoldGoal", {}, false, false, 100ms}}, 2000ms, 2.1, 3.0, 0.0},
        {"turning in place", {{"UgvVelocityGoal", bytes(velocity(0, 0.6, 1000))}}, 3000ms, 2.0, 3.0, 0.6},
        {"move to a local point, yaw set",
         {{"UgvMovePointGoal", bytes(move_point(vantor_v2::UGV_MOVE_LOCAL, 5, -1, 0.5, true))}}, 0ms, 5.0, -1.0, 0.5},
        {"move to a point ahead in the body frame, turned left first",
         {{"UgvVelocityGoal", bytes(velocity(0, M_PI / 2, 1000))},
          {"UgvMovePointGoal", bytes(move_point(vantor_v2::UGV_MOVE_BODY, 1, 0)), false, false, 1000ms}},
         1000ms, 2.0, 4.0, M_PI / 2},
        {"a route ends at its last waypoint with its yaw", {{"UgvWaypointMissionGoal", bytes(route(false))}}, 0ms, 4.0, 2.0, 1.5},
        {"a route that returns home", {{"UgvWaypointMissionGoal", bytes(route(true))}}, 0ms, 2.0, 3.0, 0.0},
        {"return home after a move",
         {{"UgvMovePointGoal", bytes(move_point(vantor_v2::UGV_MOVE_LOCAL, 9, 9))}, {"UgvReturnHomeGoal", {}}}, 0ms, 2.0, 3.0, 0.0},
        {"return home to a home set elsewhere", {{"PlannerSetHomeRequest", bytes(set_home)}, {"UgvReturnHomeGoal", {}}}, 0ms, -1.0, -2.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimMotion motion(start);
        const auto t0 = Clock::now();
        for (const Step& s : c.steps) {
            // Setting the home is a plain request without a time or a lease, so it goes through
            // `follow_request`; goals go through `follow` with their moment.
            if (std::string_view(s.type) == "PlannerSetHomeRequest") {
                motion.follow_request(s.type, s.payload);
            } else {
                motion.follow(s.type, s.payload, s.continued, s.cancel, t0 + s.at);
            }
        }
        const SimPose at = motion.at(t0 + c.seen_at);
        EXPECT_NEAR(at.x, c.x, 0.02);
        EXPECT_NEAR(at.y, c.y, 0.02);
        EXPECT_NEAR(at.yaw_rad, c.yaw, 0.02);
    }
}

// The cases share one feature list and run in order, so each row states the health left by the
// rows before it; moving or dropping a row changes what the later ones must expect.
TEST(SimFeatures, AStartOrStopTheVehicleTookChangesWhatItReports) {
    std::vector<SimFeature> features{{"mapping", "mapping", "", false}, {"adapter", "adapter", "", true}};
    // Reads the health back through the same entry the start and stop requests take, not from the
    // list itself. `decode` returns an error value, so false means it worked.
    const auto health = [&](const std::string& name) {
        vantor_v2::FeatureGetRequest get;
        get.set_name(name);
        vantor_v2::FeatureGetResponse r;
        EXPECT_FALSE(tessnet::profiles::decode(answer_feature_rpc(features, "FeatureGetRequest", bytes(get), false)->payload, &r));
        return r.feature().health_state();
    };
    struct Case {
        const char* type;
        const char* name;
        bool refuse;
        vantor_v2::FeatureHealthState mapping, adapter;
    };
    // The refused stop leaves `adapter` running, and the same stop accepted in the next row ends
    // it. A start for a name the list lacks still gets an answer but changes neither feature.
    const Case cases[] = {
        {"FeatureStartRequest", "mapping", false, vantor_v2::FEATURE_HEALTH_RUNNING, vantor_v2::FEATURE_HEALTH_RUNNING},
        {"FeatureStopRequest", "adapter", true, vantor_v2::FEATURE_HEALTH_RUNNING, vantor_v2::FEATURE_HEALTH_RUNNING},
        {"FeatureStopRequest", "adapter", false, vantor_v2::FEATURE_HEALTH_RUNNING, vantor_v2::FEATURE_HEALTH_STOPPED},
        {"FeatureStopRequest", "mapping", false, vantor_v2::FEATURE_HEALTH_STOPPED, vantor_v2::FEATURE_HEALTH_STOPPED},
        {"FeatureStartRequest", "unknown", false, vantor_v2::FEATURE_HEALTH_STOPPED, vantor_v2::FEATURE_HEALTH_STOPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + (c.refuse ? " refused" : ""));
        vantor_v2::FeatureStartRequest asked;  // the stop request has the same one field
        asked.set_name(c.name);
        ASSERT_TRUE(answer_feature_rpc(features, c.type, bytes(asked), c.refuse));
        EXPECT_EQ(health("mapping"), c.mapping);
        EXPECT_EQ(health("adapter"), c.adapter);
    }
}

// The replies to the start and stop requests are not looked at: the recording state is read from
// the camera list, so a refused start must leave that list as it was.
TEST(SimMedia, ACameraReportsRecordingFromAnAcceptedStartUntilItsStop) {
    SimMedia served;
    served.cameras = {SimCamera{}};
    SimMediaServer server(served);
    const auto recording = [&] {
        media::CameraListResponse r;
        EXPECT_FALSE(tessnet::profiles::decode(server.answer(6, 1, "CameraListRequest", {}, false)->payload, &r));
        // A catalog without the camera also reads as not recording, so the true result after the
        // accepted start is what proves that it is listed.
        return r.catalog().cameras_size() == 1 && r.catalog().cameras(0).recording();
    };
    media::CameraStartRecordingRequest asked;
    asked.set_camera_uid("cam-1");
    EXPECT_FALSE(recording());
    server.answer(6, 1, "CameraStartRecordingRequest", bytes(asked), true);
    EXPECT_FALSE(recording()) << "a refused start";
    server.answer(6, 1, "CameraStartRecordingRequest", bytes(asked), false);
    EXPECT_TRUE(recording());
    server.answer(6, 1, "CameraStopRecordingRequest", bytes(asked), false);
    EXPECT_FALSE(recording());
}

// With the same type and operation 1, correlation id 0 makes a goal and 41 a renewal, while
// operation 3 is a cancel. Payloads come out under their JSON field names, with enum values by
// name. The last row's three bytes must give an empty `fields` object, not a missing one.
TEST(SimRequestRecord, EachRequestIsRecordedWithItsKindAndFields) {
    namespace wire = tessnet::configuration;
    wire::ConfigResourcePatchRequest patch{"planner", "", "r1", {{"speed", 1.5}, {"name", std::string("a")}}, false};
    struct Case {
        SimRequest request;
        nlohmann::json expected;  // a subset of the record
    };
    const Case cases[] = {
        {{5, 1, {"com.kestrane.vantor", "UgvVelocityGoal", 2, 5}, 8000, 0, tessnet::v2::Target::entity({"ugv-1"}),
          bytes(velocity(0.3, 0))},
         {{"type", "UgvVelocityGoal"}, {"action", "goal"}, {"target", {"ugv-1"}},
          {"fields", {{"body", {{"linearMps", {{"x", 0.3}, {"y", 0.0}}}, {"yawRateRadps", 0.0}}}, {"leaseMs", 750}}}}},
        {{5, 1, {"com.kestrane.vantor", "UgvVelocityGoal", 2, 5}, 8000, 41, {}, bytes(velocity(0.3, 0))},
         {{"action", "renewal"}, {"correlationId", 41}}},
        {{5, 3, {"com.kestrane.vantor", "UgvVelocityGoal", 2, 5}, 8000, 41, {}, {}}, {{"action", "cancel"}}},
        {{5, 1, {"com.kestrane.vantor", "UgvWaypointMissionGoal", 2, 5}, 8000, 0, {}, bytes(route(false))},
         {{"fields", {{"taskName", "GCS Waypoints Task"}, {"completionAction", "UGV_MISSION_HOLD"}}}}},
        {{7, 7, {"tessnet.core", "resource_patch", 2, 0}, 8000, 0, {}, patch.encode().value()},
         {{"family", 7},
          {"fields",
           {{"resourceId", "planner"},
            {"expectedRevision", "r1"},
            {"updates", {{{"path", "speed"}, {"value", 1.5}}, {{"path", "name"}, {"value", "a"}}}}}}}},
        {{7, 9, {"tessnet.core", "resource_apply", 2, 0}, 8000, 0, {}, wire::ConfigResourceApplyRequest{"planner", "r2"}.encode().value()},
         {{"fields", {{"resourceId", "planner"}, {"expectedRevision", "r2"}}}}},
        {{3, 1, {"tessnet.core", "entity_directory", 2, 0}, 8000, 0, {}, {1, 2, 3}}, {{"fields", nlohmann::json::object()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.type_ref.name);
        const auto record = nlohmann::json::parse(sim_request_record(c.request));
        EXPECT_TRUE(record.contains("fields"));
        for (const auto& [key, value] : c.expected.items()) {
            // Objects are compared key by key, so the record may hold more than the row lists, but
            // an inner value such as `body` must match in full. An empty object would pass this
            // loop unchecked, so it takes the other branch and must equal the recorded value.
            if (value.is_object() && !value.empty()) {
                for (const auto& [inner, v] : value.items()) EXPECT_EQ(record[key][inner], v) << key << "." << inner;
            } else {
                EXPECT_EQ(record[key], value) << key;
            }
        }
    }
}

}  // namespace
}  // namespace tessnet_monitor::testing
