/*
 * Copies one vehicle's state into a record, judging everything against the single instant passed
 * in. That instant carries two clocks: wall-clock milliseconds give the blocks their ages, and
 * steady time decides leases, localization and control readiness. Most received blocks travel with
 * a fresh flag and an age from one check; the two poses take only their age from it, and their
 * flag from the vehicle's readiness.
 */
#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// Assigns all three outputs on each call, so an unset block clears the value too, and flag and age
// cannot come from different checks.
template <class Block>
void place(const std::optional<Block>& block, std::uint64_t now_ms, std::optional<Block>& value, bool& fresh,
           std::optional<std::uint64_t>& age_ms) {
    value = block;
    const Freshness freshness = freshness_of(block, now_ms);
    fresh = freshness.fresh;
    age_ms = freshness.age_ms;
}

std::optional<std::uint64_t> age_of(const std::optional<TessnetLocalOdomSnapshot>& pose, std::uint64_t now_ms) {
    return freshness_of(pose, now_ms).age_ms;
}

}  // namespace

TessnetVehicleSnapshot vehicle_snapshot(const VehicleContext& vehicle, const SnapshotInstant& now,
                                        bool runtime_started, LiveSessionDiagnostics live_sessions) {
    const std::uint64_t now_ms = now.now_ms;
    TessnetVehicleSnapshot out;
    out.descriptor = managed_entity_snapshot(vehicle);
    out.authority_state = vehicle.authority_state;
    out.authority_leases.reserve(vehicle.authority_leases.size());
    for (const auto& [scope, lease] : vehicle.authority_leases) {
        out.authority_leases.push_back(authority_lease_snapshot(lease, now.steady_now));
    }

    out.controller_odom = vehicle.controller_pose();
    if (out.controller_odom && !out.controller_odom->frame_id.empty()) {
        out.controller_navigation_frame_id = out.controller_odom->frame_id;
    }
    // Null tells the readiness check that the vehicle holds no UGV control state; the pointer
    // looks into `vehicle` and is not kept.
    const TessnetUgvControlStateSnapshot* ugv_state =
        vehicle.ugv_control_state ? &*vehicle.ugv_control_state : nullptr;
    // Both the source and local control must be ready, so a pose with a small age can still be
    // reported as not fresh.
    out.controller_odom_fresh = controller_odom_source_is_ready(vehicle.agent_type, ugv_state) &&
                                vehicle.local_control_ready(now.steady_now);
    out.controller_odom_age_ms = age_of(out.controller_odom, now_ms);

    place(vehicle.telemetry, now_ms, out.telemetry, out.telemetry_fresh, out.telemetry_age_ms);
    if (vehicle.localization) out.localization = vehicle.localization->snapshot(now.steady_now);
    out.local_odom = vehicle.scene_pose();
    out.local_odom_fresh = vehicle.localization_ready(now.steady_now);
    out.local_odom_age_ms = age_of(out.local_odom, now_ms);
    out.local_odom_received_count = vehicle.local_odom_received_count;
    // Arrivals at 1000, 1500 and 2000 ms give 2 x 1000 / 1000 = 2 Hz. The current time plays no
    // part, so the rate does not show that messages have stopped; the age does.
    out.local_odom_rate_hz = local_odom_rate_hz(vehicle.local_odom_received_at_ms);

    place(vehicle.status_summary, now_ms, out.status_summary, out.status_summary_fresh, out.status_summary_age_ms);
    place(vehicle.flight_control_state, now_ms, out.flight_control_state, out.flight_control_state_fresh,
          out.flight_control_state_age_ms);
    place(vehicle.uav_control_state, now_ms, out.uav_control_state, out.uav_control_state_fresh,
          out.uav_control_state_age_ms);
    place(vehicle.ugv_control_state, now_ms, out.ugv_control_state, out.ugv_control_state_fresh,
          out.ugv_control_state_age_ms);
    place(vehicle.uav_planning_state, now_ms, out.planning_state, out.planning_state_fresh,
          out.planning_state_age_ms);
    place(vehicle.ugv_planning_state, now_ms, out.ugv_planning_state, out.ugv_planning_state_fresh,
          out.ugv_planning_state_age_ms);
    // Copied without a flag or an age, unlike its neighbours.
    out.formation_state = vehicle.formation_state;
    place(vehicle.mapping_state, now_ms, out.mapping_state, out.mapping_state_fresh, out.mapping_state_age_ms);
    // Reads the copy placed above, so it must follow that call. A frame id of blanks alone leaves
    // the field unset.
    if (out.planning_state && out.planning_state->planner_frame_id &&
        !::vantor::text::trim_white_space(*out.planning_state->planner_frame_id).empty()) {
        out.planner_frame_id = out.planning_state->planner_frame_id;  // unchanged, padding included
    }
    place(vehicle.gimbal_state, now_ms, out.gimbal_state, out.gimbal_state_fresh, out.gimbal_state_age_ms);
    out.gimbal_supported = vehicle.gimbal_supported;

    out.action_states.reserve(vehicle.action_states.size());
    for (const auto& [action_id, state] : vehicle.action_states) out.action_states.push_back(state);

    // Last use of `live_sessions`, which is moved from here.
    out.camera = types::media::camera_context_snapshot(vehicle.camera.parts(), std::move(live_sessions),
                                                       runtime_started, now_ms);
    return out;
}

}  // namespace tessnet_monitor::model
