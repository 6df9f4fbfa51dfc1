// Vehicle commands turned into goal envelopes: the type and minor of each goal family, the
// fields set, the frame rule and every check's text.
#include "tessnet_monitor/actions/action_payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"

namespace tessnet_monitor::actions {
namespace {

namespace vendor = com::kestrane::vantor::v2;
using C = TessnetMonitorCommand;

// It holds more than white space, so it passes the frame rule; a case that uses it and still fails
// does so for another reason.
const std::string kFrame = "odom";
// Spelled out in full, so a change to the wording of the header's constant makes these tests fail.
const std::string kFrameText =
    "controller navigation frame unavailable; wait for formal localization and the controller frame";

// JSON that can't be read is recorded as a failure with its text, and the test goes on with a
// default command. Further failures of the same case may then only follow from that first one.
C command(const char* json) {
    auto read = vantor::record::from_body<C>(json);
    EXPECT_TRUE(read) << json;
    return read ? read.value() : C{};
}

using ::tessnet_monitor::model::testing::error_of;

// The result refers into r, so r must outlive its use. A named reply does, and so does a temporary
// used up within the same full expression, as in decoded(envelope(...)). On an error reply the
// failure is recorded and a shared empty envelope stands in, which lets the caller's other checks
// run without a crash.
const ActionEnvelope& envelope(const ActionOr& r) {
    EXPECT_EQ(error_of(r), "");
    static const ActionEnvelope none;
    const auto* e = std::get_if<ActionEnvelope>(&r);
    return e ? *e : none;
}

// The codec's decode gives back something that tests true on failure, hence EXPECT_FALSE. The
// message is returned by value, so it doesn't depend on the envelope it came from.
template <class M>
M decoded(const ActionEnvelope& e) {
    M m;
    EXPECT_FALSE(tessnet::profiles::decode(e.payload, &m));
    return m;
}

// Walks a table of commands that must all succeed and compares the envelope's head. A start has
// operation 1 and a cancel 3. The correlation id is independent of that: direct control with id 77
// is still a start, but one that continues root action 77.
TEST(ActionPayload, EachGoalHasItsTypeMinorActionIdAndOperation) {
    struct Case {
        const char* json;
        const char* name;
        std::uint16_t minor;
        const char* action_id;
        std::uint8_t operation;
        std::uint64_t correlation_id;
        bool empty_payload;
    };
    // The action id isn't always the command's kind: uavDirectControl gives "directControl", and a
    // cancel puts "cancel:" before the id of the goal it names. The UAV waypoint mission and nav
    // goal have minors 2 and 3, which belong to none of the fixed-minor helpers. Each cancel row
    // repeats the type and minor of the goal it cancels.
    const Case cases[] = {
        {R"({"kind":"takeoff","takeoffRelativeHeightM":5,"takeoffMaxVelocityMps":1})", "TakeoffGoal", 0, "takeoff", 1, 0, false},
        {R"({"kind":"land","landMaxVelocityMps":0.5})", "LandGoal", 0, "land", 1, 0, false},
        {R"({"kind":"hover"})", "HoverGoal", 0, "hover", 1, 0, true},
        {R"({"kind":"emergencyKill","confirmed":true})", "EmergencyKillGoal", 0, "emergencyKill", 1, 0, false},
        {R"({"kind":"uavDirectControl","target":{"kind":"bodyVelocity","vxMps":1,"vyMps":0,"fixedHeightM":3},
             "yaw":{"mode":"rate","valueRad":0.1},"leaseMs":500,"correlationId":77})",
         "UavDirectControlGoal", 0, "directControl", 1, 77, false},
        {R"({"kind":"uavWaypointMission","waypoints":[{"xM":1,"yM":2,"zM":3,"yawRad":0,"holdTimeS":0,"arrivalAction":"next"}],
             "taskName":"survey","completionAction":"hover"})", "UavWaypointMissionGoal", 2, "waypointMission", 1, 0, false},
        {R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3,"yawRad":0})", "UavNavGoal", 3, "navGoal", 1, 0, false},
        {R"({"kind":"ugvMovePoint","target":{"kind":"local","xM":1,"yM":2},"yaw":{"mode":"keep","valueRad":0}})",
         "UgvMovePointGoal", 5, "ugvMovePoint", 1, 0, false},
        {R"({"kind":"ugvVelocity","target":{"kind":"body","xMps":1,"yMps":0,"yawRateRadps":0},"leaseMs":400})",
         "UgvVelocityGoal", 5, "ugvVelocity", 1, 0, false},
        {R"({"kind":"ugvHold"})", "UgvHoldGoal", 5, "ugvHold", 1, 0, true},
        {R"({"kind":"ugvNavGoal","xM":1,"yM":2,"yawRad":0})", "UgvNavGoal", 6, "ugvNavGoal", 1, 0, false},
        {R"({"kind":"ugvReturnHome"})", "UgvReturnHomeGoal", 6, "ugvReturnHome", 1, 0, true},
        {R"({"kind":"uavReturnHome"})", "UavReturnHomeGoal", 1, "returnHome", 1, 0, true},
        {R"({"kind":"cancelUavAction","actionKind":"returnHome","correlationId":9})", "UavReturnHomeGoal", 1,
         "cancel:returnHome", 3, 9, true},
        {R"({"kind":"cancelUavAction","actionKind":"waypointMission","correlationId":9})", "UavWaypointMissionGoal", 2,
         "cancel:waypointMission", 3, 9, true},
        {R"({"kind":"cancelUavAction","actionKind":"directControl","correlationId":9})", "UavDirectControlGoal", 0,
         "cancel:directControl", 3, 9, true},
        {R"({"kind":"cancelUgvAction","actionKind":"velocity","correlationId":4})", "UgvVelocityGoal", 5,
         "cancel:ugvVelocity", 3, 4, true},
        {R"({"kind":"cancelUgvPlanning","actionKind":"waypointMission","correlationId":4})", "UgvWaypointMissionGoal", 6,
         "cancel:ugvWaypointMission", 3, 4, true},
        {R"({"kind":"gimbalRate","yawControl":10,"pitchControl":-10,"correlationId":5})", "GimbalRateGoal", 4,
         "gimbalRate", 1, 5, false},
        {R"({"kind":"gimbalCenter"})", "GimbalCenterGoal", 4, "gimbalCenter", 1, 0, true},
        {R"({"kind":"gimbalZoomAbsolute","zoom":2})", "GimbalZoomAbsoluteGoal", 4, "gimbalZoomAbsolute", 1, 0, false},
        {R"({"kind":"cancelGimbalRate","correlationId":5})", "GimbalRateGoal", 4, "cancel:gimbalRate", 3, 5, true},
    };
    for (const Case& c : cases) {
        const ActionOr built = action_payload_with_frame(command(c.json), kFrame);
        // The reply needs its own name on the line before, because e refers into it; a temporary
        // there would be gone before the checks below.
        const ActionEnvelope& e = envelope(built);
        EXPECT_EQ(e.type_ref, (tessnet::v2::TypeRef{"com.kestrane.vantor", c.name, 2, c.minor})) << c.json;
        EXPECT_EQ(e.action_id, c.action_id) << c.json;
        EXPECT_EQ(e.action_operation, c.operation) << c.json;
        EXPECT_EQ(e.correlation_id, c.correlation_id) << c.json;
        // Only whether there are bytes is checked here; the tests that decode a payload look at
        // the fields.
        EXPECT_EQ(e.payload.empty(), c.empty_payload) << c.json;
    }
}

