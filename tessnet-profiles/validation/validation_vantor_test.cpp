/*
 * Checks the validators for drone and ground-vehicle goals, then the wire bytes and type
 * references of those goals and of the gimbal ones. A validator takes a goal and returns an
 * optional text: nullopt accepts the goal, a text is the exact refusal. For the larger goals a
 * helper fills in a goal, a lambda in a table row changes what the row is about, and expect_cases
 * runs the validator and compares the result. The helpers write several fields at once, so a
 * lambda has to call its helper first and alter the goal afterwards. The gimbal checks loop over
 * small local structs instead.
 */
#include "tessnet-profiles/validation/validation_vantor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
using v2::TypeRef;
using vantor::UavDirectControlGoal;

// NaN makes every ordered comparison false, so a check that merely refuses values below a minimum
// would let it through. The NaN rows catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity passes a plain lower bound, so the rows using it show that values must also be finite.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. Accepting it while refusing 0 shows that a height must be strictly
// above zero, with no larger minimum.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

using ::vantor::testing::golden;

// One table row: how to build the goal and what the validator must answer.
template <typename Goal>
struct Case {
    const char* what;
    // Receives a default-constructed goal, so a row whose lambda does nothing tests the empty
    // message.
    std::function<void(Goal&)> build;
    // nullopt means the goal must be accepted. The views used here point at string literals, so
    // they stay valid for as long as the table is read.
    std::optional<std::string_view> error;
};

// Goal cannot be deduced from the nested braces of a table, so callers name it, as in
// expect_cases<G>, while Validate is deduced from the function passed in.
template <typename Goal, typename Validate>
void expect_cases(std::initializer_list<Case<Goal>> cases, Validate validate) {
    for (const Case<Goal>& c : cases) {
        // A new goal for each row keeps fields set by one row from leaking into the next.
        Goal goal;
        c.build(goal);
        // Compares the optionals by presence and then by text. EXPECT rather than ASSERT lets the
        // remaining rows run after a mismatch, and the row's label tells which one it was.
        EXPECT_EQ(validate(goal), c.error) << c.what;
    }
}

// Callers pass the result of a mutable_ accessor, which creates the submessage. The vector
// therefore counts as present even when all its coordinates are 0.
void set_xy(org::tessnet::mobility::v1::Vector2* v, double x, double y) {
    v->set_x(x);
    v->set_y(y);
}
void set_xyz(org::tessnet::mobility::v1::Vector3* v, double x, double y, double z) {
    v->set_x(x);
    v->set_y(y);
    v->set_z(z);
}

// Going through mutable_yaw() makes the yaw message present, which the yaw rule needs. The value
// is left unset, and that is accepted.
void keep_yaw(UavDirectControlGoal& g) {
    g.mutable_yaw()->set_mode(vantor::UAV_YAW_KEEP);
}
// A goal that passes when the lease is between 250 and 2000 ms. The targets share a oneof, so
// touching mutable_world_velocity() also selects the target, and touching another target would
// replace it.
void world_velocity(UavDirectControlGoal& g, std::uint32_t lease_ms) {
    keep_yaw(g);
    g.set_lease_ms(lease_ms);
    g.mutable_world_velocity()->set_frame_id("map");
    set_xyz(g.mutable_world_velocity()->mutable_velocity_mps(), 1, 0, 0);
}
// Passes with a lease from 250 to 2000 ms. All three vectors have to be present, which is why
// velocity and acceleration are written out as zeros rather than left unset.
void trajectory(UavDirectControlGoal& g, std::uint32_t lease_ms) {
    keep_yaw(g);
    g.set_lease_ms(lease_ms);
    auto* t = g.mutable_trajectory_setpoint();
    t->set_frame_id("map");
    set_xyz(t->mutable_position_m(), 1, 2, 3);
    set_xyz(t->mutable_velocity_mps(), 0, 0, 0);
    set_xyz(t->mutable_acceleration_mps2(), 0, 0, 0);
}
// Unlike the velocity target, this one passes with lease 0 and is refused with lease 250, a value
// that world_velocity accepts.
void world_position(UavDirectControlGoal& g, std::uint32_t lease_ms) {
    keep_yaw(g);
    g.set_lease_ms(lease_ms);
    g.mutable_world_position()->set_frame_id("map");
    set_xyz(g.mutable_world_position()->mutable_position_m(), 1, 2, 3);
}
// The default lease is 0 because a body position is refused with even 1 ms. The height must be
// above zero, so -0.0, which compares equal to 0.0, is refused just like 0.0.
void body_position(UavDirectControlGoal& g, double height_m, std::uint32_t lease_ms = 0) {
    keep_yaw(g);
    g.set_lease_ms(lease_ms);
    set_xy(g.mutable_body_position()->mutable_body_xy_position_m(), 1, 0);
    g.mutable_body_position()->set_fixed_height_m(height_m);
}
// The default lease is 500 because this target, unlike the body position, is refused with lease 0.
// Otherwise the two helpers fill in the same shape of data.
void body_velocity(UavDirectControlGoal& g, double height_m, std::uint32_t lease_ms = 500) {
    keep_yaw(g);
    g.set_lease_ms(lease_ms);
    set_xy(g.mutable_body_velocity()->mutable_body_xy_velocity_mps(), 1, 0);
    g.mutable_body_velocity()->set_fixed_height_m(height_m);
}

