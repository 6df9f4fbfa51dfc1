// The direct-control target, the yaw target and the UAV action kind, read where they are
// read: inside a vehicle command, from its buffer.
#include "tessnet_monitor/model/types/operations/uav/uav_direct_targets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;
using T = TessnetUavDirectTarget;

// Builds the text of a direct-control command around a target and a yaw. Both are spliced in
// unquoted, so a caller passes complete JSON values, with quotes if it means a string. The rest is
// fixed and valid, which leaves the spliced part as the source of a fault.
std::string direct_control(std::string_view target,
                           std::string_view yaw = R"({"mode":"keep","valueRad":0})") {
    // The views are turned into strings because the concatenation needs std::string operands.
    return std::string(R"({"kind":"uavDirectControl","target":)") + std::string(target) +
           R"(,"yaw":)" + std::string(yaw) + R"(,"leaseMs":500})";
}

TEST(UavDirectTarget, ReadsEveryVariantByNameOrPosition) {
    // A numeric kind is the variant's position counted from 0, not the protocol's number from 1: 3
    // is worldVelocity, and [4,1,0,12] is bodyVelocity with 1, 0 and a height of 12. The tag may
    // come last, and keys that belong to other variants are skipped like unknown ones. For
    // worldVelocity an absent height and a null one both read as nullopt.
    const struct {
        const char* target;
        TessnetUavDirectTarget expected;
    } cases[] = {
        {R"({"kind":"worldPosition","xM":1,"yM":2,"zM":-3})", {T::WorldPosition{1.0, 2.0, -3.0}}},
        {R"({"xM":1,"yM":2,"zM":-3,"kind":"worldPosition"})", {T::WorldPosition{1.0, 2.0, -3.0}}},
        {R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3,"vxMps":9,"fixedHeightM":1,"note":"x"})",
         {T::WorldPosition{1.0, 2.0, 3.0}}},
        {R"({"kind":"bodyPosition","xM":1,"yM":2,"fixedHeightM":12})",
         {T::BodyPosition{1.0, 2.0, 12.0}}},
        {R"(["trajectorySetpoint",1,2,3,4,5,6,7,8,9])",
         {T::TrajectorySetpoint{1, 2, 3, 4, 5, 6, 7, 8, 9}}},
        {R"({"kind":3,"vxMps":1,"vyMps":0,"vzMps":0})",
         {T::WorldVelocity{1.0, 0.0, 0.0, std::nullopt}}},
        {R"({"kind":"worldVelocity","vxMps":1.5,"vyMps":0,"vzMps":0,"fixedHeightM":12})",
         {T::WorldVelocity{1.5, 0.0, 0.0, 12.0}}},
        {R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0,"fixedHeightM":null})",
         {T::WorldVelocity{1.0, 0.0, 0.0, std::nullopt}}},
        {R"(["worldVelocity",1,0,0,null])", {T::WorldVelocity{1.0, 0.0, 0.0, std::nullopt}}},
        {R"(["bodyVelocity",1,0,12])", {T::BodyVelocity{1.0, 0.0, 12.0}}},
        {R"([4,1,0,12])", {T::BodyVelocity{1.0, 0.0, 12.0}}},
    };
    for (const auto& c : cases) {
        // The whole command is read, but the target alone is compared.
        EXPECT_EQ(read_command<C::UavDirectControl>(direct_control(c.target)).target, c.expected)
            << c.target;
    }
}

