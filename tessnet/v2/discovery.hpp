#pragma once

// Discovery datagrams through the library's codec: a query into owned bytes, a reply into
// an owned advertisement. No runtime is needed. A decoded reply is an address hint only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessnet::v2 {

struct DiscoveryAdvertisedEntity {
    std::string entity_uid;
    std::string agent_type;
    std::string display_name;
    std::uint32_t agent_id = 0;
    std::map<std::string, std::string> attributes;
};

struct DiscoveryAdvertisement {
    std::string endpoint_uid;
    std::string display_name;
    std::uint16_t tcp_port = 0;
    std::vector<std::string> capabilities;
    std::vector<DiscoveryAdvertisedEntity> entities;
    std::map<std::string, std::string> attributes;
    std::uint64_t started_at_ms = 0;
    std::uint64_t sequence = 0;
};

// The query datagram; empty when the library refuses the version.
std::vector<std::uint8_t> encode_discovery_query(std::uint64_t nonce, std::uint16_t field, std::uint8_t version,
                                                 std::string_view key);

// The reply, when the datagram is an authenticated reply to the query with this nonce.
std::optional<DiscoveryAdvertisement> decode_discovery_reply(std::span<const std::uint8_t> datagram,
                                                             std::string_view key, std::uint64_t nonce);

}  // namespace tessnet::v2
