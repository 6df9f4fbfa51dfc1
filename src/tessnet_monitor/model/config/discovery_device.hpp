#pragma once

// One LAN device found by discovery, with the entities it reports as managed by it. Only
// written: discovery fills them from scan replies, the snapshot lists them.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/capabilities/vehicle_attributes.hpp"

namespace tessnet_monitor::model {

struct TessnetDiscoveryManagedEntity {
    std::string entity_uid;
    std::string agent_type;
    std::uint32_t agent_id = 0;
    std::string display_name;
    std::string node_name;
    std::string hardware_id;
    std::string airframe_display_name;  // the attribute rules decide the next three
    TessnetSystemMode system_mode = TessnetSystemMode::unknown;
    bool swarm_mode = false;
    std::map<std::string, std::string> attributes;

    bool operator==(const TessnetDiscoveryManagedEntity&) const = default;
};

struct TessnetDiscoveryDevice {
    std::string id;  // the device's key in the discovery table
    std::string endpoint_id;
    std::string display_name;
    std::string agent_type;
    std::uint32_t agent_id = 0;
    std::string role;
    std::string source_ip;  // the host that answered, and the port it answered from
    std::uint16_t source_port = 0;
    std::uint16_t tcp_listen_port = 0;
    std::uint16_t udp_bind_port = 0;
    std::string node_name;
    std::string protocol_version;
    std::vector<std::string> capabilities;
    TessnetSystemMode system_mode = TessnetSystemMode::unknown;
    bool swarm_mode = false;
    std::map<std::string, std::string> attributes;
    std::uint64_t last_seen_ms = 0;  // wall clock of the last reply
    std::uint64_t started_at_ms = 0;
    std::uint64_t sequence = 0;  // as the device reported it
    std::uint32_t discovery_period_ms = 0;
    std::optional<std::uint16_t> managed_entity_count;  // none until the device reports one
    std::vector<TessnetDiscoveryManagedEntity> managed_entities;
    bool stale = false;
    bool selected = false;

    // Never written. Staleness is measured on the monotonic clock from the last reply.
    std::chrono::steady_clock::time_point last_seen_at{};
    // Taken once, when the device key first enters the table; later merges keep it.
    std::uint64_t discovery_ordinal = 0;

    bool operator==(const TessnetDiscoveryDevice&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetDiscoveryManagedEntity>) {
    using R = TessnetDiscoveryManagedEntity;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetDiscoveryManagedEntity", field("entityUid", &R::entity_uid), field("agentType", &R::agent_type),
        field("agentId", &R::agent_id), field("displayName", &R::display_name), field("nodeName", &R::node_name),
        field("hardwareId", &R::hardware_id), field("airframeDisplayName", &R::airframe_display_name),
        field("systemMode", &R::system_mode), field("swarmMode", &R::swarm_mode),
        field("attributes", &R::attributes));
}

constexpr auto describe(vantor::record::type_tag<TessnetDiscoveryDevice>) {
    using R = TessnetDiscoveryDevice;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetDiscoveryDevice", field("id", &R::id), field("endpointId", &R::endpoint_id),
        field("displayName", &R::display_name), field("agentType", &R::agent_type), field("agentId", &R::agent_id),
        field("role", &R::role), field("sourceIp", &R::source_ip), field("sourcePort", &R::source_port),
        field("tcpListenPort", &R::tcp_listen_port), field("udpBindPort", &R::udp_bind_port),
        field("nodeName", &R::node_name), field("protocolVersion", &R::protocol_version),
        field("capabilities", &R::capabilities), field("systemMode", &R::system_mode),
        field("swarmMode", &R::swarm_mode), field("attributes", &R::attributes),
        field("lastSeenMs", &R::last_seen_ms), field("startedAtMs", &R::started_at_ms),
        field("sequence", &R::sequence), field("discoveryPeriodMs", &R::discovery_period_ms),
        field("managedEntityCount", &R::managed_entity_count), field("managedEntities", &R::managed_entities),
        field("stale", &R::stale), field("selected", &R::selected));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetDiscoveryManagedEntity);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetDiscoveryDevice);
VANTOR_RECORD_EXTERN_WRITERS(std::vector<tessnet_monitor::model::TessnetDiscoveryDevice>);
