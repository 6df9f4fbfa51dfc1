#pragma once

// Everything the monitor knows about one vehicle (a managed entity of a connected
// endpoint), keyed by "<connection id>::<entity uid>": what the entity directory said, the
// latest block of every kind of state it reported, its leases and its action states.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"
#include "tessnet_monitor/model/state/authority_lease.hpp"
#include "tessnet_monitor/model/state/awaited_records.hpp"
#include "tessnet_monitor/model/state/camera_context.hpp"
#include "tessnet_monitor/model/state/received.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

namespace tessnet_monitor::model {

struct VehicleContext {
    // Enough receive times for a steady rate over the last few samples.
    static constexpr std::size_t local_odom_ring_capacity = 32;

    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    std::string agent_type;
    std::map<std::string, std::string> attributes;
    std::string display_name;
    std::string hardware_id;
    std::vector<std::string> capabilities;
    TessnetFlightCapabilitiesSnapshot flight_capabilities;
    std::optional<awaited::LocalizationContext> localization;
    std::string availability;
    std::optional<Received<awaited::TessnetVehicleTelemetry>> telemetry;
    std::deque<std::uint64_t> local_odom_received_at_ms;  // oldest first
    std::optional<Received<awaited::TessnetStatusSummarySnapshot>> status_summary;
    std::optional<Received<awaited::TessnetFlightControlStateSnapshot>> flight_control_state;
    std::optional<Received<awaited::TessnetUavControlStateSnapshot>> uav_control_state;
    std::optional<Received<awaited::TessnetUgvControlStateSnapshot>> ugv_control_state;
    std::optional<Received<awaited::TessnetUavPlanningStateSnapshot>> uav_planning_state;
    std::optional<Received<awaited::TessnetUgvPlanningStateSnapshot>> ugv_planning_state;
    std::optional<types::operations::formation::TessnetFormationStateSnapshot> formation_state;
    std::optional<Received<awaited::TessnetMappingStateSnapshot>> mapping_state;
    CameraContext camera;
    std::string authority_state = "WAIT";
    std::map<std::string, std::string> projection_texts;  // the projections' own notes
    std::map<std::string, AuthorityLease> authority_leases;  // by scope
    std::optional<ContinuousControl> continuous_control;
    std::map<std::uint64_t, std::string> action_labels;  // by action id
    std::map<std::uint64_t, types::operations::events::TessnetActionStateSnapshot> action_states;

    std::optional<Received<awaited::TessnetGimbalStateSnapshot>> gimbal_state;
    std::uint64_t local_odom_received_count = 0;
    bool gimbal_supported = false;
    bool attached = false;

    // Keeps the newest receive times only.
    void record_local_odom_at(std::uint64_t received_at_ms);
};

}  // namespace tessnet_monitor::model
