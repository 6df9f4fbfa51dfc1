/*
 * Sends an authority request and enters it in the connection's table of pending requests, or joins
 * one already there. Lookup, publishing and registration share one hold of the state lock, so two
 * callers cannot both miss the entry and send twice. The vehicle's lease is marked pending after
 * the publish has succeeded.
 */
#include "tessnet_monitor/runtime/authority_publishing.hpp"

#include "tessnet_monitor/protocol/families.hpp"

#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime::authority_publishing {

namespace {
using protocol::kFamilyAuthority;
}  // namespace

const char* operation_name(std::uint8_t action) {
    switch (action) {
        case 1: return "claim";
        case 2: return "renew";
        case 3: return "release";
        default: return "unknown";
    }
}

Published<InFlight> publish_authority_request(model::MonitorState& state, const std::string& connection_id,
                                              const std::string& vehicle_key, const std::string& entity_uid,
                                              const std::string& scope, std::uint8_t action,
                                              const model::PayloadBytes& payload) {
    const tessnet::v2::TypeRef type = protocol::core_type("authority.request");
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Published<InFlight> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return unknown_connection(connection_id);
        // The action is not compared: a release (3) asked for while a claim (1) is in flight joins
        // the claim. The result then carries action 1, so a caller that needs the release has to
        // check it.
        for (auto& [id, pending] : found->second.pending_authority) {
            if (pending.vehicle_key == vehicle_key && pending.entity_uid == entity_uid && pending.scope == scope) {
                auto [watcher, settled] = vantor::async::oneshot<model::Acknowledged>();
                // The sending half lives in the table entry, so erasing the entry is what wakes
                // the receiver.
                pending.watchers.push_back(std::move(watcher));
                return InFlight{id, false, pending.action, std::move(settled)};
            }
        }
        auto handle = publish_envelope(inner, connection_id,
                                       {tessnet::v2::Target::entity({entity_uid}), type, payload, "", 0,
                                        kRequestTtlMs, 1, kFamilyAuthority, action});
        if (!handle) return handle.error();
        auto [watcher, settled] = vantor::async::oneshot<model::Acknowledged>();
        model::PendingAuthorityRequest request;
        request.vehicle_key = vehicle_key;
        request.entity_uid = entity_uid;
        request.scope = scope;
        request.action = action;
        request.watchers.push_back(std::move(watcher));
        // The key is the message id, known only once the envelope is published. The lock is still
        // held, so no other holder of it can see the request sent but not registered.
        found->second.pending_authority.insert_or_assign(handle->message_id, std::move(request));
        // For an unknown vehicle the request still stands; there is just no lease to mark.
        if (const auto vehicle = inner.vehicles.find(vehicle_key); vehicle != inner.vehicles.end()) {
            auto [slot, created] = vehicle->second.authority_leases.try_emplace(scope, model::AuthorityLease{});
            if (created) slot->second = model::AuthorityLease::create(scope, inner.clock.steady_now());
            // Keeps the authority coordinator from listing this lease while the request is in
            // flight.
            slot->second.pending = true;
            slot->second.last_operation = operation_name(action);
            slot->second.last_correlation_id = handle->message_id;
        }
        return InFlight{handle->message_id, true, action, std::move(settled)};
    });
}

}  // namespace tessnet_monitor::runtime::authority_publishing