// The first row breaks two rules at once, with neither yaw nor target, and expects the yaw text:
// the yaw rule comes before the missing-target rule. The later rows break one rule each or none,
// so the text they expect names that rule alone.
TEST(ValidationVantor, UavDirectControlGoalInRuleOrder) {
    using G = UavDirectControlGoal;
    expect_cases<G>(
        {
            {"no yaw, no target", [](G&) {}, "yaw target is missing or invalid"},
            {"no yaw, valid target",
             [](G& g) {
                 // The helper sets a yaw, so it has to be cleared after the call, not before.
                 world_velocity(g, 500);
                 g.clear_yaw();
             },
             "yaw target is missing or invalid"},
            {"yaw mode 3",
             [](G& g) {
                 world_velocity(g, 500);
                 // The cast stores a number with no accepted mode behind it. Enum fields can hold
                 // such numbers, so the validator has to check the range itself.
                 g.mutable_yaw()->set_mode(static_cast<vantor::UavYawMode>(3));
             },
             "yaw target is missing or invalid"},
            {"yaw value NaN",
             [](G& g) {
                 world_velocity(g, 500);
                 // The mode is still the one set by keep_yaw, so the value must be a number even
                 // when the yaw is merely being kept.
                 g.mutable_yaw()->set_value(kNaN);
             },
             "yaw target is missing or invalid"},
            {"yaw set rate",
             [](G& g) {
                 world_velocity(g, 500);
                 // Accepted without setting a value, since the unset value reads as 0, which is
                 // finite.
                 g.mutable_yaw()->set_mode(vantor::UAV_YAW_SET_RATE);
             },
             std::nullopt},
            {"controller 3",
             [](G& g) {
                 world_velocity(g, 500);
                 g.set_controller(static_cast<vantor::UavControllerMode>(3));
             },
             "controller is invalid"},
            {"controller -1",
             [](G& g) {
                 world_velocity(g, 500);
                 // Enum numbers are signed, so an upper bound alone would accept -1. This row
                 // needs the lower bound as well.
                 g.set_controller(static_cast<vantor::UavControllerMode>(-1));
             },
             "controller is invalid"},
            {"yaw but no target",
             [](G& g) {
                 keep_yaw(g);
                 // A lease of 500 would suit a velocity target, so the missing target is the one
                 // thing left to refuse.
                 g.set_lease_ms(500);
             },
             "direct control target is missing"},
            {"world velocity lease 249", [](G& g) { world_velocity(g, 249); },
             "world velocity target is invalid"},
            {"world velocity lease 250", [](G& g) { world_velocity(g, 250); }, std::nullopt},
            {"world velocity lease 2000", [](G& g) { world_velocity(g, 2000); }, std::nullopt},
            {"world velocity lease 2001", [](G& g) { world_velocity(g, 2001); },
             "world velocity target is invalid"},
            {"world velocity lease 0", [](G& g) { world_velocity(g, 0); },
             "world velocity target is invalid"},
            {"world velocity without frame",
             [](G& g) {
                 world_velocity(g, 500);
                 // A cleared string reads as empty, and an empty frame is refused.
                 g.mutable_world_velocity()->clear_frame_id();
             },
             "world velocity target is invalid"},
            {"world velocity height lock 0",
             [](G& g) {
                 world_velocity(g, 500);
                 // Calling mutable_height_lock() without setting anything creates a lock whose
                 // height is 0. The lock may be absent, as in the lease rows, but once present its
                 // height must be above zero.
                 g.mutable_world_velocity()->mutable_height_lock();
             },
             "world velocity target is invalid"},
            {"world velocity height lock tiny",
             [](G& g) {
                 world_velocity(g, 500);
                 // The counterpart of the row above: any height above zero will do, however small.
                 g.mutable_world_velocity()->mutable_height_lock()->set_height_m(kTiny);
             },
             std::nullopt},
            {"trajectory lease 250", [](G& g) { trajectory(g, 250); }, std::nullopt},
            {"trajectory lease 2000", [](G& g) { trajectory(g, 2000); }, std::nullopt},
            {"trajectory lease 249", [](G& g) { trajectory(g, 249); },
             "trajectory setpoint target is invalid"},
            {"trajectory lease 2001", [](G& g) { trajectory(g, 2001); },
             "trajectory setpoint target is invalid"},
            {"trajectory lease 0", [](G& g) { trajectory(g, 0); },
             "trajectory setpoint target is invalid"},
            {"trajectory without acceleration",
             [](G& g) {
                 trajectory(g, 500);
                 // Removes the vector altogether. The helper's zero acceleration passes, so absent
                 // and zero are different things to the validator.
                 g.mutable_trajectory_setpoint()->clear_acceleration_mps2();
             },
             "trajectory setpoint target is invalid"},
            {"trajectory velocity infinite",
             [](G& g) {
                 trajectory(g, 500);
                 // One infinite component is enough to refuse the target, even with x and y
                 // finite.
                 g.mutable_trajectory_setpoint()->mutable_velocity_mps()->set_z(kInf);
             },
             "trajectory setpoint target is invalid"},
            {"world position lease 0", [](G& g) { world_position(g, 0); }, std::nullopt},
            {"world position lease 250", [](G& g) { world_position(g, 250); },
             "world position target is invalid"},
            {"world position without position",
             [](G& g) {
                 world_position(g, 0);
                 // The frame and lease stay valid, so the refusal comes from the absent position.
                 g.mutable_world_position()->clear_position_m();
             },
             "world position target is invalid"},
            {"body position height 1", [](G& g) { body_position(g, 1.0); }, std::nullopt},
            {"body position height tiny", [](G& g) { body_position(g, kTiny); }, std::nullopt},
            {"body position height 0", [](G& g) { body_position(g, 0.0); },
             "body position target is invalid"},
            {"body position height -0", [](G& g) { body_position(g, -0.0); },
             "body position target is invalid"},
            {"body position lease 1", [](G& g) { body_position(g, 1.0, 1); },
             "body position target is invalid"},
            {"body position without xy",
             [](G& g) {
                 body_position(g, 1.0);
                 // Clears the submessage but leaves the height at 1.0, so the height cannot be
                 // what is refused.
                 g.mutable_body_position()->clear_body_xy_position_m();
             },
             "body position target is invalid"},
            {"body velocity", [](G& g) { body_velocity(g, 2.0); }, std::nullopt},
            {"body velocity lease 0", [](G& g) { body_velocity(g, 2.0, 0); },
             "body velocity target is invalid"},
            {"body velocity height NaN", [](G& g) { body_velocity(g, kNaN); },
             "body velocity target is invalid"},
            {"body velocity height -1", [](G& g) { body_velocity(g, -1.0); },
             "body velocity target is invalid"},
        },
        validate_uav_direct_control_goal);
}

