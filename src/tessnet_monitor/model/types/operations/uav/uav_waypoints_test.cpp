// UAV waypoints read inside the mission command and written as the current waypoint.
#include "tessnet_monitor/model/types/operations/uav/uav_waypoints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;
using A = TessnetUavWaypointArrivalAction;

// Builds a mission command's JSON around raw fragments. The waypoint text goes between the array
// brackets, so an empty one gives an empty list. The completion is pasted unquoted, so a string
// value must bring its own quotes, as the default does.
std::string mission(std::string_view waypoint, std::string_view completion = "\"hover\"") {
    return std::string(R"({"kind":"uavWaypointMission","waypoints":[)") + std::string(waypoint) +
           R"(],"taskName":"t","completionAction":)" + std::string(completion) + "}";
}

// Returns a default waypoint when the count is not one. Each expectation below differs from that
// default, in its coordinates or its arrival action, so a wrong count still fails the test.
TessnetUavWaypoint read_waypoint(std::string_view waypoint) {
    const auto read = read_command<C::UavWaypointMission>(mission(waypoint));
    return read.waypoints.size() == 1 ? read.waypoints[0] : TessnetUavWaypoint{};
}

TEST(UavWaypoint, ReadsObjectAndArrayForms) {
    // The object form goes by key: whole numbers fill double fields, and the unknown frameId is
    // skipped.
    EXPECT_EQ(
        read_waypoint(
            R"({"xM":10,"yM":-2.5,"zM":3,"yawRad":0,"holdTimeS":0,"arrivalAction":"next","frameId":4})"),
        (TessnetUavWaypoint{10.0, -2.5, 3.0, 0.0, 0.0, A::next}));
    // The array form goes by position, in the order describe lists the fields, so the sixth
    // element is the arrival action.
    EXPECT_EQ(read_waypoint(R"([10,-2.5,3,0,0,"holdSetYaw"])"),
              (TessnetUavWaypoint{10.0, -2.5, 3.0, 0.0, 0.0, A::hold_set_yaw}));
    // An enumerator may also be written as a map with one key, the variant name, whose content is
    // null.
    EXPECT_EQ(read_waypoint(R"([0,0,0,0,0,{"holdCurrentYaw":null}])").arrival_action,
              A::hold_current_yaw);
    // Inside a command an empty object also counts as no content. The UGV requests refuse that
    // form on their own reading paths.
    EXPECT_EQ(read_waypoint(R"([0,0,0,0,0,{"holdCurrentYaw":{}}])").arrival_action,
              A::hold_current_yaw);

    // These missions carry an empty waypoint list, which reads without a fault, so the completion
    // action can be checked by itself.
    const struct {
        const char* completion;
        TessnetUavMissionCompletionAction action;
    } completions[] = {
        {"\"hover\"", TessnetUavMissionCompletionAction::hover},
        {"\"returnHomeAndLand\"", TessnetUavMissionCompletionAction::return_home_and_land},
        {"{\"landNow\":{}}", TessnetUavMissionCompletionAction::land_now}};
    for (const auto& c : completions) {
        EXPECT_EQ(read_command<C::UavWaypointMission>(mission("", c.completion)).completion_action,
                  c.action);
    }
}

