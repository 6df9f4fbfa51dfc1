#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime {

std::optional<std::string> connection_id_for_message(const model::TessnetMonitorInner& inner,
                                                     const tessnet::v2::Message& message) {
    for (const auto& [id, connection] : inner.connections) {
        if (connection.peer.id == message.peer_id && connection.session_id == message.session_id &&
            connection.endpoint_uid == message.source_uid) {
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
    for (const auto& [key, vehicle] : inner.vehicles) {
        if (vehicle.connection_id == *connection_id && vehicle.entity_uid == source_entity) return key;
    }
    if (!source_entity.empty()) return std::nullopt;
    // Entity uids are never empty, so without this a message naming no entity would belong
    // to no vehicle at all.
    const auto connection = inner.connections.find(*connection_id);
    if (connection == inner.connections.end() || connection->second.vehicle_keys.size() != 1) return std::nullopt;
    const std::string& only = connection->second.vehicle_keys.front();
    const auto vehicle = inner.vehicles.find(only);
    if (vehicle == inner.vehicles.end() || vehicle->second.connection_id != *connection_id) return std::nullopt;
    return only;
}

}  // namespace tessnet_monitor::runtime