// Fills a mission that passes for 1 to 256 waypoints. Hold time, yaw and arrival action stay
// unset, so the unset values must pass too.
void uav_mission(vantor::UavWaypointMissionGoal& g, int waypoints) {
    g.set_frame_id("map");
    g.set_task_name("survey");
    // Waypoint i lies at (i, 0, 10). With a count of 0 the loop adds nothing, which gives the row
    // for an empty mission.
    for (int i = 0; i < waypoints; ++i) set_xyz(g.add_waypoints()->mutable_position_m(), i, 0, 10);
}

// The empty goal lacks frame, task name and waypoints, and the frame is reported, so that rule
// comes first. Rows that alter a waypoint use two of them and often alter the second, which a
// check of the first waypoint alone would miss.
TEST(ValidationVantor, UavWaypointMissionGoalInRuleOrder) {
    using G = vantor::UavWaypointMissionGoal;
    // One character that takes three bytes in UTF-8, used to tell a limit in bytes from a limit in
    // characters.
    const std::string three_byte_char = "\xE8\x88\xAA";
    std::string task_96;
    // 32 characters of three bytes each make 96 bytes, exactly the longest name accepted.
    for (int i = 0; i < 32; ++i) task_96 += three_byte_char;
    expect_cases<G>(
        {
            {"empty", [](G&) {}, "waypoint frame is missing"},
            {"no frame",
             [](G& g) {
                 uav_mission(g, 1);
                 g.clear_frame_id();
             },
             "waypoint frame is missing"},
            {"empty task name",
             [](G& g) {
                 uav_mission(g, 1);
                 g.clear_task_name();
             },
             "waypoint task name is invalid"},
            {"task name 96 bytes",
             [](G& g) {
                 uav_mission(g, 1);
                 g.set_task_name(std::string(96, 't'));
             },
             std::nullopt},
            {"task name 97 bytes",
             [](G& g) {
                 uav_mission(g, 1);
                 g.set_task_name(std::string(97, 't'));
             },
             "waypoint task name is invalid"},
            {"task name 32 three-byte characters",
             [&](G& g) {
                 uav_mission(g, 1);
                 // Captures by reference, which is fine because the table is used up before
                 // task_96 goes out of scope.
                 g.set_task_name(task_96);
             },
             std::nullopt},
            {"task name 33 three-byte characters",
             [&](G& g) {
                 uav_mission(g, 1);
                 // 33 characters are 99 bytes. The name is refused although 33 is far below 96, so
                 // the limit counts bytes.
                 g.set_task_name(task_96 + three_byte_char);
             },
             "waypoint task name is invalid"},
            {"completion 2",
             [](G& g) {
                 uav_mission(g, 1);
                 // The highest completion action accepted for the drone; the next row shows 3
                 // refused.
                 g.set_completion_action(vantor::UAV_MISSION_FINISH_LAND_NOW);
             },
             std::nullopt},
            {"completion 3",
             [](G& g) {
                 uav_mission(g, 1);
                 g.set_completion_action(static_cast<vantor::UavMissionCompletionAction>(3));
             },
             "waypoint completion action is invalid"},
            {"no waypoints", [](G& g) { uav_mission(g, 0); }, "waypoint count is invalid"},
            {"256 waypoints", [](G& g) { uav_mission(g, 256); }, std::nullopt},
            {"257 waypoints", [](G& g) { uav_mission(g, 257); }, "waypoint count is invalid"},
            {"hold -0",
             [](G& g) {
                 uav_mission(g, 2);
                 // Negative zero compares equal to zero, so it is not below the minimum and
                 // passes. A height of -0.0 is refused because that bound excludes zero, while
                 // this one includes it.
                 g.mutable_waypoints(1)->set_hold_time_s(-0.0);
             },
             std::nullopt},
            {"hold -0.5",
             [](G& g) {
                 uav_mission(g, 2);
                 g.mutable_waypoints(1)->set_hold_time_s(-0.5);
             },
             "waypoint is invalid"},
            {"hold infinite",
             [](G& g) {
                 uav_mission(g, 2);
                 g.mutable_waypoints(1)->set_hold_time_s(kInf);
             },
             "waypoint is invalid"},
            {"hold NaN",
             [](G& g) {
                 uav_mission(g, 2);
                 // NaN is not less than 0, so a sign check alone would accept it.
                 g.mutable_waypoints(0)->set_hold_time_s(kNaN);
             },
             "waypoint is invalid"},
            {"yaw NaN",
             [](G& g) {
                 uav_mission(g, 2);
                 // The yaw is left unset by the helper and accepted that way, but a yaw that is
                 // set must be a number.
                 g.mutable_waypoints(0)->set_yaw_rad(kNaN);
             },
             "waypoint is invalid"},
            {"no position",
             [](G& g) {
                 uav_mission(g, 2);
                 g.mutable_waypoints(1)->clear_position_m();
             },
             "waypoint is invalid"},
            {"arrival 3",
             [](G& g) {
                 uav_mission(g, 2);
                 // 3 is outside the accepted arrival actions, and it is reported with the same
                 // text as a bad position or hold time.
                 g.mutable_waypoints(1)->set_arrival_action(
                     static_cast<vantor::UavWaypointArrivalAction>(3));
             },
             "waypoint is invalid"},
        },
        validate_uav_waypoint_mission_goal);
}

