// The vehicle command's envelope and its UAV flight variants on the three reading paths.
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;
using vantor::record::BodyFault;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::from_value;

// The fault texts over IPC quote this name, and the tests spell it out in their expected strings,
// so both have to change together.
constexpr const char* send_command = "tessnet_monitor_send_command";

// Follows the order in which describe() joins the alternatives. A variant added or moved there has
// to be added or moved here.
constexpr const char* all_kinds =
    "`takeoff`, `land`, `hover`, `emergencyKill`, `uavDirectControl`, `uavWaypointMission`, "
    "`uavNavGoal`, "
    "`ugvMovePoint`, `ugvVelocity`, `ugvHold`, `ugvNavGoal`, `ugvWaypointMission`, "
    "`ugvReturnHome`, "
    "`uavReturnHome`, `cancelUavAction`, `cancelUgvAction`, `cancelUgvPlanning`, `gimbalAngle`, "
    "`gimbalRate`, "
    "`gimbalCenter`, `gimbalZoomAbsolute`, `cancelGimbalRate`";

// Reads a command as the desktop command's argument and returns the fault text. The argument sits
// beside a vehicle key, as in a real call, and the reader is told to take just the "command" key.
std::string argument_text(std::string_view command) {
    auto read = from_command<C>(
        send_command, "command",
        parsed(std::string(R"({"vehicleKey":"v","command":)") + std::string(command) + "}"));
    // Returning a word on success lets a comparison with a fault text fail readably, without
    // asking a successful result for its error.
    return read ? "accepted" : read.error().text;
}

TEST(MonitorCommand, UnknownKindListsEveryVariantInOrder) {
    EXPECT_EQ(argument_text(R"({"kind":"fly"})"),
              std::string("invalid args `command` for command `tessnet_monitor_send_command`: "
                          "unknown variant `fly`, expected one of ") +
                  all_kinds);
    // Kinds compare case-sensitively.
    EXPECT_EQ(value_fault<C>(R"({"kind":"Land","landMaxVelocityMps":1})"),
              std::string("unknown variant `Land`, expected one of ") + all_kinds);
    // In a body the fault gains the path and a position. The text before the tag's value is 36
    // characters long and "fly" with its quotes takes 5 more, which gives column 41.
    EXPECT_EQ(body_fault<VehicleCommandRequest>(R"({"vehicleKey":"v","command":{"kind":"fly"}})"),
              std::string("command.kind: unknown variant `fly`, expected one of ") + all_kinds +
                  " at line 1 column 41");
}

TEST(MonitorCommand, ReadsTheUavFlightVariants) {
    EXPECT_EQ(read_command<C::Hover>(R"({"kind":"hover"})"), C::Hover{});
    // A key that belongs to another variant is ignored and is not a fault.
    EXPECT_EQ(read_command<C::Hover>(R"({"kind":"hover","takeoffRelativeHeightM":5})"), C::Hover{});
    EXPECT_EQ(read_command<C::UavReturnHome>(R"(["uavReturnHome"])"), C::UavReturnHome{});
    // The tag comes last here, so the reader has to keep the fields until it knows which variant
    // they belong to.
    EXPECT_EQ(read_command<C::Takeoff>(
                  R"({"takeoffRelativeHeightM":10,"takeoffMaxVelocityMps":2,"kind":"takeoff"})"),
              (C::Takeoff{10.0, 2.0}));
    // The array form puts the tag first and then the fields in described order. Whole numbers are
    // accepted for doubles.
    EXPECT_EQ(read_command<C::Takeoff>(R"(["takeoff",10,2])"), (C::Takeoff{10.0, 2.0}));
    EXPECT_EQ(read_command<C::Land>(R"({"landMaxVelocityMps":0.5,"kind":"land"})"), C::Land{0.5});
    // An unconfirmed kill is a valid command to read; refusing it is not the reader's task.
    EXPECT_EQ(read_command<C::EmergencyKill>(R"({"kind":"emergencyKill","confirmed":false})"),
              C::EmergencyKill{false});
    // The closing null is needed: without it the array has four of its five elements and is
    // refused, as the fault cases below show.
    EXPECT_EQ(read_command<C::UavNavGoal>(R"(["uavNavGoal",1.0,2.0,3.0,0.0,null])"),
              (C::UavNavGoal{1.0, 2.0, 3.0, 0.0, std::nullopt}));
    EXPECT_EQ(
        read_command<C::UavNavGoal>(
            R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3,"yawRad":0.5,"expectedControllerFrameId":"map"})"),
        (C::UavNavGoal{1.0, 2.0, 3.0, 0.5, "map"}));
    EXPECT_EQ(read_command<C::CancelUavAction>(
                  R"({"kind":"cancelUavAction","actionKind":"takeoff","correlationId":7})"),
              (C::CancelUavAction{TessnetUavActionKind::takeoff, 7}));

    // Left without its closing brace, so that the loop below can add optional keys before closing
    // it.
    const std::string control =
        R"({"kind":"uavDirectControl","target":{"kind":"worldPosition","xM":1,"yM":2,"zM":3},)"
        R"("yaw":{"mode":"angle","valueRad":1.57},"leaseMs":500)";
    const C::UavDirectControl expected{{TessnetUavDirectTarget::WorldPosition{1.0, 2.0, 3.0}},
                                       {TessnetUavYawMode::angle, 1.57},
                                       500,
                                       std::nullopt,
                                       std::nullopt};
    // Both optional keys absent, one of them null, and both null must give the same command.
    for (const char* tail : {"", R"(,"correlationId":null)",
                             R"(,"correlationId":null,"expectedControllerFrameId":null)"}) {
        const std::string text = control + tail + "}";
        EXPECT_EQ(read_command<C::UavDirectControl>(text), expected) << text;
    }

    // Mixes the two waypoint forms in one list, an object and an array, to show that the form is
    // chosen for each element. The correlation id is 2^64 - 1, which a double could not hold
    // exactly.
    const auto mission = read_command<C::UavWaypointMission>(
        R"({"kind":"uavWaypointMission","taskName":"survey","completionAction":"returnHomeAndLand",)"
        R"("waypoints":[{"xM":10,"yM":-2.5,"zM":3,"yawRad":0,"holdTimeS":0,"arrivalAction":"next"},)"
        R"([10,-2.5,3,0,0,"holdSetYaw"]],"correlationId":18446744073709551615})");
    ASSERT_EQ(mission.waypoints.size(), 2u);
    EXPECT_EQ(mission.waypoints[0], (TessnetUavWaypoint{10.0, -2.5, 3.0, 0.0, 0.0,
                                                        TessnetUavWaypointArrivalAction::next}));
    EXPECT_EQ(mission.waypoints[1].arrival_action, TessnetUavWaypointArrivalAction::hold_set_yaw);
    EXPECT_EQ(mission.task_name, "survey");
    EXPECT_EQ(mission.completion_action, TessnetUavMissionCompletionAction::return_home_and_land);
    EXPECT_EQ(mission.correlation_id, 18446744073709551615u);
    EXPECT_EQ(mission.expected_controller_frame_id, std::nullopt);
}

