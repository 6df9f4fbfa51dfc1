/*
 * Applies two kinds of decoded reply to the shared monitor state. Payloads are decoded before the
 * state lock is taken, so a malformed one changes nothing. Directory replies rebuild a
 * connection's list of vehicles entirely under the lock. Attachment replies work in two phases:
 * the state changes under the lock while the outward work is gathered in a struct, which is
 * carried out once the lock is free. Both phases find vehicles by a key made of connection id and
 * entity uid.
 */
#include "tessnet_monitor/runtime/directory_handler.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/link_health/inbound.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::directory_handler {

namespace {

using model::TessnetMonitorInner;
using model::VehicleContext;
// These codes count only together with the message's type name. The attach and detach codes are
// also compared with the reply operation a pending request expects.
constexpr std::uint8_t kReply = 2;
constexpr std::uint8_t kAttachReply = 5;
constexpr std::uint8_t kDetachReply = 7;
constexpr const char* kGimbalCapability = "com.kestrane.vantor.gimbal.v1";
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::runtime";

// `listed` is the raw number of directory entries, repeats included, not the number of distinct
// vehicles.
void log_vehicle_limit(const std::string& connection_id, std::size_t listed) {
    vantor::diagnostics::log_event(vantor::diagnostics::Level::warn, kLogTarget,
                                   nlohmann::ordered_json{{"message", "entity directory lists more vehicles than a "
                                                                      "connection may hold; the rest are refused"},
                                                          {"event", "tessnet.directory.vehicle_limit"},
                                                          {"connection_id", connection_id},
                                                          {"listed", listed},
                                                          {"kept", kVehiclesPerConnection}});
}

// Merges one directory into the state in a fixed order: upsert the listed vehicles, erase the
// stale ones, clear selections that lost their vehicle, then update the connection. The selection
// checks depend on the erase having run.
void apply_directory(model::MonitorState& state, const tessnet::v2::Message& message) {
    auto directory = protocol::decode_directory(message.payload);
    if (!directory) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        auto found = inner.connections.find(*connection_id);
        if (found == inner.connections.end()) return;
        model::ConnectionContext& c = found->second;
        std::vector<std::string> keys;
        std::set<std::string> listed;
        for (const protocol::EntityDescriptor& d : directory->entities) {
            // The connection id is part of the key, so the same entity uid seen over two
            // connections gives two separate vehicles, such as "e@h:1::uav1".
            std::string key = *connection_id + "::" + d.entity_uid;
            // The limit counts distinct keys. Once 256 are held a new key is skipped, but the loop
            // goes on because a later entry may repeat a kept key and still update its vehicle.
            if (!listed.contains(key) && listed.size() == kVehiclesPerConnection) continue;
            listed.insert(key);
            keys.push_back(key);
            // An existing vehicle is kept rather than replaced, so its attachment, leases and
            // localization survive a directory refresh. Identity is written once at creation; the
            // descriptive fields below are overwritten by each listing.
            auto [it, created] = inner.vehicles.try_emplace(key);
            VehicleContext& v = it->second;
            if (created) {
                v.vehicle_key = key;
                v.connection_id = *connection_id;
                v.entity_uid = d.entity_uid;
            }
            v.agent_type = d.agent_type;
            v.display_name = d.display_name;
            v.hardware_id = d.hardware_id;
            v.capabilities = d.capabilities;
            v.attributes = d.attributes;
            v.flight_capabilities = model::vantor_flight_capabilities(d.capabilities);
            v.availability = availability_text(d.availability);
            v.gimbal_supported =
                std::find(d.capabilities.begin(), d.capabilities.end(), kGimbalCapability) != d.capabilities.end();
        }
        // Each accepted entry adds one key, repeats too, so fewer keys than entries means some
        // were refused. Exactly 256 entries give 256 keys and no warning; 356 distinct ones give
        // 256 and warn.
        const bool over_limit = keys.size() < directory->entities.size() && listed.size() == kVehiclesPerConnection;
        if (over_limit && !c.vehicle_limit_logged) log_vehicle_limit(*connection_id, directory->entities.size());
        // Holds the outcome of the latest directory, so the warning is logged only on the change
        // from fitting to not fitting.
        c.vehicle_limit_logged = over_limit;
        // A vehicle the directory no longer lists goes, unless it is still attached: the
        // attachment replies own that, and the next directory after its detach removes it.
        std::erase_if(inner.vehicles, [&](const auto& entry) {
            const VehicleContext& v = entry.second;
            // The map holds the vehicles of all connections while `listed` has keys of this one
            // alone. Without the connection check, a directory from one endpoint would erase the
            // vehicles of the others.
            return v.connection_id == *connection_id && !listed.contains(entry.first) && !v.attached &&
                   v.authority_leases.empty();
        });
        // Looks in the whole map, so a selection on another connection is left alone as long as
        // its vehicle exists.
        if (inner.selected_vehicle_key && !inner.vehicles.contains(*inner.selected_vehicle_key)) {
            inner.selected_vehicle_key.reset();
        }
        if (inner.active_authority_vehicle_key && !inner.vehicles.contains(*inner.active_authority_vehicle_key)) {
            inner.active_authority_vehicle_key.reset();
        }
        c.endpoint_uid = directory->endpoint_uid;
        c.directory_revision = directory->revision;
        c.directory_refresh_pending = false;
        // Follows the directory, not the map: a vehicle kept only because it is attached stays in
        // `inner.vehicles` but is missing here.
        c.vehicle_keys = keys;
        c.primary_vehicle_key = keys.empty() ? std::nullopt : std::optional<std::string>(keys.front());
        // A directory reply may be the answer to the connection's liveness probe; only one
        // that decodes is.
        link_health::observe_probe_response(inner, message, inner.clock.steady_now(), inner.now_ms());
    });
}

