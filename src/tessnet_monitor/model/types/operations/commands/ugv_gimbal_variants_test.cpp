// The UGV and gimbal variants of the vehicle command.
#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;
using ugv_planning::TessnetUgvMissionCompletionAction;
using ugv_planning::TessnetUgvPlanningActionKind;
using ugv_planning::TessnetUgvWaypoint;
using ugv_planning::TessnetUgvWaypointArrivalAction;

// The two written forms are an object with the tag under "kind" and an array with the tag first
// and the members after it in declared order. Both must give equal structs, and the forms may be
// mixed at each nested level.
TEST(UgvGimbalCommand, ReadsEveryVariant) {
    // Keys the variant does not have are skipped, even "zoom", which is a member of another
    // variant.
    EXPECT_EQ(read_command<C::UgvHold>(R"({"kind":"ugvHold","vehicleKey":"v","zoom":1})"),
              C::UgvHold{});
    // With no members the array form is the tag alone; one more element is a fault, even null.
    EXPECT_EQ(read_command<C::UgvHold>(R"(["ugvHold"])"), C::UgvHold{});
    EXPECT_EQ(read_command<C::UgvReturnHome>(R"({"kind":"ugvReturnHome"})"), C::UgvReturnHome{});
    EXPECT_EQ(read_command<C::GimbalCenter>(R"(["gimbalCenter"])"), C::GimbalCenter{});

    // The integer 2 is read into a floating member as 2.0. The last member has no key here and
    // stays empty, which the object form permits; the array form needs an element in its place.
    EXPECT_EQ(
        read_command<C::UgvMovePoint>(
            R"({"kind":"ugvMovePoint","target":{"kind":"local","xM":2,"yM":-1.5},"yaw":{"mode":"set","valueRad":1}})"),
        (C::UgvMovePoint{
            {TessnetUgvMovePointTarget::Local{2.0, -1.5}}, {TessnetUgvYawMode::set, 1.0}, {}}));
    // Inside the command a target's tag may give its variant's position.
    EXPECT_EQ(
        read_command<C::UgvMovePoint>(R"(["ugvMovePoint",{"kind":1,"xM":1,"yM":2},["keep",0],""])"),
        (C::UgvMovePoint{
            {TessnetUgvMovePointTarget::Body{1.0, 2.0}}, {TessnetUgvYawMode::keep, 0.0}, ""}));
    // Both integers are the largest of their types, 2^32-1 and 2^64-1, and must arrive exactly.
    // Passing the second through a double would round it to 2^64. The target is an array inside an
    // object, so the outer form does not bind the inner one.
    EXPECT_EQ(read_command<C::UgvVelocity>(
                  R"({"kind":"ugvVelocity","target":["body",0.3,0,0.1],"leaseMs":4294967295,)"
                  R"("correlationId":18446744073709551615,"expectedControllerFrameId":"odom"})"),
              (C::UgvVelocity{{TessnetUgvVelocityTarget::Body{0.3, 0.0, 0.1}},
                              4294967295u,
                              18446744073709551615u,
                              "odom"}));
    // The null holds the place of the absent last member. Leaving it out gives the length fault
    // listed in Faults, since three elements then follow the tag where four are expected.
    EXPECT_EQ(read_command<C::UgvNavGoal>(R"(["ugvNavGoal",1,2,0.5,null])"),
              (C::UgvNavGoal{1.0, 2.0, 0.5, {}}));

    // An enum value may also be an object with the value's name as its single key. Its content
    // carries nothing, so {} for the arrival action and null for the completion action are both
    // taken.
    const auto mission = read_command<C::UgvWaypointMission>(
        R"({"kind":"ugvWaypointMission","waypoints":[{"xM":10,"yM":-2.5,"yawRad":0,"holdTimeS":3,)"
        R"("arrivalAction":{"holdCurrentYaw":{}}}],"taskName":"patrol","completionAction":{"returnHomeAndHold":null}})");
    // The check must stop the test on failure, because the next one indexes the first waypoint and
    // that is undefined on an empty vector.
    ASSERT_EQ(mission.waypoints.size(), 1u);
    // Members compare in the order x, y, yaw, hold time, arrival action; the integers 10, 0 and 3
    // have become doubles.
    EXPECT_EQ(mission.waypoints[0],
              (TessnetUgvWaypoint{10.0, -2.5, 0.0, 3.0,
                                  TessnetUgvWaypointArrivalAction::hold_current_yaw}));
    EXPECT_EQ(mission.completion_action, TessnetUgvMissionCompletionAction::return_home_and_hold);
    // An empty route is read; the goal check refuses it.
    EXPECT_TRUE(
        read_command<C::UgvWaypointMission>(
            R"({"kind":"ugvWaypointMission","waypoints":[],"taskName":"t","completionAction":"hold"})")
            .waypoints.empty());

    // This cancel takes only the action kinds movePoint and velocity. The planning cancel below
    // has its own enum, so a name from one is refused by the other, as Faults shows with navGoal
    // and movePoint.
    EXPECT_EQ(read_command<C::CancelUgvAction>(
                  R"({"kind":"cancelUgvAction","actionKind":"velocity","correlationId":4})"),
              (C::CancelUgvAction{TessnetUgvActionKind::velocity, 4}));
    // The array form gives the kind by name and null for the absent last member.
    EXPECT_EQ(read_command<C::CancelUgvPlanning>(R"(["cancelUgvPlanning","waypointMission",null])"),
              (C::CancelUgvPlanning{TessnetUgvPlanningActionKind::waypoint_mission, {}}));
    // Yaw comes before pitch in the struct, so swapped members would show up as -30.5 and 90.
    EXPECT_EQ(
        read_command<C::GimbalAngle>(R"({"kind":"gimbalAngle","yawDeg":90,"pitchDeg":-30.5})"),
        (C::GimbalAngle{90.0, -30.5}));
    // Out of what the gimbal accepts, but read: the goal check refuses it.
    EXPECT_EQ(read_command<C::GimbalRate>(
                  R"({"kind":"gimbalRate","yawControl":150,"pitchControl":-2147483648})"),
              (C::GimbalRate{150, -2147483648, {}}));
    // The tag may come after the members, so the reader cannot count on knowing the variant when
    // it meets "zoom".
    EXPECT_EQ(read_command<C::GimbalZoomAbsolute>(R"({"zoom":40,"kind":"gimbalZoomAbsolute"})"),
              C::GimbalZoomAbsolute{40.0});
    // A missing key and, in the array form below, an explicit null both leave the only member
    // empty.
    EXPECT_EQ(read_command<C::CancelGimbalRate>(R"({"kind":"cancelGimbalRate"})"),
              C::CancelGimbalRate{});
    EXPECT_EQ(read_command<C::CancelGimbalRate>(R"(["cancelGimbalRate",null])"),
              C::CancelGimbalRate{});
}