// Passes for a lease from 250 to 2000 ms. The desired yaw is left unset, so it is optional.
void ugv_local(vantor::UgvVelocityGoal& g, std::uint32_t lease_ms) {
    g.set_lease_ms(lease_ms);
    g.mutable_local()->set_frame_id("odom");
    set_xy(g.mutable_local()->mutable_linear_mps(), 0.5, 0);
}
// Takes no lease argument because the lease limits are already covered with the local target. The
// body target has no frame to fill in.
void ugv_body(vantor::UgvVelocityGoal& g) {
    g.set_lease_ms(500);
    set_xy(g.mutable_body()->mutable_linear_mps(), 0.5, 0);
    g.mutable_body()->set_yaw_rate_radps(0.1);
}

// Here the lease is judged before the target: 249 without a target reports the lease, and 250
// without a target reports the target. The empty goal has lease 0 and so reports the lease as
// well.
TEST(ValidationVantor, UgvVelocityGoalInRuleOrder) {
    using G = vantor::UgvVelocityGoal;
    expect_cases<G>(
        {
            {"empty", [](G&) {}, "UGV velocity lease is invalid"},
            {"lease 249 without target", [](G& g) { g.set_lease_ms(249); },
             "UGV velocity lease is invalid"},
            {"lease 2001", [](G& g) { ugv_local(g, 2001); }, "UGV velocity lease is invalid"},
            {"lease 250 without target", [](G& g) { g.set_lease_ms(250); },
             "UGV velocity target is missing"},
            {"local lease 250", [](G& g) { ugv_local(g, 250); }, std::nullopt},
            {"local lease 2000", [](G& g) { ugv_local(g, 2000); }, std::nullopt},
            {"local without frame",
             [](G& g) {
                 ugv_local(g, 500);
                 g.mutable_local()->clear_frame_id();
             },
             "UGV local velocity target is invalid"},
            {"local yaw infinite",
             [](G& g) {
                 ugv_local(g, 500);
                 // Negative infinity, so a check against an upper bound alone would not be enough.
                 g.mutable_local()->set_desired_yaw_rad(-kInf);
             },
             "UGV local velocity target is invalid"},
            {"local without linear",
             [](G& g) {
                 ugv_local(g, 500);
                 g.mutable_local()->clear_linear_mps();
             },
             "UGV local velocity target is invalid"},
            {"body", [](G& g) { ugv_body(g); }, std::nullopt},
            {"body yaw rate NaN",
             [](G& g) {
                 ugv_body(g);
                 g.mutable_body()->set_yaw_rate_radps(kNaN);
             },
             "UGV body velocity target is invalid"},
            {"body linear NaN",
             [](G& g) {
                 ugv_body(g);
                 // x stays at 0.5, so one bad component is enough to refuse the vector.
                 g.mutable_body()->mutable_linear_mps()->set_y(kNaN);
             },
             "UGV body velocity target is invalid"},
        },
        validate_ugv_velocity_goal);
}