// What the locked phase of an attachment reply hands to the unlocked one. `applied` stays false on
// each early return, which tells the caller to do nothing more. Detached vehicles are given by key
// and attached ones by entity uid, since their hooks take different identifiers.
struct AttachmentFollowUp {
    bool applied = false;
    std::string connection_id;
    std::vector<std::string> detached_keys;
    std::vector<std::string> attached_entities;
    bool accepted = false;
    std::optional<model::Completion<model::Acknowledged>> completion;
    model::ReplyOr<model::Acknowledged> result = model::Acknowledged{};
    model::RuntimeHooks hooks;
};

// Settles the pending request first, then recomputes the attached state of the connection's
// vehicles from the reply, and last runs the hooks and answers the requester without the lock.
void apply_attachment(model::MonitorState& state, const tessnet::v2::Message& message) {
    auto reply = protocol::decode_attachment_response(message.payload);
    if (!reply) return;
    AttachmentFollowUp follow = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        AttachmentFollowUp f;
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return f;
        f.connection_id = *connection_id;
        auto connection = inner.connections.find(*connection_id);
        std::optional<model::PendingAttachmentRequest> pending;
        if (connection != inner.connections.end()) {
            auto p = connection->second.pending_attachments.find(message.correlation_id);
            if (p != connection->second.pending_attachments.end()) {
                // The request is taken out before the reply is judged, so even a reply with the
                // wrong operation uses it up and a second one with the same correlation id finds
                // nothing.
                pending = std::move(p->second);
                connection->second.pending_attachments.erase(p);
            }
        }
        // An attach reply nobody asked for changes nothing; a detach reply is applied.
        if (!pending && message.operation == kAttachReply) return f;
        // The requester gets the error at once and no vehicle is touched, because `applied` is
        // still false on return.
        if (pending && pending->expected_reply_operation != message.operation) {
            if (pending->completion) {
                inner.complete(std::move(*pending->completion),
                               model::ReplyOr<model::Acknowledged>(model::ReplyError{
                                   "attachment response operation mismatch: expected " +
                                   std::to_string(pending->expected_reply_operation) + ", received " +
                                   std::to_string(message.operation)}));
            }
            return f;
        }
        const auto listed = [&](const std::string& uid) {
            return std::find(reply->entity_uids.begin(), reply->entity_uids.end(), uid) != reply->entity_uids.end();
        };
        for (auto& [key, v] : inner.vehicles) {
            if (v.connection_id != *connection_id) continue;
            // The reply is read as the full set of attached entities. A vehicle of this connection
            // that it leaves out becomes detached, and a refusal detaches them all whatever it
            // lists.
            const bool attach = reply->accepted && listed(v.entity_uid);
            if (v.attached && !attach) f.detached_keys.push_back(key);
            // Cleared only on the change to attached, so a reply that repeats an attachment keeps
            // the current localization.
            if (!v.attached && attach) v.localization.reset();
            v.attached = attach;
            if (!v.attached) {
                v.authority_state = "WAIT";
                v.authority_leases.clear();
            }
        }
        std::vector<std::string> attached_keys;
        // Collects all vehicles now attached, not just the new ones, so the subscribe hook is
        // called again for those attached earlier.
        for (const auto& [key, v] : inner.vehicles) {
            if (v.connection_id == *connection_id && v.attached) {
                attached_keys.push_back(key);
                f.attached_entities.push_back(v.entity_uid);
            }
        }
        if (connection != inner.connections.end()) {
            connection->second.directory_revision = reply->revision;
            connection->second.attached_vehicle_keys = std::move(attached_keys);
            // Acceptance clears an earlier error. A refusal stores its message as it came, even if
            // empty; the fallback wording goes only to the requester.
            connection->second.last_error =
                reply->accepted ? std::nullopt : std::optional<std::string>(reply->message);
        }
        f.applied = true;
        f.accepted = reply->accepted;
        if (pending) f.completion = std::move(pending->completion);
        if (!reply->accepted) {
            f.result = model::ReplyError{reply->message.empty() ? "Bridge rejected attachment request" : reply->message};
        }
        f.hooks = inner.runtime_hooks;
        return f;
    });
    // The lock is free from here on, so hooks that receive the state can take it themselves.
    if (!follow.applied) return;
    if (!follow.detached_keys.empty() && follow.hooks.close_vehicle_sessions) {
        follow.hooks.close_vehicle_sessions(state, follow.detached_keys);
    }
    if (follow.hooks.subscribe_standard_streams) {
        for (const std::string& entity_uid : follow.attached_entities) {
            auto failure = follow.hooks.subscribe_standard_streams(state, follow.connection_id, entity_uid);
            if (!failure) continue;
            // One failed entity does not stop the rest. The lock is taken again just to record the
            // text, and with several failures the last one remains.
            model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
                inner.last_error = "failed to subscribe telemetry for " + entity_uid + ": " + *failure;
            });
        }
    }
    if (follow.accepted && follow.hooks.schedule_catalog_refresh) {
        follow.hooks.schedule_catalog_refresh(state, follow.connection_id);
    }
    // Answered last, after the hooks have been called. An unrequested detach reply has no
    // completion to send.
    if (follow.completion) follow.completion->send(std::move(follow.result));
}

}  // namespace

// The returned text is a string literal, so callers may keep the pointer.
const char* availability_text(std::uint8_t code) {
    switch (code) {
        case 1: return "online";
        case 2: return "degraded";
        case 3: return "offline";
        default: return "unknown";
    }
}

// Operation and type name must both match; a message with any other pairing is ignored without an
// error.
void process_directory(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (message.operation == kReply && message.type_ref.name == "entity_directory") {
        apply_directory(state, message);
    } else if ((message.operation == kAttachReply || message.operation == kDetachReply) &&
               message.type_ref.name == "attachment_response") {
        apply_attachment(state, message);
    }
}

}  // namespace tessnet_monitor::runtime::directory_handler