TEST(UavDirectTarget, Faults) {
    // The tag is judged before the fields, so kind 5 is refused for its index and not for the
    // missing velocities. Names are case-sensitive. Array lengths leave out the tag:
    // ["worldPosition",1,2] has length 2. The optional height may be left out of an object but not
    // of an array, where ["worldVelocity",1,0,0] is one short and needs a final null.
    const struct {
        const char* target;
        const char* message;
    } cases[] = {
        {R"({"kind":5,"vxMps":1})",
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"kind":"WorldVelocity","vxMps":1})",
         "unknown variant `WorldVelocity`, expected one of `worldPosition`, `bodyPosition`, "
         "`trajectorySetpoint`, "
         "`worldVelocity`, `bodyVelocity`"},
        {R"({"kind":"hover"})",
         "unknown variant `hover`, expected one of `worldPosition`, `bodyPosition`, "
         "`trajectorySetpoint`, "
         "`worldVelocity`, `bodyVelocity`"},
        {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"kind":2.0})", "invalid type: floating point `2.0`, expected variant identifier"},
        {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"xM":1,"yM":2,"zM":3})", "missing field `kind`"},
        {"{}", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"("worldPosition")",
         "invalid type: string \"worldPosition\", expected internally tagged enum "
         "TessnetUavDirectTarget"},
        {"null", "invalid type: null, expected internally tagged enum TessnetUavDirectTarget"},
        {R"({"kind":"worldPosition","xM":1})", "missing field `yM`"},
        {R"({"kind":"worldPosition","xM":1,"yM":2})", "missing field `zM`"},
        {R"({"kind":"bodyVelocity","vxMps":1,"vyMps":0})", "missing field `fixedHeightM`"},
        {R"({"kind":"bodyPosition","xM":1,"yM":2})", "missing field `fixedHeightM`"},
        {R"({"kind":"trajectorySetpoint","xM":1,"yM":2,"zM":3,"vxMps":1,"vyMps":1,"vzMps":1,"axMps2":0,"ayMps2":0})",
         "missing field `azMps2`"},
        {R"({"kind":"trajectorySetpoint","xM":1,"yM":2,"zM":3,"vxMps":1,"vzMps":1,"axMps2":0,"ayMps2":0})",
         "missing field `vyMps`"},
        {R"({"kind":"worldPosition","xM":"1.5","yM":2,"zM":3})",
         "invalid type: string \"1.5\", expected f64"},
        {R"(["worldPosition",1,2])",
         "invalid length 2, expected struct variant TessnetUavDirectTarget::WorldPosition with 3 "
         "elements"},
        {R"(["worldVelocity",1,0,0])",
         "invalid length 3, expected struct variant TessnetUavDirectTarget::WorldVelocity with 4 "
         "elements"},
        {R"(["trajectorySetpoint",1,2,3])",
         "invalid length 3, expected struct variant TessnetUavDirectTarget::TrajectorySetpoint "
         "with 9 elements"},
        {R"(["bodyVelocity",1,0,12,5])", "invalid length 4, expected 3 elements in sequence"},
        // Over IPC the last tag wins and the body position then lacks its height.
        {R"({"kind":"worldPosition","kind":"bodyPosition","xM":1,"yM":2,"zM":3})",
         "missing field `fixedHeightM`"},
    };
    for (const auto& c : cases) {
        // These are messages for the whole command, yet they carry no path to the target.
        EXPECT_EQ(value_fault<C>(direct_control(c.target)), c.message) << c.target;
    }
    // A body presents both tags, and the repeat is refused.
    EXPECT_EQ(body_message<C>(direct_control(
                  R"({"kind":"worldPosition","kind":"bodyPosition","xM":1,"yM":2,"zM":3})")),
              "duplicate field `kind`");
    // The first height is null and the repeat is still refused, so what counts is that the key was
    // seen, not that it gave a value.
    EXPECT_EQ(
        body_message<C>(direct_control(R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0,)"
                                       R"("fixedHeightM":null,"fixedHeightM":12})")),
        "duplicate field `fixedHeightM`");
    // Apart from the repeat the target is complete; letting the last value win would have given x
    // = 3.
    EXPECT_EQ(
        body_message<C>(direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"xM":3,"zM":3})")),
        "duplicate field `xM`");
}