// Faults that read the same on the value path, the body path (without position) and, wrapped,
// over IPC.
TEST(MonitorCommand, FaultsOnEveryPath) {
    // Missing fields are reported in described order, and a value of the wrong type is reported
    // before a later missing field: null waypoints win over the absent completion action. Array
    // lengths leave out the tag, so ["takeoff",1] has length 1. Too few elements name the struct
    // variant and its size, while too many give the expected count in a sequence. The arrays
    // [0,1,2,3] and ["keep",0] are valid targets and yaws that keep the cases short.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"takeoffRelativeHeightM":10})", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"({"kind":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {"5", "invalid type: integer `5`, expected internally tagged enum TessnetMonitorCommand"},
        {"null", "invalid type: null, expected internally tagged enum TessnetMonitorCommand"},
        {R"({"kind":"takeoff"})", "missing field `takeoffRelativeHeightM`"},
        {R"({"kind":"takeoff","takeoffRelativeHeightM":10})",
         "missing field `takeoffMaxVelocityMps`"},
        {R"({"kind":"land"})", "missing field `landMaxVelocityMps`"},
        {R"({"kind":"emergencyKill","confirmed":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3})", "missing field `yawRad`"},
        {R"({"kind":"uavNavGoal","xM":1,"yM":"2","zM":3,"yawRad":0})",
         "invalid type: string \"2\", expected f64"},
        {R"({"kind":"uavDirectControl"})", "missing field `target`"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3]})", "missing field `yaw`"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0]})",
         "missing field `leaseMs`"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0],"leaseMs":500.0})",
         "invalid type: floating point `500.0`, expected u32"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0],"leaseMs":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0],"leaseMs":1,"correlationId":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0],"leaseMs":1,"expectedControllerFrameId":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"kind":"uavWaypointMission"})", "missing field `waypoints`"},
        {R"({"kind":"uavWaypointMission","waypoints":[]})", "missing field `taskName`"},
        {R"({"kind":"uavWaypointMission","waypoints":[],"taskName":"t"})",
         "missing field `completionAction`"},
        {R"({"kind":"uavWaypointMission","waypoints":null,"taskName":"t"})",
         "invalid type: null, expected a sequence"},
        {R"({"kind":"cancelUavAction"})", "missing field `actionKind`"},
        {R"(["hover",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["uavReturnHome",{}])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["uavNavGoal",1.0,2.0,3.0,0.0])",
         "invalid length 4, expected struct variant TessnetMonitorCommand::UavNavGoal with 5 "
         "elements"},
        {R"(["uavNavGoal",1.0,2.0,3.0,0.0,null,"x"])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"(["takeoff",1])",
         "invalid length 1, expected struct variant TessnetMonitorCommand::Takeoff with 2 "
         "elements"},
        {R"(["takeoff",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["land"])",
         "invalid length 0, expected struct variant TessnetMonitorCommand::Land with 1 element"},
        {R"(["emergencyKill",true,true])", "invalid length 2, expected 1 element in sequence"},
        {R"(["uavDirectControl",[0,1,2,3],["keep",0],1])",
         "invalid length 3, expected struct variant TessnetMonitorCommand::UavDirectControl with 5 "
         "elements"},
    };
    // Each input goes through the value, body and IPC readers, which must agree on the message.
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<C>(c.input), c.message) << c.input;
        auto body = from_body<C>(c.input);
        // Ends the test if the body was accepted, since the next lines read the error.
        ASSERT_FALSE(body) << c.input;
        EXPECT_EQ(body.error().message, c.message) << c.input;
        // The inputs are well-formed JSON, so the fault must be classed as one of data.
        EXPECT_EQ(body.error().fault, BodyFault::data) << c.input;
        // Over IPC the same message follows a prefix naming the argument and the command, with no
        // position.
        EXPECT_EQ(
            argument_text(c.input),
            std::string("invalid args `command` for command `tessnet_monitor_send_command`: ") +
                c.message)
            << c.input;
    }
}