// Each row must fail with exactly the given text, so both the prefix that names the goal and the
// reason after it are fixed.
TEST(ActionPayload, ChecksFailWithTheirTexts) {
    struct Case {
        const char* json;
        std::string frame;
        std::string error;
    };
    // The world position row has lease 0 and the world velocity row lease 500, which those targets
    // accept with a real frame, so the blank frame is what fails them. The cancel rows fix an
    // order: navGoal without an id gets the root id text, and only with id 3 does it reach the
    // text that a nav goal can't be cancelled.
    const Case cases[] = {
        {R"({"kind":"takeoff","takeoffRelativeHeightM":-1,"takeoffMaxVelocityMps":1})", kFrame,
         "invalid takeoff goal: takeoff goal is invalid"},
        {R"({"kind":"land","landMaxVelocityMps":-0.1})", kFrame, "invalid land goal: land goal is invalid"},
        {R"({"kind":"emergencyKill","confirmed":false})", kFrame,
         "invalid emergency kill goal: emergency kill requires explicit confirmation"},
        {R"({"kind":"uavDirectControl","target":{"kind":"worldPosition","xM":1,"yM":2,"zM":3},
             "yaw":{"mode":"keep","valueRad":0},"leaseMs":0})", "   ", kFrameText},
        {R"({"kind":"uavDirectControl","target":{"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0},
             "yaw":{"mode":"keep","valueRad":0},"leaseMs":500})", "", kFrameText},
        {R"({"kind":"uavDirectControl","target":{"kind":"trajectorySetpoint","xM":0,"yM":0,"zM":0,"vxMps":0,"vyMps":0,
             "vzMps":0,"axMps2":0,"ayMps2":0,"azMps2":0},"yaw":{"mode":"keep","valueRad":0},"leaseMs":500})", "", kFrameText},
        {R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3,"yawRad":0})", " \t", kFrameText},
        {R"({"kind":"ugvMovePoint","target":{"kind":"local","xM":1,"yM":2},"yaw":{"mode":"keep","valueRad":0}})", "",
         kFrameText},
        {R"({"kind":"ugvNavGoal","xM":1,"yM":2,"yawRad":0})", "", kFrameText},
        {R"({"kind":"cancelUavAction","actionKind":"takeoff","correlationId":0})", kFrame,
         "cancel requires the root Action ID"},
        {R"({"kind":"cancelUavAction","actionKind":"navGoal"})", kFrame, "cancel requires the root Action ID"},
        {R"({"kind":"cancelUavAction","actionKind":"navGoal","correlationId":3})", kFrame,
         "nav goal cannot be cancelled after publication"},
        {R"({"kind":"cancelUgvAction","actionKind":"movePoint"})", kFrame, "cancel requires the root Action ID"},
        {R"({"kind":"cancelGimbalRate"})", kFrame, "cancel requires the root Action ID"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(action_payload_with_frame(command(c.json), c.frame)), c.error) << c.json;
}

