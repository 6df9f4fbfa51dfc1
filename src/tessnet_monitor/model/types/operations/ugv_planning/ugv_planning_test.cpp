// UGV waypoints, the mission and planning-cancel requests on every path, the waypoint
// inside the mission command, and the written current waypoint.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_waypoints.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using namespace ugv_planning;
using vantor::record::BodyFault;
using vantor::record::from_body;
using vantor::record::from_command;
using A = TessnetUgvWaypointArrivalAction;
using Mission = TessnetUgvWaypointMissionRequest;
using Cancel = TessnetCancelUgvPlanningRequest;

// Both arguments are raw JSON. The waypoints are the array's elements, separated by commas, and an
// empty text gives an empty route; the completion must bring its own quotes if it is a string. The
// two optional keys are left out, so their absence is accepted wherever this input reads. The
// array's opening bracket is column 31, from which the columns expected below can be counted.
std::string mission(std::string_view waypoints, std::string_view completion = "\"hold\"") {
    return std::string(R"({"vehicleKey":"v","waypoints":[)") + std::string(waypoints) +
           R"(],"taskName":"t","completionAction":)" + std::string(completion) + "}";
}

// The three waypoints cover the object form with an ignored "zM", the array form in field order,
// and an enumeration written as an object with one key and a null value. The correlation id is the
// largest 64-bit unsigned value, which a detour through a double would round.
TEST(UgvWaypointMissionRequest, Reads) {
    const Mission read = read_both<Mission>(
        R"({"vehicleKey":"v","waypoints":[{"xM":10,"yM":-2.5,"yawRad":0,"holdTimeS":3,"arrivalAction":"holdSetYaw",)"
        R"("zM":7},[10,-2.5,0,3,"holdSetYaw"],[0,0,0,0,{"holdCurrentYaw":null}]],"taskName":"patrol",)"
        R"("completionAction":{"returnHomeAndHold":null},"correlationId":18446744073709551615,)"
        R"("expectedControllerFrameId":""})");
    const TessnetUgvWaypoint expected{10.0, -2.5, 0.0, 3.0, A::hold_set_yaw};
    // A wrong size must end the test here, since the lines below index up to element 2.
    ASSERT_EQ(read.waypoints.size(), 3u);
    EXPECT_EQ(read.waypoints[0], expected);
    EXPECT_EQ(read.waypoints[1], expected);
    EXPECT_EQ(read.waypoints[2].arrival_action, A::hold_current_yaw);
    EXPECT_EQ(read.task_name, "patrol");
    EXPECT_EQ(read.completion_action, TessnetUgvMissionCompletionAction::return_home_and_hold);
    EXPECT_EQ(read.correlation_id, 18446744073709551615u);
    // An empty text is a present value and stays distinct from an absent frame id, because an
    // empty optional would not equal "".
    EXPECT_EQ(read.expected_controller_frame_id, "");
    // An empty route is read; the goal check refuses it.
    EXPECT_EQ(
        read_both<Mission>(R"(["v",[],"t","hold",null,null])"),
        (Mission{
            "v", {}, "t", TessnetUgvMissionCompletionAction::hold, std::nullopt, std::nullopt}));
}

