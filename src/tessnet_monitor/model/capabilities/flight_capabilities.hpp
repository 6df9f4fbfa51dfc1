/*
 * Pairs two records of flags with the functions that fill them and the field lists that give their
 * JSON names. A default record means that nothing has been declared, and it equals what the
 * functions return for an empty id list. To keep that true, the default missing lists here have to
 * agree with the required rows of the tables in the .cpp file, in names and in order.
 */
#pragma once

// The capability records the console enables commands by: which of the known capability
// ids a vehicle declares, and which of the required ones it lacks.

#include <span>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// The flags are independent of each other: each one tells only whether its own id was declared.
struct TessnetFlightCapabilitiesSnapshot {
    bool takeoff = false;
    bool land = false;
    bool hover = false;
    bool emergency_kill = false;
    bool direct_control = false;
    bool waypoint_mission = false;
    // This flag, the two planner flags and nav_goal are optional: they can be false while
    // contract_complete is true.
    bool return_home = false;
    bool planner_cancel_current = false;
    bool planner_set_home = false;
    bool confirmed_terminal = false;
    bool confirmed_cancel = false;
    bool nav_goal = false;
    // Set by the reading function to whether missing is empty. It is a stored value, so code that
    // edits missing by hand has to update it too.
    bool contract_complete = false;
    // Until a directory entry is applied, the vehicle lacks every required capability.
    std::vector<std::string> missing = {"takeoff",           "land",           "hover",
                                        "emergencyKill",     "directControl",  "waypointMission",
                                        "confirmedTerminal", "confirmedCancel"};

    // Compares missing element by element, so two records with the same names in a different order
    // are not equal.
    bool operator==(const TessnetFlightCapabilitiesSnapshot&) const = default;
};

// The UGV counterpart, with a shorter contract: move_point, velocity_lease, hold and
// control_state.
struct TessnetUgvCapabilitiesSnapshot {
    bool move_point = false;
    bool velocity_lease = false;
    bool hold = false;
    bool control_state = false;
    bool nav_goal = false;
    // Optional for a UGV, unlike the flight record's member of the same name.
    bool waypoint_mission = false;
    bool return_home = false;
    bool planner_set_home = false;
    bool planner_cancel_current = false;
    bool planning_state = false;
    bool contract_complete = false;
    // The keys of the required rows of ugv_rows, in table order. Making another row required means
    // adding its key here as well.
    std::vector<std::string> missing = {"movePoint", "velocityLease", "hold", "controlState"};

    // Whole, case-sensitive ids; duplicates, unknown ids and order have no effect.
    static TessnetUgvCapabilitiesSnapshot from_capabilities(
        std::span<const std::string> capability_ids);

    bool operator==(const TessnetUgvCapabilitiesSnapshot&) const = default;
};

// Whole, case-sensitive ids; duplicates, unknown ids and order have no effect.
TessnetFlightCapabilitiesSnapshot vantor_flight_capabilities(
    std::span<const std::string> capability_ids);

// The fields are written in the order given here. The names must match the keys in flight_rows, so
// that an entry of missing can be matched to the flag it speaks of.
constexpr auto describe(vantor::record::type_tag<TessnetFlightCapabilitiesSnapshot>) {
    using R = TessnetFlightCapabilitiesSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFlightCapabilitiesSnapshot", field("takeoff", &R::takeoff), field("land", &R::land),
        field("hover", &R::hover), field("emergencyKill", &R::emergency_kill),
        field("directControl", &R::direct_control), field("waypointMission", &R::waypoint_mission),
        field("returnHome", &R::return_home),
        field("plannerCancelCurrent", &R::planner_cancel_current),
        field("plannerSetHome", &R::planner_set_home),
        field("confirmedTerminal", &R::confirmed_terminal),
        field("confirmedCancel", &R::confirmed_cancel), field("navGoal", &R::nav_goal),
        field("contractComplete", &R::contract_complete), field("missing", &R::missing));
}

// The names of the first four fields are also the entries missing can hold, so renaming one means
// changing ugv_rows and the default list too.
constexpr auto describe(vantor::record::type_tag<TessnetUgvCapabilitiesSnapshot>) {
    using R = TessnetUgvCapabilitiesSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvCapabilitiesSnapshot", field("movePoint", &R::move_point),
        field("velocityLease", &R::velocity_lease), field("hold", &R::hold),
        field("controlState", &R::control_state), field("navGoal", &R::nav_goal),
        field("waypointMission", &R::waypoint_mission), field("returnHome", &R::return_home),
        field("plannerSetHome", &R::planner_set_home),
        field("plannerCancelCurrent", &R::planner_cancel_current),
        field("planningState", &R::planning_state),
        field("contractComplete", &R::contract_complete), field("missing", &R::missing));
}

}  // namespace tessnet_monitor::model

// Placed outside the namespace, hence the full type names. Each line has its
// VANTOR_RECORD_INSTANTIATE_WRITERS partner in the .cpp file.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetFlightCapabilitiesSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetUgvCapabilitiesSnapshot);
