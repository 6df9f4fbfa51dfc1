/*
 * Turns a vehicle's list of declared capability ids into a record of flags, driven by one table
 * for UAVs and one for UGVs. Each row ties an id to the flag it sets, to the name reported when it
 * is missing and to whether the contract needs it. Both public functions hand their table to the
 * same template, so a new capability needs a row here and a member and field in the header, but no
 * new logic.
 */
#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"

#include <algorithm>
#include <string_view>

namespace tessnet_monitor::model {
namespace {

// One capability of a Snapshot type; the template lets both record types share the reading code.
template <class Snapshot>
struct CapabilityRow {
    // A pointer to member, so a row can name which flag to set before there is a record to set it
    // in.
    bool Snapshot::*flag;
    // The name put in the missing list, spelled like the flag's JSON key and not like the
    // capability id.
    std::string_view key;
    std::string_view capability_id;
    // When false, an undeclared capability only leaves its flag false; it is not listed as missing
    // and does not hold back contract_complete.
    bool required;
};

using FlightRow = CapabilityRow<TessnetFlightCapabilitiesSnapshot>;
using UgvRow = CapabilityRow<TessnetUgvCapabilitiesSnapshot>;
using F = TessnetFlightCapabilitiesSnapshot;
using U = TessnetUgvCapabilitiesSnapshot;

// Table order is the order of the missing list.
constexpr FlightRow flight_rows[] = {
    {&F::takeoff, "takeoff", "com.kestrane.vantor.uav.action.takeoff.v1", true},
    {&F::land, "land", "com.kestrane.vantor.uav.action.land.v1", true},
    {&F::hover, "hover", "com.kestrane.vantor.uav.action.hover.v1", true},
    {&F::emergency_kill, "emergencyKill", "com.kestrane.vantor.uav.action.emergency-kill.v1", true},
    {&F::direct_control, "directControl", "com.kestrane.vantor.uav.direct-control.v1", true},
    {&F::waypoint_mission, "waypointMission", "com.kestrane.vantor.uav.waypoint-mission.v1", true},
    {&F::return_home, "returnHome", "com.kestrane.vantor.uav.return-home.v1", false},
    {&F::planner_cancel_current, "plannerCancelCurrent",
     "com.kestrane.vantor.uav.planner.cancel-current.v1", false},
    {&F::planner_set_home, "plannerSetHome", "com.kestrane.vantor.uav.planner.set-home.v1", false},
    {&F::confirmed_terminal, "confirmedTerminal",
     "com.kestrane.vantor.action.confirmed-terminal.v1", true},
    {&F::confirmed_cancel, "confirmedCancel", "com.kestrane.vantor.action.confirmed-cancel.v1",
     true},
    {&F::nav_goal, "navGoal", "com.kestrane.vantor.uav.nav-goal.v1", false},
};

// Only the first four rows are required. The ids have their own ugv prefix, so a UAV id for a
// capability of the same name does not match.
constexpr UgvRow ugv_rows[] = {
    {&U::move_point, "movePoint", "com.kestrane.vantor.ugv.move-point.v1", true},
    {&U::velocity_lease, "velocityLease", "com.kestrane.vantor.ugv.velocity-lease.v1", true},
    {&U::hold, "hold", "com.kestrane.vantor.ugv.hold.v1", true},
    {&U::control_state, "controlState", "com.kestrane.vantor.ugv.control-state.v1", true},
    {&U::nav_goal, "navGoal", "com.kestrane.vantor.ugv.nav-goal.v1", false},
    {&U::waypoint_mission, "waypointMission", "com.kestrane.vantor.ugv.waypoint-mission.v1", false},
    {&U::return_home, "returnHome", "com.kestrane.vantor.ugv.return-home.v1", false},
    {&U::planner_set_home, "plannerSetHome", "com.kestrane.vantor.ugv.planner.set-home.v1", false},
    {&U::planner_cancel_current, "plannerCancelCurrent",
     "com.kestrane.vantor.ugv.planner.cancel-current.v1", false},
    {&U::planning_state, "planningState", "com.kestrane.vantor.ugv.planning-state.v1", false},
};

template <class Snapshot, std::size_t N>
Snapshot from_rows(const CapabilityRow<Snapshot> (&rows)[N],
                   std::span<const std::string> capability_ids) {
    Snapshot snapshot;
    // A new record starts with its required names already in missing. Without the clear, the loop
    // would add to that list and the contract could not become complete.
    snapshot.missing.clear();
    for (const auto& row : rows) {
        // Compares whole strings and asks only whether the id occurs, which is why repeats,
        // unknown ids and order change nothing.
        const bool declared = std::find(capability_ids.begin(), capability_ids.end(),
                                        row.capability_id) != capability_ids.end();
        // The member access row.flag binds before .*, so this writes the flag of snapshot that the
        // row points to.
        snapshot.*row.flag = declared;
        if (row.required && !declared) snapshot.missing.emplace_back(row.key);
    }
    // Has to follow the loop, since it is derived from the finished list. A vehicle lacking only
    // nav_goal is still complete.
    snapshot.contract_complete = snapshot.missing.empty();
    return snapshot;
}

}  // namespace

TessnetFlightCapabilitiesSnapshot vantor_flight_capabilities(
    std::span<const std::string> capability_ids) {
    return from_rows(flight_rows, capability_ids);
}

TessnetUgvCapabilitiesSnapshot TessnetUgvCapabilitiesSnapshot::from_capabilities(
    std::span<const std::string> capability_ids) {
    return from_rows(ugv_rows, capability_ids);
}

}  // namespace tessnet_monitor::model

// Matches the VANTOR_RECORD_EXTERN_WRITERS lines at the end of the header; a record type named
// there needs its line here.
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetFlightCapabilitiesSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetUgvCapabilitiesSnapshot);
