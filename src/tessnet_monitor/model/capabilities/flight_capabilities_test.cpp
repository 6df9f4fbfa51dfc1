/*
 * Checks how declared capability ids become flags, a missing list and a contract verdict, for UAVs
 * and then for UGVs. Whole records are compared as JSON text, which fixes key names and order.
 * Smaller checks start from a full UAV list and remove or add ids to show which changes count.
 */
#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::testing::expect_written;

// The eight required UAV ids plus three optional ones. The optional nav-goal id is left out, so a
// complete record still has one false flag.
const std::vector<std::string> uav_contract_ids = {
    "com.kestrane.vantor.uav.action.takeoff.v1",
    "com.kestrane.vantor.uav.action.land.v1",
    "com.kestrane.vantor.uav.action.hover.v1",
    "com.kestrane.vantor.uav.action.emergency-kill.v1",
    "com.kestrane.vantor.uav.direct-control.v1",
    "com.kestrane.vantor.uav.waypoint-mission.v1",
    "com.kestrane.vantor.uav.return-home.v1",
    "com.kestrane.vantor.uav.planner.cancel-current.v1",
    "com.kestrane.vantor.uav.planner.set-home.v1",
    "com.kestrane.vantor.action.confirmed-terminal.v1",
    "com.kestrane.vantor.action.confirmed-cancel.v1",
};

// Takes the list by value, so the shared constant stays as it is. An id that does not occur leaves
// the copy unchanged.
std::vector<std::string> without(std::vector<std::string> ids, const std::string& id) {
    std::erase(ids, id);
    return ids;
}

TEST(FlightCapabilities, WritesTheDefaultOfAVehicleNotYetInTheDirectory) {
    expect_written(
        TessnetFlightCapabilitiesSnapshot{},
        R"({"takeoff":false,"land":false,"hover":false,"emergencyKill":false,)"
        R"("directControl":false,"waypointMission":false,"returnHome":false,)"
        R"("plannerCancelCurrent":false,"plannerSetHome":false,"confirmedTerminal":false,)"
        R"("confirmedCancel":false,"navGoal":false,"contractComplete":false,)"
        R"("missing":["takeoff","land","hover","emergencyKill","directControl",)"
        R"("waypointMission","confirmedTerminal","confirmedCancel"]})");
    // Ties the default missing list in the header to the required rows of the table: changing one
    // without the other breaks this equality.
    EXPECT_EQ(vantor_flight_capabilities({}), TessnetFlightCapabilitiesSnapshot{});
}

TEST(FlightCapabilities, CompletesTheContractWithoutTheOptionalIds) {
    const auto complete = vantor_flight_capabilities(uav_contract_ids);
    expect_written(
        complete,
        R"({"takeoff":true,"land":true,"hover":true,"emergencyKill":true,)"
        R"("directControl":true,"waypointMission":true,"returnHome":true,)"
        R"("plannerCancelCurrent":true,"plannerSetHome":true,"confirmedTerminal":true,)"
        R"("confirmedCancel":true,"navGoal":false,"contractComplete":true,"missing":[]})");

    // Dropping an optional id clears its flag but must leave the contract complete.
    const auto no_return_home = vantor_flight_capabilities(
        without(uav_contract_ids, "com.kestrane.vantor.uav.return-home.v1"));
    EXPECT_TRUE(no_return_home.contract_complete);
    EXPECT_FALSE(no_return_home.return_home);
}

TEST(FlightCapabilities, ListsTheMissingRequiredIdsInTableOrder) {
    // Removed in the opposite order to the table, confirmed-cancel before hover, so the expected
    // list below shows that the table sets the order.
    auto ids = without(uav_contract_ids, "com.kestrane.vantor.action.confirmed-cancel.v1");
    ids = without(ids, "com.kestrane.vantor.uav.action.hover.v1");
    ids.push_back("com.kestrane.vantor.uav.nav-goal.v1");
    ids.push_back("com.kestrane.vantor.uav.nav-goal.v1");          // duplicate
    // This id and the next resemble the two removed ones. If case were ignored or a prefix were
    // enough, hover or confirmedCancel would drop out of the missing list.
    ids.push_back("COM.KESTRANE.VANTOR.UAV.ACTION.HOVER.V1");      // wrong case
    ids.push_back("com.kestrane.vantor.action.confirmed-cancel");  // a prefix of an id
    // Put first to show that an unknown id does not disturb the reading of those after it.
    ids.insert(ids.begin(), "org.example.unknown.v1");
    const auto snapshot = vantor_flight_capabilities(ids);
    EXPECT_EQ(snapshot.missing, (std::vector<std::string>{"hover", "confirmedCancel"}));
    EXPECT_FALSE(snapshot.contract_complete);
    EXPECT_FALSE(snapshot.hover);
    // Declared twice above, with the same effect as once.
    EXPECT_TRUE(snapshot.nav_goal);
    EXPECT_TRUE(snapshot.takeoff);
}

TEST(UgvCapabilities, ReadsTheUgvIds) {
    expect_written(
        TessnetUgvCapabilitiesSnapshot::from_capabilities({}),
        R"({"movePoint":false,"velocityLease":false,"hold":false,"controlState":false,)"
        R"("navGoal":false,"waypointMission":false,"returnHome":false,"plannerSetHome":false,)"
        R"("plannerCancelCurrent":false,"planningState":false,"contractComplete":false,)"
        R"("missing":["movePoint","velocityLease","hold","controlState"]})");

    // The five UGV ids run in the reverse of table order. The last entry is a UAV id, which must
    // leave the UGV navGoal flag false.
    const std::vector<std::string> ids = {
        "com.kestrane.vantor.ugv.planning-state.v1", "com.kestrane.vantor.ugv.control-state.v1",
        "com.kestrane.vantor.ugv.hold.v1",           "com.kestrane.vantor.ugv.velocity-lease.v1",
        "com.kestrane.vantor.ugv.move-point.v1",     "com.kestrane.vantor.uav.nav-goal.v1",
    };
    expect_written(
        TessnetUgvCapabilitiesSnapshot::from_capabilities(ids),
        R"({"movePoint":true,"velocityLease":true,"hold":true,"controlState":true,)"
        R"("navGoal":false,"waypointMission":false,"returnHome":false,"plannerSetHome":false,)"
        R"("plannerCancelCurrent":false,"planningState":true,"contractComplete":true,)"
        R"("missing":[]})");

    // With one required id of four declared, the other three keep their table order and the gap
    // left by hold closes.
    const std::vector<std::string> only_hold = {"com.kestrane.vantor.ugv.hold.v1"};
    EXPECT_EQ(TessnetUgvCapabilitiesSnapshot::from_capabilities(only_hold).missing,
              (std::vector<std::string>{"movePoint", "velocityLease", "controlState"}));
}

}  // namespace
}  // namespace tessnet_monitor::model