// A body adds two things to the message: the path to the faulty part and the place reached in the
// text. The path stops at the command for a variant's fields, so a missing yM inside target is
// reported under "command" and not "command.target". When the command itself is absent there is no
// path at all.
TEST(MonitorCommand, BodyFaultsCarryTheCommandPath) {
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        // A variant's fields are read after the command has been scanned: the fault lies at
        // the command, just past its closing brace.
        {R"({"vehicleKey":"v","command":{"kind":"uavDirectControl","target":{"kind":"worldPosition","xM":1,"zM":3},)"
         R"("yaw":{"mode":"keep","valueRad":0},"leaseMs":500}})",
         "command: missing field `yM` at line 1 column 152"},
        {R"({"vehicleKey":"v","command":{"lease":1,"kind":"uavDirectControl","target":[0,1,2,3],"yaw":["keep",0]}})",
         "command: missing field `leaseMs` at line 1 column 101"},
        {R"({"vehicleKey":"v","command":{"zoom":2}})",
         "command: missing field `kind` at line 1 column 38"},
        // The tag's own faults lie at the tag.
        {R"({"vehicleKey":"v","command":{"kind":7}})",
         "command.kind: invalid type: integer `7`, expected variant identifier at line 1 column "
         "37"},
        {R"({"vehicleKey":"v"})", "missing field `command` at line 1 column 18"},
        {R"({"vehicleKey":"v","command":"hover"})",
         "command: invalid type: string \"hover\", expected internally tagged enum "
         "TessnetMonitorCommand at line 1 "
         "column 35"},
    };
    // The tables hold the whole fault text, so adding or removing a single character in a body
    // moves the expected column.
    for (const auto& c : cases) EXPECT_EQ(body_fault<VehicleCommandRequest>(c.body), c.text) << c.body;
}

// The two routes differ because the body reader sees the text itself, while over IPC the JSON has
// already been parsed into a value, where one entry is left for a repeated key.
TEST(MonitorCommand, RepeatedKeysFailInABodyAndKeepTheLastOverIpc) {
    const char* command = R"({"kind":"gimbalZoomAbsolute","zoom":2,"zoom":3})";
    // Column 75 is the closing brace of the command, 28 characters of envelope plus 47 of command,
    // and not the second zoom. Repeated variant fields are found after the command has been
    // scanned.
    EXPECT_EQ(
        body_fault<VehicleCommandRequest>(std::string(R"({"vehicleKey":"v","command":)") + command + "}"),
        "command: duplicate field `zoom` at line 1 column 75");
    auto read = from_command<C>(send_command, "command",
                                parsed(std::string(R"({"command":)") + command + "}"));
    ASSERT_TRUE(read) << read.error().text;
    // The later value, 3, wins over the 2 before it.
    EXPECT_EQ(read.value().value, C{C::GimbalZoomAbsolute{3.0}}.value);
    // A repeated tag is caught at once: column 22 is the end of the second "kind" key, well before
    // the closing brace.
    EXPECT_EQ(body_fault<C>(R"({"kind":"hover","kind":"hover"})"),
              "duplicate field `kind` at line 1 column 22");
}

// An absent argument and a null one are different faults. The first is reported as a missing key
// of the desktop command.
TEST(MonitorCommand, ArgumentMustBePresent) {
    EXPECT_EQ(
        from_command<C>(send_command, "command", parsed(R"({"vehicleKey":"v"})")).error().text,
        "invalid args `command` for command `tessnet_monitor_send_command`: "
        "command tessnet_monitor_send_command missing required key command");
    // Null counts as present, so it reaches the command's own reader and gets the type fault that
    // the table above expects for null.
    EXPECT_EQ(from_command<C>(send_command, "command", parsed(R"({"command":null})")).error().text,
              "invalid args `command` for command `tessnet_monitor_send_command`: "
              "invalid type: null, expected internally tagged enum TessnetMonitorCommand");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
