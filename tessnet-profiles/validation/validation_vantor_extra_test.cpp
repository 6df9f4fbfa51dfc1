/*
 * Runs the validators over tables of named cases and compares each result with the exact error
 * text. Most tables hold builders that fill an empty message; expect_message_cases runs them,
 * calls the validator and also checks that the message was left unchanged. Builders often start
 * from a sound message and break one thing, so that the expected error can come from one rule
 * only. Others break several fields at once to pin the order of the tests or to show that a field
 * is not read. Pose and name lookups have tables or checks of their own.
 */
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_localization.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;

// NaN makes every ordering comparison false, so it shows whether a rule tests for it explicitly or
// relies on < and > alone.
constexpr double kExtraNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kExtraInf = std::numeric_limits<double>::infinity();

// One row of a table. The name in `what` is printed on failure, which matters because many rows
// expect the same error text.
template <typename Message>
struct MessageCase {
    const char* what;
    // Receives a default-constructed message, so a field the builder does not touch is unset.
    std::function<void(Message&)> build;
    // kValid for a message that must pass. The view does not own its text, so rows use string
    // literals or constants built from them.
    std::optional<std::string_view> error;
};

// Callers name Message explicitly, since it cannot be deduced from a nested braced list.
template <typename Message, typename Validate>
void expect_message_cases(std::initializer_list<MessageCase<Message>> cases, Validate validate) {
    for (const MessageCase<Message>& c : cases) {
        // A fresh message for each row keeps fields set by one case from leaking into the next.
        Message message;
        c.build(message);
        // Copied after the builder has run and before validation, so that any difference found
        // later comes from the validator.
        const Message before = message;
        EXPECT_EQ(validate(message), c.error) << c.what;
        // Protobuf messages have no operator==, so the encoded forms are compared instead.
        EXPECT_EQ(encode(message), encode(before)) << c.what;
    }
}

// Builds a pose with a finite position, so only the orientation decides. Calling
// mutable_orientation() marks the submessage as present even when all four values are 0; the zero
// cases therefore reach the norm test and not the presence test.
void set_pose(mobility::Pose* pose, double qx, double qy, double qz, double qw) {
    pose->mutable_position()->set_x(1.0);
    pose->mutable_orientation()->set_x(qx);
    pose->mutable_orientation()->set_y(qy);
    pose->mutable_orientation()->set_z(qz);
    pose->mutable_orientation()->set_w(qw);
}

// The rows around the limit use w alone: 1e-6 squares to about 1e-12, which is not above the
// minimum, while 1.1e-6 squares to 1.21e-12 and is. The overflow row has only finite components
// but an infinite squared norm.
TEST(ValidationVantorExtra, UsablePose) {
    struct PoseCase {
        const char* what;
        std::function<void(mobility::Pose&)> build;
        bool usable;
    };
    const PoseCase cases[] = {
        {"unit w", [](auto& p) { set_pose(&p, 0, 0, 0, 1); }, true},
        {"non-unit w 2", [](auto& p) { set_pose(&p, 0, 0, 0, 2); }, true},
        {"negative z", [](auto& p) { set_pose(&p, 0, 0, -1, 0); }, true},
        {"all zeros", [](auto& p) { set_pose(&p, 0, 0, 0, 0); }, false},
        {"norm at the limit", [](auto& p) { set_pose(&p, 0, 0, 0, 1e-6); }, false},
        {"norm above the limit", [](auto& p) { set_pose(&p, 0, 0, 0, 1.1e-6); }, true},
        {"norm overflows", [](auto& p) { set_pose(&p, 0, 0, 0, 1e200); }, false},
        {"NaN component", [](auto& p) { set_pose(&p, kExtraNaN, 0, 0, 1); }, false},
        {"infinite component", [](auto& p) { set_pose(&p, 0, kExtraInf, 0, 1); }, false},
        {"position absent",
         [](auto& p) {
             set_pose(&p, 0, 0, 0, 1);
             // The orientation stays sound, so the missing position is the only reason to refuse.
             // Clearing removes presence, which differs from a position of all zeros.
             p.clear_position();
         },
         false},
        {"orientation absent", [](auto& p) { p.mutable_position(); }, false},
        {"position NaN",
         [](auto& p) {
             set_pose(&p, 0, 0, 0, 1);
             // Breaks z while x and y stay finite, so the rule must look at the last coordinate
             // too.
             p.mutable_position()->set_z(kExtraNaN);
         },
         false},
        {"position infinite",
         [](auto& p) {
             set_pose(&p, 0, 0, 0, 1);
             // Negative infinity in y covers the middle coordinate and the other sign.
             p.mutable_position()->set_y(-kExtraInf);
         },
         false},
    };
    for (const PoseCase& c : cases) {
        mobility::Pose pose;
        c.build(pose);
        EXPECT_EQ(pose_valid_with_nonzero_orientation(&pose), c.usable) << c.what;
    }
    // The table always passes the address of a real pose, so null needs its own check.
    EXPECT_FALSE(pose_valid_with_nonzero_orientation(nullptr));
}