// Most rows give one message for both the value and the body path. Missing fields are reported in
// the order of the record's description: an object with only "waypoints" lacks several keys but
// names vehicleKey. A negative id is an invalid value, while 1.5 is an invalid type. The array
// form must hold all six elements, so even an absent optional needs its null there.
TEST(UgvWaypointMissionRequest, FaultsOfTheValueAndBodyPaths) {
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {R"({"waypoints":[]})", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"v","completionAction":"hold"})", "missing field `waypoints`"},
        {R"({"vehicleKey":"v","waypoints":[]})", "missing field `taskName`"},
        {R"({"vehicleKey":"v","waypoints":null,"taskName":"t"})",
         "invalid type: null, expected a sequence"},
        {R"({"vehicleKey":"v","waypoints":{},"taskName":"t"})",
         "invalid type: map, expected a sequence"},
        {mission(R"({"xM":1,"yM":2,"yawRad":0,"holdTimeS":0})"), "missing field `arrivalAction`"},
        {mission(R"({"xM":1,"yawRad":0,"holdTimeS":0})"), "missing field `yM`"},
        {mission("3"), "invalid type: integer `3`, expected struct TessnetUgvWaypoint"},
        {mission(R"([1,2,0,0])"),
         "invalid length 4, expected struct TessnetUgvWaypoint with 5 elements"},
        {mission(R"([1,2,0,0,"HoldSetYaw"])"),
         "unknown variant `HoldSetYaw`, expected one of `next`, `holdCurrentYaw`, `holdSetYaw`"},
        {mission(R"([1,2,0,0,{"next":{}}])"), "invalid type: map, expected unit"},
        {mission("", R"("returnHome")"),
         "unknown variant `returnHome`, expected `hold` or `returnHomeAndHold`"},
        {mission("", R"({"hold":false})"), "invalid type: boolean `false`, expected unit"},
        {R"({"vehicleKey":"v","waypoints":[],"taskName":"t","completionAction":"hold","correlationId":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"vehicleKey":"v","waypoints":[],"taskName":"t","completionAction":"hold","correlationId":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"(["v",[],"t","hold",null])",
         "invalid length 5, expected struct TessnetUgvWaypointMissionRequest with 6 elements"},
        {"null", "invalid type: null, expected struct TessnetUgvWaypointMissionRequest"},
    };
    // These rows hold only faults whose wording the two paths share; the ones that differ are
    // checked one by one after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<Mission>(c.input), c.message) << c.input;
        EXPECT_EQ(body_message<Mission>(c.input), c.message) << c.input;
    }
    // An enumeration of the wrong kind is a syntax fault in a body.
    const std::string two_keys = mission(R"([1,2,0,0,{"next":null,"holdSetYaw":null}])");
    // An enumeration in object form must have exactly one key. The value path says so, while the
    // body path stops with a general syntax message.
    EXPECT_EQ(value_fault<Mission>(two_keys), "invalid value: map, expected map with a single key");
    EXPECT_EQ(body_message<Mission>(two_keys), "expected value");
    EXPECT_EQ(value_fault<Mission>(mission("", "1")),
              "invalid type: integer `1`, expected string or map");
    // The fault's class is checked as well as its text, because a number in place of the
    // enumeration counts as a syntax fault here and not as a data fault. Column 68 is the digit 1,
    // straight after the colon that follows "completionAction".
    auto body = from_body<Mission>(mission("", "1"));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().fault, BodyFault::syntax);
    EXPECT_EQ(body.error().text(), "completionAction: expected value at line 1 column 68");
    // An over-long waypoint array: each path has its own text.
    EXPECT_EQ(value_fault<Mission>(mission(R"([1,2,0,0,"next",5])")),
              "invalid length 6, expected fewer elements in array");
    // Six elements where five belong: the value path counts them, the body path only finds text
    // left over after the fifth, and the command below names the five it wanted.
    EXPECT_EQ(body_message<Mission>(mission(R"([1,2,0,0,"next",5])")), "trailing characters");
    EXPECT_EQ(
        value_fault<TessnetMonitorCommand>(
            R"({"kind":"ugvWaypointMission","waypoints":[[1,2,0,0,"next",5]],"taskName":"t","completionAction":"hold"})"),
        "invalid length 6, expected 5 elements in sequence");
}

// A path counts waypoints from 0, so the second one is waypoints[1]. The first waypoint fills
// columns 32 to 47, the second starts at 49, and the closing quote of "a" is column 57. For the
// repeated key the path stops at the waypoint, and column 82 is the end of the second "holdTimeS".
TEST(UgvWaypointMissionRequest, BodyFaultsNameTheWaypoint) {
    EXPECT_EQ(
        body_fault<Mission>(mission(
            R"([1,2,0,0,"next"],{"xM":"a","yM":2,"yawRad":0,"holdTimeS":0,"arrivalAction":"next"})")),
        "waypoints[1].xM: invalid type: string \"a\", expected f64 at line 1 column 57");
    EXPECT_EQ(
        body_fault<Mission>(mission(
            R"({"xM":1,"yM":2,"yawRad":0,"holdTimeS":0,"holdTimeS":1,"arrivalAction":"next"})")),
        "waypoints[0]: duplicate field `holdTimeS` at line 1 column 82");
}

// The command takes an empty object where a unit is due, so {"holdCurrentYaw":{}} reads there. The
// same waypoint inside the request argument is refused, since only null stands for the unit.
TEST(UgvWaypointArrivalAction, EmptyObjectUnitOnlyInsideTheCommand) {
    const char* waypoint = R"([1,2,0,0,{"holdCurrentYaw":{}}])";
    EXPECT_EQ(read_command<TessnetMonitorCommand::UgvWaypointMission>(
                  std::string(R"({"kind":"ugvWaypointMission","waypoints":[)") + waypoint +
                  R"(],"taskName":"t","completionAction":"hold"})")
                  .waypoints.at(0)
                  .arrival_action,
              A::hold_current_yaw);
    // The mission is wrapped under "request", the argument's name, and both that name and the
    // command's name come back in the error text.
    auto argument =
        from_command<Mission>("ugv_waypoint_mission", "request",
                              parsed(std::string(R"({"request":)") + mission(waypoint) + "}"));
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error().text,
              "invalid args `request` for command `ugv_waypoint_mission`: invalid type: map, "
              "expected unit");
}

// names_action needs both a kind and an id other than 0. A kind with 42 names an action; the same
// kind with 0 or with no id does not, and neither does 42 without a kind. Absent and null keys
// read alike, while an id of 0 is kept as 0 and not turned into an empty optional.
TEST(CancelUgvPlanningRequest, ReadsAndTellsWhetherItNamesAnAction) {
    const struct {
        const char* input;
        Cancel expected;
        bool names_action;
    } cases[] = {
        {R"({"vehicleKey":"v"})", {"v", std::nullopt, std::nullopt}, false},
        {R"({"vehicleKey":"v","actionKind":null,"correlationId":null})",
         {"v", std::nullopt, std::nullopt},
         false},
        {R"({"vehicleKey":"v","actionKind":"waypointMission","correlationId":0})",
         {"v", TessnetUgvPlanningActionKind::waypoint_mission, 0},
         false},
        {R"({"vehicleKey":"v","actionKind":"waypointMission","correlationId":42})",
         {"v", TessnetUgvPlanningActionKind::waypoint_mission, 42},
         true},
        {R"({"vehicleKey":"v","correlationId":42})", {"v", std::nullopt, 42}, false},
        {R"(["v",{"returnHome":null},18446744073709551615])",
         {"v", TessnetUgvPlanningActionKind::return_home, 18446744073709551615u},
         true},
        {R"(["v","navGoal",null])",
         {"v", TessnetUgvPlanningActionKind::nav_goal, std::nullopt},
         false},
    };
    // Comparing the whole request first shows whether a wrong names_action comes from the reading
    // or from the rule itself.
    for (const auto& c : cases) {
        const Cancel read = read_both<Cancel>(c.input);
        EXPECT_EQ(read, c.expected) << c.input;
        EXPECT_EQ(read.names_action(), c.names_action) << c.input;
    }
    // The accepted kinds are a closed list, so "movePoint" is refused even though a command for it
    // exists. The vehicle key is the one key that must be present, yet the array form still needs
    // all three elements.
    const struct {
        const char* input;
        const char* message;
    } faults[] = {
        {R"({"vehicleKey":"v","actionKind":"movePoint"})",
         "unknown variant `movePoint`, expected one of `navGoal`, `waypointMission`, `returnHome`"},
        {R"({"vehicleKey":"v","correlationId":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"vehicleKey":"v","correlationId":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"actionKind":"navGoal"})", "missing field `vehicleKey`"},
        {R"(["v","navGoal"])",
         "invalid length 2, expected struct TessnetCancelUgvPlanningRequest with 3 elements"},
        {"\"v\"", "invalid type: string \"v\", expected struct TessnetCancelUgvPlanningRequest"},
    };
    for (const auto& f : faults) {
        EXPECT_EQ(value_fault<Cancel>(f.input), f.message) << f.input;
        EXPECT_EQ(body_message<Cancel>(f.input), f.message) << f.input;
    }
}

// The planning-state snapshot holds the current waypoint as an optional member.
struct CurrentWaypointHolder {
    // An empty optional is written as an explicit null; the key is not dropped.
    std::optional<TessnetUgvWaypoint> current_waypoint;
};

// It stands in the holder's own namespace, where argument-dependent lookup through type_tag can
// find it.
constexpr auto describe(vantor::record::type_tag<CurrentWaypointHolder>) {
    return vantor::record::record<CurrentWaypointHolder>(
        "CurrentWaypointHolder",
        vantor::record::field("currentWaypoint", &CurrentWaypointHolder::current_waypoint));
}

// The input lists the keys backwards, yet they are written in the order of the waypoint's
// description. Whole numbers gain a decimal part, so 10 comes back as 10.0.
TEST(UgvWaypoint, WritesAllFiveKeysInOrder) {
    // A "zM" read beside the waypoint is not kept, so it is not written back.
    const auto read = read_both<Mission>(mission(
        R"({"zM":4,"arrivalAction":"holdSetYaw","holdTimeS":3,"yawRad":0,"yM":-2.5,"xM":10})"));
    ASSERT_EQ(read.waypoints.size(), 1u);
    expect_written(
        read.waypoints[0],
        R"({"xM":10.0,"yM":-2.5,"yawRad":0.0,"holdTimeS":3.0,"arrivalAction":"holdSetYaw"})");
    // Neither yaw nor hold time is left out when it is 0, and the default arrival action is
    // written as well.
    expect_written(TessnetUgvWaypoint{0.5, 1, 3.25, 0, A::next},
                   R"({"xM":0.5,"yM":1.0,"yawRad":3.25,"holdTimeS":0.0,"arrivalAction":"next"})");
    expect_written(CurrentWaypointHolder{}, R"({"currentWaypoint":null})");
    expect_written(CurrentWaypointHolder{TessnetUgvWaypoint{1, 2, 0, 0, A::hold_current_yaw}},
                   R"({"currentWaypoint":{"xM":1.0,"yM":2.0,"yawRad":0.0,"holdTimeS":0.0,)"
                   R"("arrivalAction":"holdCurrentYaw"}})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