// The ground counterpart of uav_mission: positions have two coordinates, and waypoint i lies at
// (i, 0).
void ugv_mission(vantor::UgvWaypointMissionGoal& g, int waypoints) {
    g.set_frame_id("odom");
    g.set_task_name("patrol");
    for (int i = 0; i < waypoints; ++i) set_xy(g.add_waypoints()->mutable_position_m(), i, 0);
}

// The same limits as for the drone mission, 96 bytes of name and 1 to 256 waypoints, but with
// texts that start with "UGV" and a shorter list of completion actions.
TEST(ValidationVantor, UgvWaypointMissionGoalInRuleOrder) {
    using G = vantor::UgvWaypointMissionGoal;
    expect_cases<G>(
        {
            {"empty", [](G&) {}, "UGV waypoint frame is missing"},
            {"empty task name",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.clear_task_name();
             },
             "UGV waypoint task name is invalid"},
            {"task name 96 bytes",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.set_task_name(std::string(96, 't'));
             },
             std::nullopt},
            {"task name 97 bytes",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.set_task_name(std::string(97, 't'));
             },
             "UGV waypoint task name is invalid"},
            {"completion 1",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.set_completion_action(vantor::UGV_MISSION_RETURN_HOME_AND_HOLD);
             },
             std::nullopt},
            {"completion 2",
             [](G& g) {
                 ugv_mission(g, 1);
                 // Refused here, although the drone mission accepts completion action 2. The two
                 // enums have separate ranges.
                 g.set_completion_action(static_cast<vantor::UgvMissionCompletionAction>(2));
             },
             "UGV waypoint completion action is invalid"},
            {"no waypoints", [](G& g) { ugv_mission(g, 0); }, "UGV waypoint count is invalid"},
            {"256 waypoints", [](G& g) { ugv_mission(g, 256); }, std::nullopt},
            {"257 waypoints", [](G& g) { ugv_mission(g, 257); }, "UGV waypoint count is invalid"},
            {"arrival 2",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.mutable_waypoints(0)->set_arrival_action(vantor::UGV_WAYPOINT_HOLD_SET_YAW);
             },
             std::nullopt},
            {"hold -0",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.mutable_waypoints(0)->set_hold_time_s(-0.0);
             },
             std::nullopt},
            {"hold negative",
             [](G& g) {
                 ugv_mission(g, 1);
                 // A billionth of a second below zero is refused, so the check has no rounding
                 // tolerance.
                 g.mutable_waypoints(0)->set_hold_time_s(-1e-9);
             },
             "UGV waypoint is invalid"},
            {"hold NaN",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.mutable_waypoints(0)->set_hold_time_s(kNaN);
             },
             "UGV waypoint is invalid"},
            {"no position",
             [](G& g) {
                 ugv_mission(g, 1);
                 g.mutable_waypoints(0)->clear_position_m();
             },
             "UGV waypoint is invalid"},
        },
        validate_ugv_waypoint_mission_goal);
}

