/*
 * Holds the flat record written for one vehicle, together with the description that gives its
 * members their keys. The struct is filled once from the live vehicle, and both the value and the
 * text output then take names and order from that description. Besides the state blocks it stores
 * answers already worked out for the snapshot's instant: whether a block was fresh and how old it
 * was in milliseconds. Nothing here works them out again, so a kept copy goes on showing the age
 * it was made with. A new member reaches the output only once describe lists it too.
 */
#pragma once

// What the monitor shows of one vehicle: its descriptor, authority, and the latest block of
// every kind of state with its freshness. A copy made for one snapshot; written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/localization/localization_snapshot.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"
#include "tessnet_monitor/model/snapshot/connection_snapshot.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"
#include "tessnet_monitor/model/types/camera/camera_context.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

namespace tessnet_monitor::model {

// The three keys without a value are left out rather than written as null, so a record
// has 42 to 45 keys.
struct TessnetVehicleSnapshot {
    TessnetManagedEntitySnapshot descriptor;
    // The same text a new AuthorityLease starts with, so a vehicle without any lease reads as
    // waiting.
    std::string authority_state = "WAIT";
    std::vector<TessnetAuthorityLeaseSnapshot> authority_leases;  // by scope
    std::optional<std::string> controller_navigation_frame_id;   // left out when none or empty
    std::optional<TessnetLocalOdomSnapshot> controller_odom;      // left out when none
    // Judged apart from local_odom_fresh: a UGV whose control state is absent or reports odometry
    // not ready has this false while the other can still be true.
    bool controller_odom_fresh = false;
    std::optional<std::uint64_t> controller_odom_age_ms;
    std::optional<TessnetVehicleTelemetry> telemetry;
    bool telemetry_fresh = false;
    std::optional<std::uint64_t> telemetry_age_ms;
    // Has no fresh flag or age beside it, unlike most blocks here; when none it is written as
    // null, not left out.
    std::optional<TessnetLocalizationSnapshot> localization;
    std::optional<TessnetLocalOdomSnapshot> local_odom;
    bool local_odom_fresh = false;
    std::optional<std::uint64_t> local_odom_age_ms;
    std::uint64_t local_odom_received_count = 0;
    // Taken from the times of recent arrivals, not from the count above: arrivals at 1000, 1100
    // and 1200 ms give 10. Fewer than two arrivals give 0.
    float local_odom_rate_hz = 0;
    std::optional<TessnetStatusSummarySnapshot> status_summary;
    bool status_summary_fresh = false;
    std::optional<std::uint64_t> status_summary_age_ms;
    std::optional<TessnetFlightControlStateSnapshot> flight_control_state;
    bool flight_control_state_fresh = false;
    std::optional<std::uint64_t> flight_control_state_age_ms;
    std::optional<TessnetUavControlStateSnapshot> uav_control_state;
    bool uav_control_state_fresh = false;
    std::optional<std::uint64_t> uav_control_state_age_ms;
    std::optional<TessnetUgvControlStateSnapshot> ugv_control_state;
    bool ugv_control_state_fresh = false;
    std::optional<std::uint64_t> ugv_control_state_age_ms;
    // Its fresh flag and age stand further down, after planner_frame_id; the pair that follows
    // next belongs to the UGV block.
    std::optional<TessnetUavPlanningStateSnapshot> planning_state;
    std::optional<TessnetUgvPlanningStateSnapshot> ugv_planning_state;
    bool ugv_planning_state_fresh = false;
    std::optional<std::uint64_t> ugv_planning_state_age_ms;
    std::optional<types::operations::formation::TessnetFormationStateSnapshot> formation_state;
    std::optional<TessnetMappingStateSnapshot> mapping_state;
    bool mapping_state_fresh = false;
    std::optional<std::uint64_t> mapping_state_age_ms;
    // A frame made only of spaces or tabs becomes none, while one such as " map " keeps its
    // spaces.
    std::optional<std::string> planner_frame_id;  // left out when none or blank
    bool planning_state_fresh = false;
    std::optional<std::uint64_t> planning_state_age_ms;
    std::optional<TessnetGimbalStateSnapshot> gimbal_state;
    bool gimbal_state_fresh = false;
    std::optional<std::uint64_t> gimbal_state_age_ms;
    bool gimbal_supported = false;
    std::vector<types::operations::events::TessnetActionStateSnapshot> action_states;  // by action id
    types::media::TessnetCameraContextSnapshot camera;
    // Compares the ages and counters as well, so two snapshots of an unchanged vehicle differ as
    // soon as one age moves from 100 to 101.
    bool operator==(const TessnetVehicleSnapshot&) const = default;
};

// The tag carries the struct as its template argument, so an unqualified call finds this overload
// by argument-dependent lookup; it has to stay in the struct's own namespace.
constexpr auto describe(vantor::record::type_tag<TessnetVehicleSnapshot>) {
    using R = TessnetVehicleSnapshot;
    using vantor::record::field;
    // Keys come out in the order of these arguments, and the tests compare that order. The flags
    // are all bool and the ages all share one optional type, so a key paired with the wrong member
    // still compiles; check each name against its pointer when adding or moving a line.
    return vantor::record::record<R>(
        "TessnetVehicleSnapshot", field("descriptor", &R::descriptor), field("authorityState", &R::authority_state),
        field("authorityLeases", &R::authority_leases),
        field("controllerNavigationFrameId", &R::controller_navigation_frame_id).omitted_when_none(),
        field("controllerOdom", &R::controller_odom).omitted_when_none(),
        field("controllerOdomFresh", &R::controller_odom_fresh),
        field("controllerOdomAgeMs", &R::controller_odom_age_ms), field("telemetry", &R::telemetry),
        field("telemetryFresh", &R::telemetry_fresh), field("telemetryAgeMs", &R::telemetry_age_ms),
        field("localization", &R::localization), field("localOdom", &R::local_odom),
        field("localOdomFresh", &R::local_odom_fresh), field("localOdomAgeMs", &R::local_odom_age_ms),
        field("localOdomReceivedCount", &R::local_odom_received_count),
        field("localOdomRateHz", &R::local_odom_rate_hz), field("statusSummary", &R::status_summary),
        field("statusSummaryFresh", &R::status_summary_fresh),
        field("statusSummaryAgeMs", &R::status_summary_age_ms),
        field("flightControlState", &R::flight_control_state),
        field("flightControlStateFresh", &R::flight_control_state_fresh),
        field("flightControlStateAgeMs", &R::flight_control_state_age_ms),
        field("uavControlState", &R::uav_control_state),
        field("uavControlStateFresh", &R::uav_control_state_fresh),
        field("uavControlStateAgeMs", &R::uav_control_state_age_ms),
        field("ugvControlState", &R::ugv_control_state),
        field("ugvControlStateFresh", &R::ugv_control_state_fresh),
        field("ugvControlStateAgeMs", &R::ugv_control_state_age_ms), field("planningState", &R::planning_state),
        field("ugvPlanningState", &R::ugv_planning_state),
        field("ugvPlanningStateFresh", &R::ugv_planning_state_fresh),
        field("ugvPlanningStateAgeMs", &R::ugv_planning_state_age_ms),
        field("formationState", &R::formation_state), field("mappingState", &R::mapping_state),
        field("mappingStateFresh", &R::mapping_state_fresh), field("mappingStateAgeMs", &R::mapping_state_age_ms),
        field("plannerFrameId", &R::planner_frame_id).omitted_when_none(),
        field("planningStateFresh", &R::planning_state_fresh),
        field("planningStateAgeMs", &R::planning_state_age_ms), field("gimbalState", &R::gimbal_state),
        field("gimbalStateFresh", &R::gimbal_state_fresh), field("gimbalStateAgeMs", &R::gimbal_state_age_ms),
        field("gimbalSupported", &R::gimbal_supported), field("actionStates", &R::action_states),
        field("camera", &R::camera));
}

}  // namespace tessnet_monitor::model

// Stands outside the namespace, so the type is named in full and must follow any move or renaming
// of the struct.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetVehicleSnapshot);
