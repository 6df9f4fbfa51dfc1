/*
 * Writes decoded stream records into the shared monitor state, replacing the previous block of the
 * vehicle or connection the message belongs to. Most vehicle records pass through store, which
 * resolves the vehicle, fills in its entity uid and, where a telemetry member is given, builds an
 * event that is sent once the locked section is over. Mapping and formation states are stored
 * without an event, UGV control builds its event in its own way, and host-system samples go to the
 * connection instead of a vehicle.
 */
#include "tessnet_monitor/runtime/vehicle_projections.hpp"

#include <optional>

#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "tessnet_monitor/model/features/host_system.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::projection {

namespace {

using model::TessnetMonitorInner;
using model::TessnetTelemetrySnapshotEvent;
using model::VehicleContext;

// Stores `record` through `block` for the message's vehicle; with `member`, returns the event
// that carries a copy of it alone.
template <class Record>
std::optional<TessnetTelemetrySnapshotEvent> store(model::MonitorState& state, const tessnet::v2::Message& message,
                                                   Record record, std::optional<Record> VehicleContext::*block,
                                                   std::optional<Record> TessnetTelemetrySnapshotEvent::*member) {
    // Look-up, event and write share one locked section, so the event belongs to the same vehicle
    // entry that is written. A message that matches no known vehicle changes nothing and yields no
    // event.
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<TessnetTelemetrySnapshotEvent> {
        const auto key = vehicle_key_for_message(inner, message);
        if (!key) return std::nullopt;
        const auto vehicle = inner.vehicles.find(*key);
        if (vehicle == inner.vehicles.end()) return std::nullopt;
        // The vehicle the message was attributed to, also when it named none.
        if constexpr (requires { record.entity_uid; }) record.entity_uid = vehicle->second.entity_uid;
        // Without a member there is nothing to announce, so the record is moved straight into the
        // block and the event is never built.
        if (member == nullptr) {
            vehicle->second.*block = std::move(record);
            return std::nullopt;
        }
        TessnetTelemetrySnapshotEvent event = model::telemetry_event_for(inner, *key);
        // The event takes its copy before the next line moves the record away; in the other order
        // it would carry a moved-from record.
        event.*member = record;
        vehicle->second.*block = std::move(record);
        return event;
    });
}

template <class Record>
void store_and_send(model::MonitorState& state, const tessnet::v2::Message& message, Record record,
                    std::optional<Record> VehicleContext::*block,
                    std::optional<Record> TessnetTelemetrySnapshotEvent::*member, TelemetrySender& telemetry) {
    // The record is moved into store, so the event holds the only copy left here. It is empty only
    // when no vehicle was found, because the callers in this namespace pass a real member.
    auto event = store(state, message, std::move(record), block, member);
    // A send without receivers is no error: the block is stored already.
    if (event) telemetry.send(std::move(*event));
}

}  // namespace

void apply_status_summary(model::MonitorState& state, const tessnet::v2::Message& message,
                          model::TessnetStatusSummarySnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::status_summary,
                   &TessnetTelemetrySnapshotEvent::status_summary, telemetry);
}

void apply_flight_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                                model::TessnetFlightControlStateSnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::flight_control_state,
                   &TessnetTelemetrySnapshotEvent::flight_control_state, telemetry);
}

void apply_uav_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                             model::TessnetUavControlStateSnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::uav_control_state,
                   &TessnetTelemetrySnapshotEvent::uav_control_state, telemetry);
}

// The event member is named planning_state, without the vehicle type; the UGV counterpart below
// has a separate member, so the two must not be swapped.
void apply_uav_planning_state(model::MonitorState& state, const tessnet::v2::Message& message,
                              model::TessnetUavPlanningStateSnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::uav_planning_state,
                   &TessnetTelemetrySnapshotEvent::planning_state, telemetry);
}

void apply_ugv_planning_state(model::MonitorState& state, const tessnet::v2::Message& message,
                              model::TessnetUgvPlanningStateSnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::ugv_planning_state,
                   &TessnetTelemetrySnapshotEvent::ugv_planning_state, telemetry);
}

void apply_gimbal_state(model::MonitorState& state, const tessnet::v2::Message& message,
                        model::TessnetGimbalStateSnapshot record, TelemetrySender telemetry) {
    store_and_send(state, message, std::move(record), &VehicleContext::gimbal_state,
                   &TessnetTelemetrySnapshotEvent::gimbal_state, telemetry);
}

// No telemetry sender is taken: the null member makes store return nothing, and the result is
// dropped. The template argument has to be spelled out, because the record type can't be deduced
// from nullptr.
void apply_mapping_state(model::MonitorState& state, const tessnet::v2::Message& message,
                         model::TessnetMappingStateSnapshot record) {
    (void)store<model::TessnetMappingStateSnapshot>(state, message, std::move(record), &VehicleContext::mapping_state,
                                                    nullptr);
}

