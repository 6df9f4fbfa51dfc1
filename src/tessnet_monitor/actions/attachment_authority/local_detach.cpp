/*
 * Undoes an attachment purely inside the shared monitor state. The vehicle's own entry is reset
 * first, then the streams of its entity are purged from the connection it is on, and last the two
 * console-wide selections are cleared if they name it. The entry itself stays in the map, so the
 * vehicle can still be found by its key afterwards.
 */
#include "tessnet_monitor/actions/attachment_authority/local_detach.hpp"

#include <algorithm>
#include <set>

namespace tessnet_monitor::actions {

namespace {

// The entity's own streams are named "<entity uid>." and more; an uid that merely shares
// the first characters is another entity's.
bool owned_by(const std::string& stream_uid, const std::string& entity_uid) {
    // With entity "uav-1", the stream "uav-1.cam" has '.' at index 5 and matches, while
    // "uav-10.cam" has '0' there and does not. The size test keeps that index in range.
    return stream_uid.size() > entity_uid.size() && stream_uid.starts_with(entity_uid) &&
           stream_uid[entity_uid.size()] == '.';
}

void forget_streams(model::ConnectionContext& c, const std::string& entity_uid) {
    // The selected localization stream may carry any name: it is the entity's all the same.
    std::string localization_stream;
    if (const auto selected = c.localization_selections.find(entity_uid); selected != c.localization_selections.end()) {
        localization_stream = selected->second.stream_uid;
    }
    // The emptiness test matters when nothing is selected: without it, a stream with an empty uid
    // would count as the entity's.
    const auto owned = [&](const std::string& uid) {
        return owned_by(uid, entity_uid) || (!localization_stream.empty() && uid == localization_stream);
    };
    // Names are gathered first and erased afterwards, because subscribed_stream_uids is both
    // searched and erased from. The set also merges a uid found in several places.
    std::set<std::string> streams;
    // Here the recorded owner decides, whatever the stream is called.
    for (const auto& [uid, binding] : c.visual_stream_bindings) {
        if (binding.owner_entity_uid == entity_uid) streams.insert(uid);
    }
    for (const auto& uid : c.catalog_stream_uids) {
        if (owned(uid)) streams.insert(uid);
    }
    for (const auto& uid : c.subscribed_stream_uids) {
        if (owned(uid)) streams.insert(uid);
    }
    for (const auto& [id, pending] : c.pending_topic_subscriptions) {
        if (owned(pending.stream_uid)) streams.insert(pending.stream_uid);
    }
    // Pending subscriptions are keyed by an id of their own, so they are matched through the
    // stream uid they carry.
    std::erase_if(c.pending_topic_subscriptions,
                  [&](const auto& entry) { return streams.contains(entry.second.stream_uid); });
    for (const auto& uid : streams) {
        c.visual_samples.erase(uid);
        c.visual_streams_missing_since_ms.erase(uid);
        c.topic_samples.erase(uid);
        c.topic_subscriptions.erase(uid);
        c.subscribed_stream_uids.erase(uid);
    }
}

}  // namespace

void detach_locally_locked(model::TessnetMonitorInner& inner, const std::string& vehicle_key) {
    const auto found = inner.vehicles.find(vehicle_key);
    if (found == inner.vehicles.end()) return;
    model::VehicleContext& vehicle = found->second;
    vehicle.attached = false;
    vehicle.authority_state = "RELEASED";
    vehicle.authority_leases.clear();
    vehicle.continuous_control.reset();
    vehicle.action_labels.clear();
    // A connection that is already gone has nothing left to purge, and the rest of the detach goes
    // on without it.
    if (const auto connection = inner.connections.find(vehicle.connection_id); connection != inner.connections.end()) {
        std::erase(connection->second.attached_vehicle_keys, vehicle_key);
        forget_streams(connection->second, vehicle.entity_uid);
    }
    if (inner.selected_vehicle_key == vehicle_key) inner.selected_vehicle_key.reset();
    if (inner.active_authority_vehicle_key == vehicle_key) inner.active_authority_vehicle_key.reset();
    inner.last_note = "detached entity locally: " + vehicle_key;
}

void detach_locally(model::MonitorState& state, const std::string& vehicle_key) {
    if (state.is_poisoned()) return;
    try {
        model::with_monitor_state(state,
                                  [&](model::TessnetMonitorInner& inner) { detach_locally_locked(inner, vehicle_key); });
    } catch (const model::MonitorStatePoisoned&) {
        // Poisoned between the look and the lock: still nothing to do.
    }
}

}  // namespace tessnet_monitor::actions
