// The vehicle command bodies kept as golden vectors, which also seed the command fuzz
// target: each accepted one reads as the command it shows, each refused one fails as it must.
#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;

// Builds the string from the byte range, so its length comes from the vector and not from a
// terminating zero.
std::string golden_text(std::string_view name) {
    const auto bytes = vantor::testing::golden(name);
    return std::string(bytes.begin(), bytes.end());
}

// The reader must give the same variant and values as the table, which keeps the expected command
// next to the name of its vector.
TEST(GoldenCommandBodies, AcceptedBodiesReadAsTheirCommand) {
    using ugv_planning::TessnetUgvPlanningActionKind;
    using ugv_planning::TessnetUgvWaypoint;
    using ugv_planning::TessnetUgvWaypointArrivalAction;
    // The outer braces of a command fill its one member, the variant, and the type named inside
    // picks the alternative. The move-point case expects an empty frame id where others expect
    // none: reading keeps the two apart. The UGV velocity case uses the largest lease, 2^32 - 1,
    // and the largest correlation id, 2^64 - 1, to show that neither is cut or rounded.
    const struct {
        const char* name;
        const char* vehicle_key;
        TessnetMonitorCommand command;
    } cases[] = {
        {"record.command.takeoff", "uav-1", {C::Takeoff{10.0, 2.0}}},
        {"record.command.hover_array", "uav-1", {C::Hover{}}},
        {"record.command.uav_direct_control",
         "uav-1",
         {C::UavDirectControl{{TessnetUavDirectTarget::WorldVelocity{1.5, 0.0, 0.0, 12.0}},
                              {TessnetUavYawMode::angle, 1.57},
                              500,
                              std::nullopt,
                              std::nullopt}}},
        {"record.command.uav_nav_goal_array",
         "uav-1",
         {C::UavNavGoal{1.0, 2.0, 3.0, 0.0, std::nullopt}}},
        {"record.command.uav_waypoint_mission",
         "uav-1",
         {C::UavWaypointMission{
             {{10.0, -2.5, 3.0, 0.0, 0.0, TessnetUavWaypointArrivalAction::next}},
             "survey",
             TessnetUavMissionCompletionAction::return_home_and_land,
             7,
             std::nullopt}}},
        {"record.command.ugv_move_point",
         "ugv-1",
         {C::UgvMovePoint{
             {TessnetUgvMovePointTarget::Body{1.0, 2.0}}, {TessnetUgvYawMode::set, 1.57}, ""}}},
        {"record.command.ugv_velocity",
         "ugv-1",
         {C::UgvVelocity{{TessnetUgvVelocityTarget::Local{0.3, 0.0, 1.57}},
                         4294967295u,
                         18446744073709551615u,
                         std::nullopt}}},
        {"record.command.ugv_waypoint_mission",
         "ugv-1",
         {C::UgvWaypointMission{
             {TessnetUgvWaypoint{10.0, -2.5, 0.0, 3.0,
                                 TessnetUgvWaypointArrivalAction::hold_current_yaw}},
             "patrol",
             ugv_planning::TessnetUgvMissionCompletionAction::return_home_and_hold,
             std::nullopt,
             std::nullopt}}},
        {"record.command.cancel_ugv_planning",
         "ugv-1",
         {C::CancelUgvPlanning{TessnetUgvPlanningActionKind::waypoint_mission, 42}}},
        {"record.command.gimbal_angle", "uav-1", {C::GimbalAngle{90.0, -30.5}}},
        {"record.command.cancel_gimbal_rate", "uav-1", {C::CancelGimbalRate{std::nullopt}}},
    };
    for (const auto& c : cases) {
        const VehicleCommandRequest body = read_both<VehicleCommandRequest>(golden_text(c.name));
        EXPECT_EQ(body.vehicle_key, c.vehicle_key) << c.name;
        // Variants compare their alternative before their fields, so a body read as the wrong kind
        // fails even when both kinds are empty, as with hover and UGV hold.
        EXPECT_EQ(body.command, c.command) << c.name;
    }
}

// Compares the full text, including the path to the fault and its column, so reformatting a vector
// can break a case without any change to the reader.
TEST(GoldenCommandBodies, RefusedBodiesFailWithTheirText) {
    // The target index 5 is refused because five target variants allow 0 to 4. The hover case
    // counts the elements after the tag, so one extra element is length 1.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"record.command.refused.duplicate_zoom",
         "command: duplicate field `zoom` at line 1 column 79"},
        {"record.command.refused.integer_kind",
         "command.kind: invalid type: integer `7`, expected variant identifier at line 1 column "
         "41"},
        {"record.command.refused.target_index",
         "command: invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column "
         "120"},
        {"record.command.refused.hover_element",
         "command: invalid length 1, expected 0 elements in sequence at line 1 column 43"},
    };
    // The name is printed because the compared texts do not say which vector was read.
    for (const auto& c : cases)
        EXPECT_EQ(body_fault<VehicleCommandRequest>(golden_text(c.name)), c.text) << c.name;
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
