#pragma once

// One accepted discovery reply, as the scanner decodes it, and the same with the address
// it came from. Plain values: the scanner fills them, the discovered-device table and the
// connect read them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessnet_monitor::model {

struct DiscoveryEntity {
    std::string entity_uid;
    std::string agent_type;
    std::string display_name;
    std::uint32_t agent_id = 0;                     // 0 in version-2 replies
    std::map<std::string, std::string> attributes;  // empty below version 4

    bool operator==(const DiscoveryEntity&) const = default;
};

struct DiscoveryReply {
    std::string endpoint_uid;
    std::string display_name;
    std::uint16_t tcp_port = 0;
    std::vector<std::string> capabilities;
    std::vector<DiscoveryEntity> entities;
    std::map<std::string, std::string> attributes;  // empty below version 4
    std::uint64_t started_at_ms = 0;
    std::uint64_t sequence = 0;
    std::uint8_t reply_version = 0;

    bool operator==(const DiscoveryReply&) const = default;
};

struct ScanReply {
    DiscoveryReply reply;
    std::string source_ip;  // dotted IPv4 or IPv6 text
    std::uint16_t source_port = 0;
    // Replies under this one key ("uid@ip:port") disagreed in the scan about who the endpoint
    // is (name, capabilities, entities, start time): someone forged the endpoint's address.
    // The device table keeps what it already knew of the endpoint.
    bool contested = false;

    bool operator==(const ScanReply&) const = default;
};

}  // namespace tessnet_monitor::model