// Copies the message field by field and leaves parts the sender omitted at the snapshot's
// defaults. It touches no shared state, so it needs no lock; apply_formation_state stores the
// result.
model::types::operations::formation::TessnetFormationStateSnapshot formation_state_snapshot(
    const com::kestrane::vantor::v2::FormationState& m, std::uint64_t received_at_ms) {
    namespace formation = model::types::operations::formation;
    formation::TessnetFormationStateSnapshot out;
    out.source_stamp_ns = m.source_stamp_ns();
    out.frame_id = m.frame_id();
    out.agent_id = m.agent_id();
    // Presence is tested first, since reading an absent submessage would give default values that
    // look like a real epoch.
    if (m.has_task_epoch()) {
        out.task_epoch = formation::TessnetFormationTaskEpoch{m.task_epoch().domain_created_ns(),
                                                              m.task_epoch().origin_agent_id(),
                                                              m.task_epoch().origin_sequence()};
    }
    out.task_payload_digest = m.task_payload_digest();
    out.activation_time_domain_ns = m.activation_time_domain_ns();
    // The enums are kept as plain numbers, and no value is rejected here.
    out.phase = static_cast<std::uint32_t>(m.phase());
    out.formation_type = static_cast<std::uint32_t>(m.formation_type());
    out.formation_established = m.formation_established();
    out.dynamic_running = m.dynamic_running();
    out.dynamic_start_time_domain_ns = m.dynamic_start_time_domain_ns();
    out.virtual_leader_target_valid = m.virtual_leader_target_valid();
    // The one string that is trimmed: " team-a " is stored as "team-a". The others are copied as
    // received.
    out.virtual_leader_team_id = std::string(::vantor::text::trim_white_space(m.virtual_leader_team_id()));
    // Whether a target is stored depends on the pose being present, not on
    // virtual_leader_target_valid, which is copied separately. A true flag without a pose leaves
    // the target empty, and a pose with a false flag is still stored.
    if (m.has_virtual_leader_target()) {
        const auto& pose = m.virtual_leader_target();
        formation::TessnetFormationPose target;
        // Position and orientation are optional on their own, so a pose with only a position keeps
        // the default orientation of TessnetFormationPose.
        if (pose.has_position()) {
            target.x_m = pose.position().x();
            target.y_m = pose.position().y();
            target.z_m = pose.position().z();
        }
        if (pose.has_orientation()) {
            target.qx = pose.orientation().x();
            target.qy = pose.orientation().y();
            target.qz = pose.orientation().z();
            target.qw = pose.orientation().w();
        }
        out.virtual_leader_target = target;
    }
    out.formation_layout_key = m.formation_layout_key();
    out.formation_layout_valid = m.formation_layout_valid();
    out.last_error = m.last_error();
    out.received_at_ms = received_at_ms;
    return out;
}

void apply_formation_state(model::MonitorState& state, const tessnet::v2::Message& message,
                           model::types::operations::formation::TessnetFormationStateSnapshot record) {
    (void)store<model::types::operations::formation::TessnetFormationStateSnapshot>(
        state, message, std::move(record), &VehicleContext::formation_state, nullptr);
}

// Repeats the look-up of store instead of using it, because the event is built from the record and
// the steady clock by ugv_control_state_event.
void apply_ugv_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                             model::TessnetUgvControlStateSnapshot record, TelemetrySender telemetry) {
    auto event = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<TessnetTelemetrySnapshotEvent> {
        const auto key = vehicle_key_for_message(inner, message);
        if (!key) return std::nullopt;
        const auto vehicle = inner.vehicles.find(*key);
        if (vehicle == inner.vehicles.end()) return std::nullopt;
        // Set before the event is built, so the event and the stored block name the same vehicle.
        record.entity_uid = vehicle->second.entity_uid;
        // Has to run before the move below. At this point the vehicle still holds its previous
        // control state, while the new one is passed in as record.
        auto e = model::ugv_control_state_event(inner, *key, record, inner.clock.steady_now());
        vehicle->second.ugv_control_state = std::move(record);
        return e;
    });
    if (event) telemetry.send(std::move(*event));
}

void apply_host_system(model::MonitorState& state, const tessnet::v2::Message& message,
                       const protocol::StreamSample& sample) {
    // Decoding needs no shared state and runs before the lock. A sample that can't be decoded
    // leaves the last snapshot in place.
    const auto decoded = protocol::decode_host_system(sample.data);
    if (!decoded) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto id = connection_id_for_message(inner, message);
        if (!id) return;
        auto& connection = inner.connections.at(*id);
        // Only the endpoint's own stream is accepted: for endpoint "ep1" that is exactly
        // "ep1.host_system", the same uid subscribe_host_system asks for. Another stream leaves
        // the connection unchanged.
        if (sample.stream_uid != connection.endpoint_uid + ".host_system") return;
        // Read once, so the snapshot and its Received wrapper carry the same time.
        const std::uint64_t now_ms = inner.now_ms();
        connection.host_system = model::Received<model::TessnetHostSystemSnapshot>{
            model::host_system_snapshot(*decoded, now_ms), now_ms};
    });
}

}  // namespace tessnet_monitor::runtime::projection