// Pins the encoded form of the goals. The golden bytes are looked up by name, so a changed field
// number or type shows up as a mismatch.
TEST(ValidationVantor, ControlGoalBytes) {
    vantor::EmergencyKillGoal kill;
    kill.set_confirmed(true);
    EXPECT_EQ(encode(kill), golden("profiles.uav_control.emergency_kill_confirmed"));

    UavDirectControlGoal velocity;
    // Uses the helper's default lease of 500, so the lease is part of the expected bytes.
    body_velocity(velocity, 2.0);
    EXPECT_EQ(encode(velocity), golden("profiles.uav_control.direct_body_velocity"));
    UavDirectControlGoal position;
    body_position(position, 2.0);
    EXPECT_EQ(encode(position), golden("profiles.uav_control.direct_body_position"));
    // The two targets share their layout; the member number alone tells them apart.
    UavDirectControlGoal decoded;
    // decode returns an error or nothing, so false means success. ASSERT stops the test here,
    // since the next check would otherwise read a message that was not filled.
    ASSERT_FALSE(decode(golden("profiles.uav_control.direct_body_position"), &decoded));
    EXPECT_EQ(decoded.target_case(), UavDirectControlGoal::kBodyPosition);

    vantor::TakeoffGoal takeoff;
    // A message with no field set has an empty payload, so only the type reference sent with it
    // can tell these goals apart.
    EXPECT_TRUE(encode(takeoff).empty());
    EXPECT_TRUE(encode(vantor::HoverGoal{}).empty());
    EXPECT_TRUE(encode(vantor::UgvHoldGoal{}).empty());
    EXPECT_TRUE(encode(vantor::UgvReturnHomeGoal{}).empty());

    vantor::UgvWaypointMissionGoal mission;
    mission.set_task_name("t");
    mission.set_frame_id("f");
    // A tag is the field number times 8 plus the wire type. Field 1 as a string gives 8 + 2 = 0x0A
    // and field 2 gives 16 + 2 = 0x12, each followed by the length 1 and the letter. No bytes
    // appear for the waypoints, as there are none.
    EXPECT_EQ(encode(mission), (Bytes{0x0A, 0x01, 't', 0x12, 0x01, 'f'}));
}