// These commands are built from values or altered after parsing, because JSON has no way to write
// NaN or infinity.
TEST(ActionPayload, NumbersThatAreNotFiniteFail) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // -1.0 is finite, but a height below zero gets the same text as the numbers that aren't
    // finite.
    for (double bad : {nan, inf, -inf, -1.0}) {
        EXPECT_EQ(error_of(action_payload_with_frame(C{C::Takeoff{bad, 1.0}}, kFrame)),
                  "invalid takeoff goal: takeoff goal is invalid");
    }
    // Zero height and zero speed are accepted. Negative zero compares equal to zero, so it must
    // pass as well.
    for (double fine : {0.0, -0.0}) EXPECT_EQ(error_of(action_payload_with_frame(C{C::Takeoff{fine, fine}}, kFrame)), "");
    C nav{C::UavNavGoal{1, 2, nan, 0, {}}};
    EXPECT_EQ(error_of(action_payload_with_frame(nav, kFrame)), "invalid UAV navigation goal: UAV navigation goal is invalid");
    C ugv{C::UgvNavGoal{1, inf, 0, {}}};
    EXPECT_EQ(error_of(action_payload_with_frame(ugv, kFrame)), "invalid UGV navigation goal: UGV navigation goal is invalid");
    // Infinite degrees are still infinite after the conversion to radians, so they are refused;
    // the empty frame plays no part for a gimbal goal.
    C gimbal{C::GimbalAngle{inf, 0}};
    EXPECT_EQ(error_of(action_payload_with_frame(gimbal, "")), "invalid gimbal angle goal: gimbal angle goal is invalid");
    // Parsed with a valid yaw first, then overwritten in place. std::get throws if the command
    // holds another kind, so the JSON must really give a move point.
    C point = command(R"({"kind":"ugvMovePoint","target":{"kind":"body","xM":1,"yM":2},"yaw":{"mode":"keep","valueRad":0}})");
    std::get<C::UgvMovePoint>(point.value).yaw.value_rad = nan;
    EXPECT_EQ(error_of(action_payload_with_frame(point, "")), "invalid UGV move point goal: UGV move point goal is invalid")
        << "the yaw counts in keep mode too";
}

// The doubles are compared exactly: 90 degrees times the factor must give 1.5707963267948966 after
// encoding and decoding. A factor with fewer digits, or a float on the way, would fail here.
TEST(ActionPayload, GimbalAngleIsSentInRadians) {
    const ActionOr built = action_payload_with_frame(command(R"({"kind":"gimbalAngle","yawDeg":90,"pitchDeg":45})"), "");
    const auto goal = decoded<vendor::GimbalAngleGoal>(envelope(built));
    EXPECT_EQ(goal.yaw_rad(), 1.5707963267948966);
    EXPECT_EQ(goal.pitch_rad(), 0.7853981633974483);
    EXPECT_EQ(envelope(built).type_ref.minor, 4);
}