// The two pose rules side by side: a target pose needs only a direction, a localization pose
// a unit quaternion.
TEST(ValidationVantorExtra, TheTwoPoseRulesDifferOnlyInTheOrientation) {
    struct Case {
        const char* what;
        double x, y, z, w;
        bool unit_quaternion;
        bool nonzero_orientation;
    };
    // The scaled row is the one that separates the rules: (0, 0, 0, 2) has squared norm 4, so it
    // gives a direction but is not of unit length.
    const Case cases[] = {
        {"unit quaternion", 0, 0, 0, 1, true, true},
        {"scaled quaternion", 0, 0, 0, 2, false, true},
        {"zero quaternion", 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        mobility::Pose pose;
        // Both rules see the same pose with the same finite position, so a difference in the
        // results can only come from the orientation.
        set_pose(&pose, c.x, c.y, c.z, c.w);
        EXPECT_EQ(pose_valid_with_unit_quaternion(pose), c.unit_quaternion) << c.what;
        EXPECT_EQ(pose_valid_with_nonzero_orientation(&pose), c.nonzero_orientation) << c.what;
    }
}

TEST(ValidationVantorExtra, FormationTypeLookupIsExact) {
    // Expects an optional that holds 0, which is not the same as the nullopt expected for names
    // without a match.
    EXPECT_EQ(formation_type_from_name("FORMATION_UNKNOWN"), 0);
    EXPECT_EQ(formation_type_from_name("FORMATION_LEADER"), 12);
    EXPECT_EQ(formation_type_from_name("FORMATION_DYNAMIC_LEMNISCATE"), 22);
    EXPECT_EQ(formation_type_from_name("formation_leader"), std::nullopt);
    // A trailing space is enough to miss, so the lookup does not trim its input.
    EXPECT_EQ(formation_type_from_name("FORMATION_LEADER "), std::nullopt);
    EXPECT_EQ(formation_type_from_name("FormationLeader"), std::nullopt);
    EXPECT_EQ(formation_type_from_name(""), std::nullopt);
}

// The valid leader request that the leader cases alter: agents 1 and 2 in the first two slots,
// zeros elsewhere, and one flag at index 12. Both lists get the same length, and with 24 or 26
// slots the flag is still set once, so only the count is wrong.
void leader_layout(vantor::FormationSetRequest& r, int slots = 25) {
    r.set_formation_type(vantor::FORMATION_LEADER);
    auto* leader = r.mutable_leader();
    leader->set_spacing_m(2.0);
    for (int i = 0; i < slots; ++i) {
        leader->add_agent_slots(i == 0 ? 1 : i == 1 ? 2 : 0);
        leader->add_virtual_leader_slots(i == 12);
    }
}

TEST(ValidationVantorExtra, FormationSetRequest) {
    using R = vantor::FormationSetRequest;
    // The texts are repeated here on purpose of comparison: a changed wording in the validator
    // fails the test.
    constexpr std::string_view kLine = "formation line is invalid";
    constexpr std::string_view kPolygon = "formation polygon is invalid";
    constexpr std::string_view kLayout = "formation leader layout is invalid";
    constexpr std::string_view kAgents = "formation leader agent slots are invalid";
    constexpr std::string_view kTarget = "formation leader target slot is invalid";
    constexpr std::string_view kDynPolygon = "dynamic formation polygon is invalid";
    constexpr std::string_view kDynRing = "dynamic formation ring is invalid";
    constexpr std::string_view kDynLemniscate = "dynamic formation lemniscate is invalid";
    constexpr std::string_view kRemoved = "double-ring formations were removed";
    constexpr std::string_view kType = "formation type is invalid";
    // Returns a builder. The inner lambda must capture by value, because it runs after this call
    // has returned and its parameters are gone.
    const auto line = [](double spacing_m, double angle_deg) {
        return [=](R& r) {
            r.set_formation_type(vantor::FORMATION_STATIC_LINE);
            r.mutable_line()->set_spacing_m(spacing_m);
            r.mutable_line()->set_angle_deg(angle_deg);
        };
    };
    // Takes the type as a number because both polygon kinds share the shape: 11 is the static one,
    // 20 the dynamic one. The speed is set for both, which lets a static row show that it is not
    // read.
    const auto polygon = [](int type, double side_m, double speed_mps) {
        return [=](R& r) {
            r.set_formation_type(static_cast<vantor::FormationType>(type));
            r.mutable_polygon()->set_side_length_m(side_m);
            r.mutable_polygon()->set_move_speed_mps(speed_mps);
        };
    };
    const auto ring = [](double radius_m, double speed_mps) {
        return [=](R& r) {
            r.set_formation_type(vantor::FORMATION_DYNAMIC_RING);
            r.mutable_ring()->set_radius_m(radius_m);
            r.mutable_ring()->set_move_speed_mps(speed_mps);
        };
    };
    // Separate x and y scales let a row break one and keep the other, as in (1, 0, 0.5).
    const auto lemniscate = [](double x_m, double y_m, double speed_mps) {
        return [=](R& r) {
            r.set_formation_type(vantor::FORMATION_DYNAMIC_LEMNISCATE);
            r.mutable_lemniscate()->set_x_scale_m(x_m);
            r.mutable_lemniscate()->set_y_scale_m(y_m);
            r.mutable_lemniscate()->set_move_speed_mps(speed_mps);
        };
    };
    // Sets the type and no shape. It serves the rows with an absent shape and also the numbers
    // that name no formation, such as 3, 14, 24 and -1.
    const auto type = [](int number) {
        return [=](R& r) { r.set_formation_type(static_cast<vantor::FormationType>(number)); };
    };
    expect_message_cases<R>(
        {
            {"take-off without shape", type(1), kValid},
            {"land with a broken line",
             [&](R& r) {
                 line(kExtraNaN, kExtraNaN)(r);
                 // Must follow the line builder, which sets the type to the static line. The NaN
                 // line stays in the message and has to be ignored for a landing.
                 r.set_formation_type(vantor::FORMATION_LAND);
             },
             kValid},
            {"line", line(1.5, -90), kValid},
            {"line absent", type(10), kLine},
            {"line spacing 0", line(0.0, 0), kLine},
            {"line spacing -0", line(-0.0, 0), kLine},
            {"line spacing negative", line(-1, 0), kLine},
            {"line spacing NaN", line(kExtraNaN, 0), kLine},
            {"line spacing infinite", line(kExtraInf, 0), kLine},
            {"line angle NaN", line(1, kExtraNaN), kLine},
            {"static polygon, speed not read", polygon(11, 2, kExtraNaN), kValid},
            {"static polygon side 0", polygon(11, 0, 1), kPolygon},
            {"static polygon absent", type(11), kPolygon},
            {"dynamic polygon reverse speed", polygon(20, 2, -0.5), kValid},
            {"dynamic polygon speed 0", polygon(20, 2, 0), kDynPolygon},
            {"dynamic polygon side infinite", polygon(20, kExtraInf, 1), kDynPolygon},
            {"dynamic polygon absent", type(20), kDynPolygon},
            {"dynamic ring", ring(3, -1), kValid},
            {"dynamic ring radius -0", ring(-0.0, 1), kDynRing},
            {"dynamic ring speed NaN", ring(3, kExtraNaN), kDynRing},
            {"dynamic ring absent", type(21), kDynRing},
            {"lemniscate", lemniscate(1, 2, 0.5), kValid},
            {"lemniscate y 0", lemniscate(1, 0, 0.5), kDynLemniscate},
            {"lemniscate speed -0", lemniscate(1, 2, -0.0), kDynLemniscate},
            {"lemniscate absent", type(22), kDynLemniscate},
            {"polygon shape given for a ring",
             [&](R& r) {
                 polygon(20, 2, 1)(r);
                 // Replaces the type the polygon builder set. The polygon is sound for its own
                 // type, yet a ring request has to fail because its own shape is absent.
                 r.set_formation_type(vantor::FORMATION_DYNAMIC_RING);
             },
             kDynRing},
            {"leader {1, 2, 0 x 23}, one leader slot", [](R& r) { leader_layout(r); }, kValid},
            {"leader absent", type(12), kLayout},
            {"leader 24 slots", [](R& r) { leader_layout(r, 24); }, kLayout},
            {"leader 26 slots", [](R& r) { leader_layout(r, 26); }, kLayout},
            {"leader 24 leader flags",
             [](R& r) {
                 leader_layout(r);
                 // Drops the flag at index 24, which is false. The agent list keeps 25 entries and
                 // the flag at index 12 survives, so only the length of the flag list is wrong.
                 r.mutable_leader()->mutable_virtual_leader_slots()->RemoveLast();
             },
             kLayout},
            {"leader spacing 0",
             [](R& r) {
                 leader_layout(r);
                 r.mutable_leader()->set_spacing_m(0);
             },
             kLayout},
            {"leader 25 zeros",
             [](R& r) {
                 leader_layout(r);
                 // Overwriting agents 1 and 2 leaves 25 zeros. The length is still right, so the
                 // layout test passes and the agent test has to refuse the empty formation.
                 r.mutable_leader()->set_agent_slots(0, 0);
                 r.mutable_leader()->set_agent_slots(1, 0);
             },
             kAgents},
            {"leader {7, 0, 7, ...}",
             [](R& r) {
                 leader_layout(r);
                 // The repeated 7s have an empty slot between them, so the duplicate must be found
                 // across the whole list and not just between neighbours.
                 r.mutable_leader()->set_agent_slots(0, 7);
                 r.mutable_leader()->set_agent_slots(1, 0);
                 r.mutable_leader()->set_agent_slots(2, 7);
             },
             kAgents},
            {"leader slot 255",
             [](R& r) {
                 leader_layout(r);
                 // 255 is the last id below the limit of 256; the next row uses 256 at the same
                 // slot and must fail.
                 r.mutable_leader()->set_agent_slots(5, 255);
             },
             kValid},
            {"leader slot 256",
             [](R& r) {
                 leader_layout(r);
                 r.mutable_leader()->set_agent_slots(5, 256);
             },
             kAgents},
            {"leader two leader flags",
             [](R& r) {
                 leader_layout(r);
                 // Adds a second flag to the one at index 12, giving a count of 2.
                 r.mutable_leader()->set_virtual_leader_slots(0, true);
             },
             kTarget},
            {"leader no leader flag",
             [](R& r) {
                 leader_layout(r);
                 // Clears the only flag, giving a count of 0; together with the row before, this
                 // pins the rule to exactly one.
                 r.mutable_leader()->set_virtual_leader_slots(12, false);
             },
             kTarget},
            {"type 13", type(13), kRemoved},
            {"type 23", type(23), kRemoved},
            {"type 0", type(0), kType},
            {"type 3", type(3), kType},
            {"type 14", type(14), kType},
            {"type 24", type(24), kType},
            {"type -1", type(-1), kType},
        },
        validate_formation_set_request);
}

TEST(ValidationVantorExtra, FormationLeaderTargetRequest) {
    using R = vantor::FormationLeaderTargetRequest;
    constexpr std::string_view kPose = "formation leader fixed pose is invalid";
    constexpr std::string_view kTopic = "formation leader odometry topic is invalid";
    constexpr std::string_view kMode = "formation leader target mode is invalid";
    // Fills all that the fixed mode reads, so a row can break the frame or the orientation alone.
    const auto fixed = [](const char* frame, double qw) {
        return [=](R& r) {
            r.set_target_mode(vantor::FORMATION_LEADER_TARGET_FIXED_POSE);
            r.set_frame_id(frame);
            set_pose(r.mutable_target_pose(), 0, 0, 0, qw);
        };
    };
    // Sets no frame and no pose, so the accepted rows also show that topic mode does not need
    // them.
    const auto odom = [](const char* topic) {
        return [=](R& r) {
            r.set_target_mode(vantor::FORMATION_LEADER_TARGET_ODOM_TOPIC);
            r.set_odom_topic(topic);
        };
    };
    expect_message_cases<R>(
        {
            {"fixed pose w 2", fixed("map", 2), kValid},
            {"fixed pose zero orientation", fixed("map", 0), kPose},
            {"fixed pose without frame", fixed("", 1), kPose},
            {"fixed pose absent",
             [](R& r) {
                 r.set_target_mode(vantor::FORMATION_LEADER_TARGET_FIXED_POSE);
                 // The frame is given, so the failure comes from the absent pose alone.
                 r.set_frame_id("map");
             },
             kPose},
            {"fixed pose ignores the topic",
             [&](R& r) {
                 fixed("map", 1)(r);
                 // "x" has no leading slash and would be refused in topic mode.
                 r.set_odom_topic("x");
             },
             kValid},
            {"odometry topic", odom("/a"), kValid},
            {"odometry topic only a slash", odom("/"), kTopic},
            {"odometry topic without slash", odom("ab"), kTopic},
            {"odometry topic empty", odom(""), kTopic},
            {"odometry ignores the pose",
             [&](R& r) {
                 fixed("", 0)(r);
                 // Runs second so that its mode wins over the fixed one. The empty frame and the
                 // zero orientation left by the first builder would both fail in fixed mode.
                 odom("/odom")(r);
             },
             kValid},
            {"mode 0", [](R&) {}, kMode},
            {"mode 3",
             [](R& r) { r.set_target_mode(static_cast<vantor::FormationLeaderTargetMode>(3)); },
             kMode},
        },
        validate_formation_leader_target_request);
}

TEST(ValidationVantorExtra, FormationState) {
    using S = vantor::FormationState;
    constexpr std::string_view kState = "formation state is invalid";
    // The casts let rows carry numbers outside the enums. Phase 4 passes while -1 and 5 fail,
    // which marks both ends of the range.
    const auto with = [](int type, int phase) {
        return [=](S& s) {
            s.set_formation_type(static_cast<vantor::FormationType>(type));
            s.set_phase(static_cast<vantor::FormationPhase>(phase));
        };
    };
    expect_message_cases<S>(
        {
            {"defaults", [](S&) {}, kValid},
            {"dynamic lemniscate, error phase", with(22, 4), kValid},
            {"phase -1", with(0, -1), kState},
            {"phase 5", with(0, 5), kState},
            {"type 3 is no value", with(3, 0), kState},
            {"type 13 is no value", with(13, 0), kState},
            {"leader target valid and usable",
             [](S& s) {
                 s.set_virtual_leader_target_valid(true);
                 // w = 2 is not of unit length, so this row also shows that a state follows the
                 // looser pose rule.
                 set_pose(s.mutable_virtual_leader_target(), 0, 0, 0, 2);
             },
             kValid},
            {"leader target valid but absent",
             [](S& s) { s.set_virtual_leader_target_valid(true); }, kState},
            {"leader target valid but zero orientation",
             [](S& s) {
                 s.set_virtual_leader_target_valid(true);
                 // Present but without a direction, unlike the row before, where the flag is set
                 // and no pose exists at all.
                 set_pose(s.mutable_virtual_leader_target(), 0, 0, 0, 0);
             },
             kState},
            {"broken leader target not claimed valid",
             [](S& s) { set_pose(s.mutable_virtual_leader_target(), 0, 0, 0, 0); }, kValid},
            {"formation target never examined",
             [](S& s) {
                 s.set_formation_target_valid(true);
                 // The same zero orientation that fails for the virtual leader target passes here,
                 // even with its own valid flag set.
                 set_pose(s.mutable_formation_target(), 0, 0, 0, 0);
             },
             kValid},
        },
        validate_formation_state);
}

TEST(ValidationVantorExtra, TeamGoalRequest) {
    using R = vantor::TeamGoalRequest;
    // Exposes z and w of the orientation so that a row can use (0, 0, 1, 0), whose squared norm is
    // 1 although w is 0.
    const auto goal = [](const char* team, const char* frame, double qz, double qw) {
        return [=](R& r) {
            r.set_team_id(team);
            r.set_frame_id(frame);
            set_pose(r.mutable_target_pose(), 0, 0, qz, qw);
        };
    };
    expect_message_cases<R>(
        {
            {"valid", goal("t1", "map", 0, 1), kValid},
            {"orientation (0, 0, 1, 0)", goal("t1", "map", 1, 0), kValid},
            {"both ids empty", goal("", "", 0, 1), "team goal request team_id must not be empty"},
            {"frame empty", goal("t1", "", 0, 1), "team goal request frame_id must not be empty"},
            {"zero orientation", goal("t1", "map", 0, 0), "team goal target pose is invalid"},
            {"pose absent",
             [](R& r) {
                 r.set_team_id("t1");
                 // Both ids are set, because an empty one would be reported before the pose is
                 // looked at.
                 r.set_frame_id("map");
             },
             "team goal target pose is invalid"},
        },
        validate_team_goal_request);
}

TEST(ValidationVantorExtra, SwarmTeamGoalRequest) {
    using R = vantor::SwarmTeamGoalRequest;
    constexpr std::string_view kFrame = "swarm team goal frame_id must be world";
    constexpr std::string_view kPose =
        "swarm team goal target pose is invalid (non-zero orientation required)";
    constexpr std::string_view kLayout = "swarm team goal layout is invalid";
    constexpr std::string_view kSpacing =
        "swarm team goal desired_spacing_m must be finite and non-negative";
    // Uses 7 as a request id simply because it is not 0. Frame and pose sit inside target_pose, so
    // calling this builder makes both levels present.
    const auto goal = [](const char* frame, double qw, const char* layout, double spacing_m) {
        return [=](R& r) {
            r.set_request_id(7);
            r.mutable_target_pose()->set_frame_id(frame);
            set_pose(r.mutable_target_pose()->mutable_pose(), 0, 0, 0, qw);
            r.set_layout(layout);
            r.set_desired_spacing_m(spacing_m);
        };
    };
    expect_message_cases<R>(
        {
            {"valid", goal("world", 1, "line", 2), kValid},
            {"request id 0",
             [&](R& r) {
                 // Breaks the frame case, the orientation, the layout and the spacing together.
                 // The id error is still expected, which proves that the id is tested first.
                 goal("World", 0, "x", kExtraNaN)(r);
                 // Has to come after the builder, which would set the id back to 7.
                 r.set_request_id(0);
             },
             "swarm team goal request_id must be non-zero"},
            {"target absent", [](R& r) { r.set_request_id(1); },
             "swarm team goal target_pose is missing"},
            {"frame in another case before a broken pose", goal("World", 0, "line", 0), kFrame},
            {"frame empty", goal("", 1, "line", 0), kFrame},
            {"zero orientation", goal("world", 0, "line", 0), kPose},
            {"pose absent",
             [&](R& r) {
                 goal("world", 1, "line", 0)(r);
                 // Clears only the inner pose. The outer target stays present with the frame
                 // "world", so the request passes the missing-target and frame tests and fails at
                 // the pose.
                 r.mutable_target_pose()->clear_pose();
             },
             kPose},
            {"layout empty", goal("world", 1, "", 0), kValid},
            {"layout circle", goal("world", 1, "circle", 0), kValid},
            {"layout triangle", goal("world", 1, "triangle", 0), kValid},
            {"layout optimized", goal("world", 1, "optimized", 0), kValid},
            {"layout in another case", goal("world", 1, "Line", 0), kLayout},
            {"layout unknown", goal("world", 1, "grid", 0), kLayout},
            {"spacing -0", goal("world", 1, "line", -0.0), kValid},
            {"spacing -1e-300", goal("world", 1, "line", -1e-300), kSpacing},
            {"spacing infinite", goal("world", 1, "line", kExtraInf), kSpacing},
            {"spacing NaN", goal("world", 1, "line", kExtraNaN), kSpacing},
        },
        validate_swarm_team_goal_request);
}

TEST(ValidationVantorExtra, MappingState) {
    using S = vantor::MappingState;
    constexpr std::string_view kState = "mapping state is invalid";
    // Adds no lidars, so the status text alone decides.
    const auto status = [](const char* text) { return [=](S& s) { s.set_status(text); }; };
    // Adds two lidars: a sound one with rate 10 and then the one the case alters. A rule that
    // looked only at the first entry would miss the NaN rows. Fields the case leaves alone are 0,
    // which is not NaN.
    const auto lidar = [](std::function<void(vantor::MappingLidarState&)> set) {
        return [=](S& s) {
            s.set_status("ACCUMULATING");
            s.add_lidars()->set_lidar_rate_hz(10);
            set(*s.add_lidars());
        };
    };
    // The infinite age and the negative rate pass on purpose of the rule, which refuses NaN alone;
    // each of the four readings has its own NaN row, so dropping one from the check would be
    // noticed.
    expect_message_cases<S>(
        {
            {"empty status, no lidars", [](S&) {}, kValid},
            {"IDLE", status("IDLE"), kValid},
            {"ERROR", status("ERROR"), kValid},
            {"UNAVAILABLE", status("UNAVAILABLE"), kValid},
            {"accumulating in lower case", status("accumulating"), kState},
            {"unknown status", status("RUNNING"), kState},
            // The console also reads "MAPPING" as a running map, but a vehicle may not send it.
            {"MAPPING", status("MAPPING"), kState},
            {"imu age infinite", lidar([](auto& l) { l.set_imu_age_sec(kExtraInf); }), kValid},
            {"negative rate", lidar([](auto& l) { l.set_lidar_rate_hz(-1); }), kValid},
            {"imu age NaN", lidar([](auto& l) { l.set_imu_age_sec(kExtraNaN); }), kState},
            {"lidar age NaN", lidar([](auto& l) { l.set_lidar_age_sec(kExtraNaN); }), kState},
            {"imu rate NaN", lidar([](auto& l) { l.set_imu_rate_hz(kExtraNaN); }), kState},
            {"lidar rate NaN", lidar([](auto& l) { l.set_lidar_rate_hz(kExtraNaN); }), kState},
            {"error text not examined", [](S& s) { s.set_error("\x01"); }, kValid},
        },
        validate_mapping_state);
}

}  // namespace
}  // namespace tessnet::profiles
