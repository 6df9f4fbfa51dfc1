/*
 * Answers pose and readiness questions from a vehicle's stored blocks. Most answers come from the
 * optional localization context, and its absence reads as no pose, an empty frame or not ready.
 * The caller supplies the time for the readiness tests.
 */
#include "tessnet_monitor/model/state/vehicle_context.hpp"

#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::model {

void VehicleContext::record_local_odom_at(std::uint64_t received_at_ms) {
    // At capacity the append makes 121 entries for a moment; the loop then drops the oldest,
    // leaving 120.
    local_odom_received_at_ms.push_back(received_at_ms);
    while (local_odom_received_at_ms.size() > local_odom_ring_capacity) local_odom_received_at_ms.pop_front();
}

std::optional<TessnetLocalOdomSnapshot> VehicleContext::scene_pose() const {
    if (!localization) return std::nullopt;
    return localization->scene_pose();
}

std::optional<TessnetLocalOdomSnapshot> VehicleContext::controller_pose() const {
    if (!localization) return std::nullopt;
    return localization->local_pose();
}

std::string VehicleContext::controller_frame() const {
    // A context can exist without a pose, so both are tested before the frame id is read.
    if (!localization || !localization->pose) return {};
    return localization->pose->frame_id;
}

bool VehicleContext::localization_ready(std::chrono::steady_clock::time_point now) const {
    return attached && localization && localization->is_valid(now);
}

bool VehicleContext::local_control_ready(std::chrono::steady_clock::time_point now) const {
    return attached && localization && localization->is_local_valid(now);
}

bool controller_odom_source_is_ready(std::string_view agent_type,
                                     const TessnetUgvControlStateSnapshot* ugv_control_state) {
    if (VehicleKind::parse(agent_type) != VehicleKind::ugv) return true;
    // The null test short-circuits, so a missing control state is not dereferenced.
    return ugv_control_state != nullptr && ugv_control_state->odom_ready;
}

}  // namespace tessnet_monitor::model
