#pragma once

// Everything the monitor knows about one vehicle (a managed entity of a connected
// endpoint), keyed by "<connection id>::<entity uid>": what the entity directory said, the
// latest block of every kind of state it reported (each carries its receive time), its
// leases and its action states.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"
#include "tessnet_monitor/model/localization/localization_context.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"
#include "tessnet_monitor/model/state/authority_lease.hpp"
#include "tessnet_monitor/model/state/awaited_records.hpp"
#include "tessnet_monitor/model/state/camera_context.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

namespace tessnet_monitor::model {

struct VehicleContext {
    // Enough receive times for a steady rate over the last few seconds of samples.
    static constexpr std::size_t local_odom_ring_capacity = 120;

    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    std::string agent_type;
    std::map<std::string, std::string> attributes;
    std::string display_name;
    std::string hardware_id;
    std::vector<std::string> capabilities;
    TessnetFlightCapabilitiesSnapshot flight_capabilities;
    std::optional<LocalizationContext> localization;
    std::string availability;
    std::optional<TessnetVehicleTelemetry> telemetry;
    std::deque<std::uint64_t> local_odom_received_at_ms;  // oldest first
    std::optional<TessnetStatusSummarySnapshot> status_summary;
    std::optional<TessnetFlightControlStateSnapshot> flight_control_state;
    std::optional<TessnetUavControlStateSnapshot> uav_control_state;
    std::optional<TessnetUgvControlStateSnapshot> ugv_control_state;
    std::optional<TessnetUavPlanningStateSnapshot> uav_planning_state;
    std::optional<TessnetUgvPlanningStateSnapshot> ugv_planning_state;
    std::optional<types::operations::formation::TessnetFormationStateSnapshot> formation_state;
    std::optional<TessnetMappingStateSnapshot> mapping_state;
    CameraContext camera;
    std::string authority_state = "WAIT";
    std::map<std::string, std::string> projection_texts;  // the projections' own notes
    std::map<std::string, AuthorityLease> authority_leases;  // by scope
    std::optional<ContinuousControl> continuous_control;
    std::map<std::uint64_t, std::string> action_labels;  // by action id
    std::map<std::uint64_t, types::operations::events::TessnetActionStateSnapshot> action_states;

    std::optional<TessnetGimbalStateSnapshot> gimbal_state;
    std::uint64_t local_odom_received_count = 0;
    // Counts every change of the localization context; each change takes the next value.
    std::uint64_t localization_generation = 0;
    bool gimbal_supported = false;
    bool attached = false;

    // Keeps the newest receive times only.
    void record_local_odom_at(std::uint64_t received_at_ms);

    // The localization context's scene pose and local pose; none without a context.
    std::optional<TessnetLocalOdomSnapshot> scene_pose() const;
    std::optional<TessnetLocalOdomSnapshot> controller_pose() const;
    // The local pose's frame id; empty without one.
    std::string controller_frame() const;

    // Attached, with a localization context that is valid (or locally valid) at `now`.
    bool localization_ready(std::chrono::steady_clock::time_point now) const;
    bool local_control_ready(std::chrono::steady_clock::time_point now) const;
};

// Anything but a UGV needs nothing more; a UGV needs its controller to report odometry
// ready, which it cannot without a control state.
bool controller_odom_source_is_ready(std::string_view agent_type, const TessnetUgvControlStateSnapshot* ugv_control_state);

}  // namespace tessnet_monitor::model