// A missing member is reported by the first one absent in declared order, so an empty ugvNavGoal
// names xM. Integers out of range are an invalid value, while any number with a fraction part is
// an invalid type, even 500.0. Array lengths leave out the tag: ["ugvNavGoal",1,2,0.5] has length
// 3. Too few elements name the struct variant in the message, too many name only the expected
// count.
TEST(UgvGimbalCommand, Faults) {
    // Names are matched by case: "ZOOM" counts as an unknown key and is skipped, which leaves zoom
    // missing, and "Keep" is an unknown variant.
    const struct {
        // The command by itself, without the vehicle key around it.
        const char* input;
        // The whole text is compared, so a change of wording or of the declared order of enum
        // values breaks these rows.
        const char* message;
    } cases[] = {
        {R"({"kind":"gimbalRate","yawControl":10})", "missing field `pitchControl`"},
        {R"({"kind":"ugvNavGoal"})", "missing field `xM`"},
        {R"({"kind":"gimbalZoomAbsolute","ZOOM":2})", "missing field `zoom`"},
        {R"({"kind":"ugvMovePoint","yaw":["keep",0]})", "missing field `target`"},
        {R"({"kind":"ugvVelocity","target":["local",0,0,0]})", "missing field `leaseMs`"},
        {R"({"kind":"ugvWaypointMission","waypoints":[],"taskName":"t"})",
         "missing field `completionAction`"},
        {R"({"kind":"cancelUgvAction"})", "missing field `actionKind`"},
        {R"({"kind":"cancelUgvAction","actionKind":"navGoal"})",
         "unknown variant `navGoal`, expected `movePoint` or `velocity`"},
        {R"({"kind":"cancelUgvPlanning","actionKind":"movePoint"})",
         "unknown variant `movePoint`, expected one of `navGoal`, `waypointMission`, `returnHome`"},
        {R"({"kind":"gimbalRate","yawControl":2147483648,"pitchControl":0})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"kind":"gimbalRate","yawControl":1.5,"pitchControl":0})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"kind":"ugvVelocity","target":["local",0,0,0],"leaseMs":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"ugvVelocity","target":["local",0,0,0],"leaseMs":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"ugvVelocity","target":["local",0,0,0],"leaseMs":500.5})",
         "invalid type: floating point `500.5`, expected u32"},
        {R"({"kind":"ugvVelocity","target":["local",0,0,0],"leaseMs":500.0})",
         "invalid type: floating point `500.0`, expected u32"},
        {R"({"kind":"cancelGimbalRate","correlationId":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"kind":"ugvMovePoint","target":{"kind":2,"xM":1,"yM":2},"yaw":["keep",0]})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"kind":"ugvMovePoint","target":["local",1,2],"yaw":{"mode":"Keep","valueRad":0}})",
         "unknown variant `Keep`, expected `keep` or `set`"},
        {R"({"kind":"ugvWaypointMission","waypoints":[[1,2,0,0,"next",5]],"taskName":"t","completionAction":"hold"})",
         "invalid length 6, expected 5 elements in sequence"},
        {R"({"kind":"ugvWaypointMission","waypoints":[],"taskName":"t","completionAction":1})",
         "invalid type: integer `1`, expected string or map"},
        {R"(["cancelGimbalRate"])",
         "invalid length 0, expected struct variant TessnetMonitorCommand::CancelGimbalRate with 1 "
         "element"},
        {R"(["ugvNavGoal",1,2,0.5])",
         "invalid length 3, expected struct variant TessnetMonitorCommand::UgvNavGoal with 4 "
         "elements"},
        {R"(["gimbalZoomAbsolute",2,3])", "invalid length 2, expected 1 element in sequence"},
        {R"(["ugvMovePoint",["local",1,2]])",
         "invalid length 1, expected struct variant TessnetMonitorCommand::UgvMovePoint with 3 "
         "elements"},
        {R"(["ugvVelocity",["local",0,0,0],1,null,null,1])",
         "invalid length 5, expected 4 elements in sequence"},
        {R"(["ugvWaypointMission",[],"t"])",
         "invalid length 2, expected struct variant TessnetMonitorCommand::UgvWaypointMission with "
         "5 elements"},
        {R"(["cancelUgvAction","velocity",1,2])",
         "invalid length 3, expected 2 elements in sequence"},
        {R"(["cancelUgvPlanning"])",
         "invalid length 0, expected struct variant TessnetMonitorCommand::CancelUgvPlanning with "
         "2 elements"},
        {R"(["gimbalAngle",1])",
         "invalid length 1, expected struct variant TessnetMonitorCommand::GimbalAngle with 2 "
         "elements"},
        {R"(["gimbalRate",1,2,null,4])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["ugvHold",null])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["ugvReturnHome",1,2])", "invalid length 2, expected 0 elements in sequence"},
        {R"(["gimbalCenter",{}])", "invalid length 1, expected 0 elements in sequence"},
    };
    // A row that fails does not end the loop, and the input printed with it tells which row it
    // was.
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<C>(c.input), c.message) << c.input;
        // The second path must give the same text, here without a line and column, so one expected
        // message serves both.
        EXPECT_EQ(body_message<C>(c.input), c.message) << c.input;
    }
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