// A reference holds the namespace, name, major and minor. The major is 2 throughout, but the minor
// belongs to the single message: three drone goals carry 1, 2 and 3, and the ground goals carry 5
// or 6.
TEST(ValidationVantor, ControlGoalTypeRefs) {
    constexpr const char* kVantor = "com.kestrane.vantor";
    EXPECT_EQ(type_ref_of<vantor::TakeoffGoal>(), (TypeRef{kVantor, "TakeoffGoal", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::LandGoal>(), (TypeRef{kVantor, "LandGoal", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::HoverGoal>(), (TypeRef{kVantor, "HoverGoal", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::EmergencyKillGoal>(),
              (TypeRef{kVantor, "EmergencyKillGoal", 2, 0}));
    EXPECT_EQ(type_ref_of<UavDirectControlGoal>(),
              (TypeRef{kVantor, "UavDirectControlGoal", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::UavReturnHomeGoal>(),
              (TypeRef{kVantor, "UavReturnHomeGoal", 2, 1}));
    EXPECT_EQ(type_ref_of<vantor::UavWaypointMissionGoal>(),
              (TypeRef{kVantor, "UavWaypointMissionGoal", 2, 2}));
    EXPECT_EQ(type_ref_of<vantor::UavNavGoal>(), (TypeRef{kVantor, "UavNavGoal", 2, 3}));
    EXPECT_EQ(type_ref_of<vantor::UgvMovePointGoal>(),
              (TypeRef{kVantor, "UgvMovePointGoal", 2, 5}));
    EXPECT_EQ(type_ref_of<vantor::UgvVelocityGoal>(), (TypeRef{kVantor, "UgvVelocityGoal", 2, 5}));
    EXPECT_EQ(type_ref_of<vantor::UgvHoldGoal>(), (TypeRef{kVantor, "UgvHoldGoal", 2, 5}));
    EXPECT_EQ(type_ref_of<vantor::UgvNavGoal>(), (TypeRef{kVantor, "UgvNavGoal", 2, 6}));
    EXPECT_EQ(type_ref_of<vantor::UgvWaypointMissionGoal>(),
              (TypeRef{kVantor, "UgvWaypointMissionGoal", 2, 6}));
    EXPECT_EQ(type_ref_of<vantor::UgvReturnHomeGoal>(),
              (TypeRef{kVantor, "UgvReturnHomeGoal", 2, 6}));
}

// Covers the two gimbal validators, then the empty encodings, a decode with unused fields, and the
// type references.
TEST(ValidationVantor, GimbalGoals) {
    struct Rate {
        int yaw, pitch;
        bool valid;
    };
    // Both limits are included. In the last row yaw sits on its limit and passes, so the refusal
    // has to come from pitch, which shows that both axes are checked.
    for (const Rate& c : {Rate{-100, 100, true}, Rate{0, 0, true}, Rate{-101, 0, false},
                          Rate{0, 101, false}, Rate{100, -101, false}}) {
        vantor::GimbalRateGoal goal;
        goal.set_yaw_control(c.yaw);
        goal.set_pitch_control(c.pitch);
        // The second branch is spelled out as an optional because nullopt and a string literal
        // have no common type for the conditional.
        const std::optional<std::string_view> expected =
            c.valid ? std::nullopt
                    : std::optional<std::string_view>(
                          "gimbal rate control must be between -100 and 100");
        EXPECT_EQ(validate_gimbal_rate_goal(goal), expected) << c.yaw << " " << c.pitch;
    }
    struct Zoom {
        double zoom;
        bool valid;
    };
    // 1.0 and 30.9 themselves pass. 30.9 has no exact binary form, so the validator's bound must
    // be the same double: rounded to float it would be about 30.8999996, and this row would fail.
    for (const Zoom& c : {Zoom{1.0, true}, Zoom{30.9, true}, Zoom{0.99, false}, Zoom{31.0, false},
                          Zoom{0.0, false}, Zoom{kNaN, false}, Zoom{kInf, false}}) {
        vantor::GimbalZoomAbsoluteGoal goal;
        goal.set_zoom(c.zoom);
        const std::optional<std::string_view> expected =
            c.valid ? std::nullopt
                    : std::optional<std::string_view>("gimbal zoom must be between 1.0 and 30.9");
        EXPECT_EQ(validate_gimbal_zoom_absolute_goal(goal), expected) << c.zoom;
    }
    EXPECT_TRUE(encode(vantor::GimbalRateGoal{}).empty());
    EXPECT_TRUE(encode(vantor::GimbalCenterGoal{}).empty());
    // A zoom of 0 is refused by the validator above, yet it encodes without complaint, so encoding
    // does not validate.
    EXPECT_TRUE(encode(vantor::GimbalZoomAbsoluteGoal{}).empty());

    // Fields 1 and 6 are not used: skipped on decode.
    const Bytes with_gaps = {0x08, 0x05, 0x38, 0x01, 0x31, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    // 0x08 is field 1 as a varint, 0x38 is field 7 with the value 1, and 0x31 is field 6 with
    // eight bytes that hold the double 1.0.
    vantor::GimbalParams params;
    ASSERT_FALSE(decode(with_gaps, &params));
    EXPECT_TRUE(params.connected());
    // The skipped fields are dropped, not carried along: only field 7 is written again.
    EXPECT_EQ(encode(params), (Bytes{0x38, 0x01}));

    for (const auto& ref :
         {type_ref_of<vantor::GimbalAngleGoal>(), type_ref_of<vantor::GimbalRateGoal>(),
          type_ref_of<vantor::GimbalCenterGoal>(), type_ref_of<vantor::GimbalZoomAbsoluteGoal>()}) {
        EXPECT_EQ(ref.ns, "com.kestrane.vantor");
        EXPECT_EQ(ref.major, 2);
        // The four gimbal goals share minor 4, the number that falls between those of the drone
        // and ground goals above.
        EXPECT_EQ(ref.minor, 4) << ref.name;
    }
}

}  // namespace
}  // namespace tessnet::profiles