TEST(UavWaypoint, Faults) {
    // Where several fields are absent, the first in declared order is named: the second case lacks
    // both yM and arrivalAction and reports yM. Arrays have two texts, one for too few elements
    // (5) and another for too many (7). Variant names are case-sensitive, and a variant map must
    // hold exactly one key, so both the empty and the two-key map fail.
    const struct {
        std::string command;
        const char* message;
    } cases[] = {
        {mission(R"({"xM":1,"yM":2,"zM":3,"yawRad":0,"arrivalAction":"next"})"),
         "missing field `holdTimeS`"},
        {mission(R"({"xM":1,"zM":3,"yawRad":0,"holdTimeS":0})"), "missing field `yM`"},
        {mission("null"), "invalid type: null, expected struct TessnetUavWaypoint"},
        {mission("5"), "invalid type: integer `5`, expected struct TessnetUavWaypoint"},
        {mission(R"([1,2,3,0,0])"),
         "invalid length 5, expected struct TessnetUavWaypoint with 6 elements"},
        {mission(R"([1,2,3,0,0,"next",7])"), "invalid length 7, expected 6 elements in sequence"},
        {mission(R"([1,2,true,0,0,"next"])"), "invalid type: boolean `true`, expected f64"},
        {mission(R"([0,0,0,0,0,"HoldSetYaw"])"),
         "unknown variant `HoldSetYaw`, expected one of `next`, `holdCurrentYaw`, `holdSetYaw`"},
        {mission(R"([0,0,0,0,0,{"holdCurrentYaw":1}])"),
         "invalid type: integer `1`, expected unit"},
        {mission(R"([0,0,0,0,0,{}])"), "invalid value: map, expected map with a single key"},
        {mission(R"([0,0,0,0,0,{"next":null,"holdSetYaw":null}])"),
         "invalid value: map, expected map with a single key"},
        {mission(R"([0,0,0,0,0,0])"), "invalid type: integer `0`, expected string or map"},
        {mission("", "2"), "invalid type: integer `2`, expected string or map"},
        {mission("", "null"), "invalid type: null, expected string or map"},
        {mission("", R"("land")"),
         "unknown variant `land`, expected one of `hover`, `returnHomeAndLand`, `landNow`"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_fault<C>(c.command), c.message) << c.command;
    // The repeated yawRad is checked through the body reader, because the repeat has to be seen
    // while the text is being read.
    EXPECT_EQ(
        body_message<C>(mission(
            R"({"xM":1,"yM":2,"zM":3,"yawRad":0,"yawRad":1,"holdTimeS":0,"arrivalAction":"next"})")),
        "duplicate field `yawRad`");
}

// The planning-state snapshot holds the current waypoint as an optional member.
struct CurrentWaypointHolder {
    // An empty optional is written as an explicit null, so the key stays in the output.
    std::optional<TessnetUavWaypoint> current_waypoint;
};

constexpr auto describe(vantor::record::type_tag<CurrentWaypointHolder>) {
    return vantor::record::record<CurrentWaypointHolder>(
        "CurrentWaypointHolder",
        vantor::record::field("currentWaypoint", &CurrentWaypointHolder::current_waypoint));
}

TEST(UavWaypoint, WritesAllSixKeysInOrder) {
    // Aggregate order is x, y, z, yaw, hold time, action. Whole doubles keep a decimal part in the
    // text, so 10.0 is written as 10.0 and not 10.
    const TessnetUavWaypoint waypoint{10.0, -2.5, 3.0, 0.0, 0.0, A::next};
    expect_written(
        waypoint,
        R"({"xM":10.0,"yM":-2.5,"zM":3.0,"yawRad":0.0,"holdTimeS":0.0,"arrivalAction":"next"})");
    // The action is written as its name, not as its position in the enumeration.
    EXPECT_TRUE(vantor::record::to_value(waypoint)["arrivalAction"].is_string());
    // The integer literals become doubles on initialisation, so a hold time of 2 is written as
    // 2.0.
    expect_written(TessnetUavWaypoint{1.5, 0, 0, 0.25, 2, A::hold_current_yaw},
                   R"({"xM":1.5,"yM":0.0,"zM":0.0,"yawRad":0.25,"holdTimeS":2.0,)"
                   R"("arrivalAction":"holdCurrentYaw"})");
    expect_written(CurrentWaypointHolder{}, R"({"currentWaypoint":null})");
    // A present waypoint is nested as the same six-key object that it gives when written alone.
    expect_written(CurrentWaypointHolder{TessnetUavWaypoint{0, 0, 0, 0, 0, A::hold_set_yaw}},
                   R"({"currentWaypoint":{"xM":0.0,"yM":0.0,"zM":0.0,"yawRad":0.0,"holdTimeS":0.0,)"
                   R"("arrivalAction":"holdSetYaw"}})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