// A world position must come with lease 0 and a world velocity with a lease above it: 500 fails
// the first and passes the second, while 0 does the opposite.
TEST(ActionPayload, DirectControlTiesTheLeaseToTheTargetKind) {
    // Puts a target and a lease into otherwise equal JSON with the yaw in keep mode, so cases
    // differ only in those two. The joined string lives until command returns, which keeps its
    // c_str valid for the parse.
    auto direct = [](const char* target, std::uint32_t lease_ms) {
        return command((std::string(R"({"kind":"uavDirectControl","target":)") + target +
                        R"(,"yaw":{"mode":"keep","valueRad":0},"leaseMs":)" + std::to_string(lease_ms) + "}")
                           .c_str());
    };
    const char* world_position = R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})";
    const char* world_velocity = R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0})";
    // rfind with position 0 asks whether the text starts with the prefix. The reason that follows
    // comes from the validation and is left open.
    EXPECT_EQ(error_of(action_payload_with_frame(direct(world_position, 500), kFrame)).rfind("invalid direct control goal: ", 0),
              0u);
    EXPECT_EQ(error_of(action_payload_with_frame(direct(world_position, 0), kFrame)), "");
    EXPECT_EQ(error_of(action_payload_with_frame(direct(world_velocity, 0), kFrame)).rfind("invalid direct control goal: ", 0),
              0u);
    // The reply is a temporary that lasts to the end of this statement, long enough for decoded to
    // copy the message out of it.
    const auto velocity = decoded<vendor::UavDirectControlGoal>(envelope(action_payload_with_frame(direct(world_velocity, 500), kFrame)));
    EXPECT_FALSE(velocity.world_velocity().has_height_lock()) << "no height given, no lock sent";
    EXPECT_EQ(velocity.world_velocity().frame_id(), kFrame);
    EXPECT_EQ(velocity.lease_ms(), 500u);
    EXPECT_EQ(velocity.controller(), vendor::UAV_CONTROLLER_DEFAULT);
    // Lease 0 fits a body position as it does a world position, and the empty frame isn't refused
    // because the target names none.
    const auto body = decoded<vendor::UavDirectControlGoal>(envelope(action_payload_with_frame(
        direct(R"({"kind":"bodyPosition","xM":1,"yM":2,"fixedHeightM":3})", 0), "")));
    EXPECT_TRUE(body.has_body_position()) << "body targets need no frame";
    // The frame rule only asks whether there is something besides white space; it doesn't trim, so
    // " odom " keeps both its spaces. A fixed height of 4 on a world velocity turns into the
    // height lock.
    const auto locked = decoded<vendor::UavDirectControlGoal>(envelope(action_payload_with_frame(
        direct(R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0,"fixedHeightM":4})", 500), " odom ")));
    EXPECT_EQ(locked.world_velocity().height_lock().height_m(), 4.0);
    EXPECT_EQ(locked.world_velocity().frame_id(), " odom ") << "a frame with other characters is sent as it stands";
}

// The frame passed in is empty and the goal still succeeds, since a body target is given relative
// to the vehicle. The command has only x and y, so z must read 0.0 in the message.
TEST(ActionPayload, UgvBodyMovePointHasNoFrameAndLiesOnTheGround) {
    const ActionOr built = action_payload_with_frame(
        command(R"({"kind":"ugvMovePoint","target":{"kind":"body","xM":1,"yM":2},"yaw":{"mode":"set","valueRad":0.5}})"), "");
    const auto goal = decoded<vendor::UgvMovePointGoal>(envelope(built));
    EXPECT_EQ(goal.frame(), vendor::UGV_MOVE_BODY);
    EXPECT_EQ(goal.local_frame_id(), "");
    EXPECT_EQ(goal.point_m().z(), 0.0);
    EXPECT_EQ(goal.yaw_mode(), vendor::UGV_YAW_SET);
    EXPECT_EQ(goal.desired_yaw_rad(), 0.5);
}

// Checks both sides of the rule: kinds that go out without localization, and kinds that are
// blocked until it is ready.
TEST(ActionPayload, LocalizationIsRequiredOnlyForMovement) {
    // Land is in this list although the vehicle moves while landing: ending a flight must stay
    // possible when localization is lost.
    for (const char* json : {R"({"kind":"land","landMaxVelocityMps":0})", R"({"kind":"hover"})",
                             R"({"kind":"emergencyKill","confirmed":true})", R"({"kind":"ugvHold"})",
                             R"({"kind":"gimbalCenter"})", R"({"kind":"cancelGimbalRate","correlationId":1})"}) {
        EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(validate_localization_context(command(json), false)))
            << json;
    }
    // The two return home commands carry no coordinates and have an empty payload, yet they are
    // blocked. What counts is whether the command starts a movement, not whether it needs a frame.
    for (const char* json : {R"({"kind":"takeoff","takeoffRelativeHeightM":1,"takeoffMaxVelocityMps":1})",
                             R"({"kind":"uavReturnHome"})", R"({"kind":"ugvReturnHome"})"}) {
        const auto r = validate_localization_context(command(json), false);
        // An ASSERT rather than an EXPECT, because std::get on the next line would throw if the
        // reply were no error.
        ASSERT_TRUE(std::holds_alternative<model::ReplyError>(r)) << json;
        EXPECT_EQ(std::get<model::ReplyError>(r).text, "trusted local localization is unavailable; movement is blocked");
        EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(validate_localization_context(command(json), true)));
    }
    // Fixes the length of the text in bytes as well, so a changed character count shows up here
    // too.
    EXPECT_EQ(kFrameText.size(), 94u);
}

}  // namespace
}  // namespace tessnet_monitor::actions