TEST(UavYawTarget, ReadsAndRefuses) {
    // The target [0,0,0,0] is variant 0, a world position at the origin. It is short and valid, so
    // the yaw alone decides the outcome.
    const auto yaw = [](std::string_view text) {
        return read_command<C::UavDirectControl>(direct_control(R"([0,0,0,0])", text)).yaw;
    };
    EXPECT_EQ(yaw(R"({"mode":"angle","valueRad":1.57})"),
              (TessnetUavYawTarget{TessnetUavYawMode::angle, 1.57}));
    EXPECT_EQ(yaw(R"(["rate",0.2])"), (TessnetUavYawTarget{TessnetUavYawMode::rate, 0.2}));
    // A mode may also be written as a map with its name as the single key. The value must then be
    // empty: null here, {} in the next check, while 1 is refused below.
    EXPECT_EQ(yaw(R"({"valueRad":1,"mode":{"angle":null}})"),
              (TessnetUavYawTarget{TessnetUavYawMode::angle, 1.0}));
    EXPECT_EQ(yaw(R"({"mode":{"keep":{}},"valueRad":0})"),
              (TessnetUavYawTarget{TessnetUavYawMode::keep, 0.0}));
    // Unlike the target's kind, a mode cannot be given by position, so 1 is refused although angle
    // has that place in the enum. Both keys are required, even valueRad with keep, and the
    // defaults in the struct do not replace them.
    const struct {
        const char* yaw;
        const char* message;
    } cases[] = {
        {R"({"valueRad":0})", "missing field `mode`"},
        {R"({"mode":"keep"})", "missing field `valueRad`"},
        {R"({"mode":1,"valueRad":0})", "invalid type: integer `1`, expected string or map"},
        {R"({"mode":"hold","valueRad":0})",
         "unknown variant `hold`, expected one of `keep`, `angle`, `rate`"},
        {R"({"mode":{"angle":1},"valueRad":0})", "invalid type: integer `1`, expected unit"},
        {R"(["angle"])", "invalid length 1, expected struct TessnetUavYawTarget with 2 elements"},
        {R"(["angle",1,2])", "invalid length 3, expected 2 elements in sequence"},
        {R"("angle")", "invalid type: string \"angle\", expected struct TessnetUavYawTarget"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<C>(direct_control(R"([0,0,0,0])", c.yaw)), c.message) << c.yaw;
    }
    // In a body the second mode is refused rather than replacing keep with rate.
    EXPECT_EQ(body_message<C>(
                  direct_control(R"([0,0,0,0])", R"({"mode":"keep","mode":"rate","valueRad":0})")),
              "duplicate field `mode`");
}

TEST(UavActionKind, ReadsTheEightKindsByNameOnly) {
    // The last row uses the map form, so both spellings of a kind are covered. navGoal reads like
    // the others; that it cannot be cancelled is not the reader's concern.
    const struct {
        const char* text;
        TessnetUavActionKind kind;
    } kinds[] = {
        {"\"takeoff\"", TessnetUavActionKind::takeoff},
        {"\"land\"", TessnetUavActionKind::land},
        {"\"hover\"", TessnetUavActionKind::hover},
        {"\"emergencyKill\"", TessnetUavActionKind::emergency_kill},
        {"\"directControl\"", TessnetUavActionKind::direct_control},
        {"\"waypointMission\"", TessnetUavActionKind::waypoint_mission},
        {"\"returnHome\"", TessnetUavActionKind::return_home},
        {"{\"navGoal\":null}", TessnetUavActionKind::nav_goal},
    };
    for (const auto& k : kinds) {
        const std::string text =
            std::string(R"({"kind":"cancelUavAction","actionKind":)") + k.text + "}";
        // The text is attached to the check because the rows share one assertion and would
        // otherwise be hard to tell apart.
        EXPECT_EQ(read_command<C::CancelUavAction>(text).action_kind, k.kind) << text;
    }
    EXPECT_EQ(
        value_fault<C>(R"({"kind":"cancelUavAction","actionKind":"cancel"})"),
        "unknown variant `cancel`, expected one of `takeoff`, `land`, `hover`, `emergencyKill`, "
        "`directControl`, `waypointMission`, `returnHome`, `navGoal`");
    // Both names are valid, but a map must name exactly one kind; neither is picked.
    EXPECT_EQ(value_fault<C>(R"({"kind":"cancelUavAction","actionKind":{"land":{},"hover":{}}})"),
              "invalid value: map, expected map with a single key");
    // directControl has position 4 in the enum, yet the number does not select it.
    EXPECT_EQ(value_fault<C>(R"({"kind":"cancelUavAction","actionKind":4})"),
              "invalid type: integer `4`, expected string or map");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
