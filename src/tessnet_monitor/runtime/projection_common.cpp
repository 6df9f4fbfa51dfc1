/*
 * Finds the connection a message came in on, and from it the vehicle the message is about.
 * Remembered routes are hints: a hit is checked against the live tables, and a stale or absent one
 * leads to a full scan that stores the new answer. These lookups write to the routes even through
 * a const inner, so concurrent calls on one inner need outside locking.
 */
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime {

namespace {

// All three ids must match, so a peer that returns under a new session does not match its old
// connection.
bool carries(const model::ConnectionContext& connection, const tessnet::v2::Message& message) {
    return connection.peer.id == message.peer_id && connection.session_id == message.session_id &&
           connection.endpoint_uid == message.source_uid;
}

// Past this many entries beyond the table's size, a remembered table starts again (peers
// and entities that went away).
template <class Routes>
void remember(Routes& routes, std::size_t table_size, typename Routes::key_type key, std::string value) {
    // With 10 connections the limit is 84 entries, and a table holding 85 is emptied before the
    // insert. The cost is some repeated scans, not wrong answers.
    if (routes.size() > 2 * table_size + 64) routes.clear();
    routes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace

std::optional<std::string> connection_id_for_message(const model::TessnetMonitorInner& inner,
                                                     const tessnet::v2::Message& message) {
    auto& routes = inner.message_routes.connection_by_peer;
    if (const auto known = routes.find(message.peer_id); known != routes.end()) {
        const auto c = inner.connections.find(known->second);
        // A route to a removed or changed connection falls through to the scan, which overwrites
        // it on a match.
        if (c != inner.connections.end() && carries(c->second, message)) return known->second;
    }
    for (const auto& [id, connection] : inner.connections) {
        if (carries(connection, message)) {
            remember(routes, inner.connections.size(), message.peer_id, id);
            return id;
        }
    }
    return std::nullopt;
}

std::optional<std::string> vehicle_key_for_message(const model::TessnetMonitorInner& inner,
                                                   const tessnet::v2::Message& message) {
    const auto connection_id = connection_id_for_message(inner, message);
    if (!connection_id) return std::nullopt;
    const std::string& source_entity = message.channel;
    auto& routes = inner.message_routes.vehicle_by_entity;
    // The connection is part of the key, so equal entity uids on two connections stay apart.
    std::pair<std::string, std::string> entity{*connection_id, source_entity};
    if (const auto known = routes.find(entity); known != routes.end()) {
        const auto v = inner.vehicles.find(known->second);
        if (v != inner.vehicles.end() && v->second.connection_id == *connection_id &&
            v->second.entity_uid == source_entity) {
            return known->second;
        }
    }
    for (const auto& [key, vehicle] : inner.vehicles) {
        if (vehicle.connection_id == *connection_id && vehicle.entity_uid == source_entity) {
            remember(routes, inner.vehicles.size(), std::move(entity), key);
            return key;
        }
    }
    // A named entity that matched no vehicle ends here instead of being given to the connection's
    // sole vehicle.
    if (!source_entity.empty()) return std::nullopt;
    // Entity uids are never empty, so without this a message naming no entity would belong
    // to no vehicle at all.
    const auto connection = inner.connections.find(*connection_id);
    // With no vehicle or several, the owner would be a guess.
    if (connection == inner.connections.end() || connection->second.vehicle_keys.size() != 1) return std::nullopt;
    const std::string& only = connection->second.vehicle_keys.front();
    const auto vehicle = inner.vehicles.find(only);
    // The listed key must exist and point back to this connection. This answer is not remembered,
    // so it is worked out anew for the next such message.
    if (vehicle == inner.vehicles.end() || vehicle->second.connection_id != *connection_id) return std::nullopt;
    return only;
}

}  // namespace tessnet_monitor::runtime
