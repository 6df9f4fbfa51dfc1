#pragma once

// The two LAN discovery datagrams: the 22-byte query a searcher sends and the reply of at
// most 8192 bytes in which an endpoint advertises itself, each in versions 2, 3 and 4 and
// sealed by the keyed tag. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/primitives.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kDiscoveryQueryBytes = 22;
inline constexpr std::size_t kMaxDiscoveryReplyBytes = 8192;
inline constexpr std::size_t kMaxDiscoveryListEntries = 255;
inline constexpr std::size_t kMaxDiscoveryAttributes = 32;
inline constexpr std::size_t kMaxDiscoveryAttributeKeyBytes = 64;
inline constexpr std::size_t kMaxDiscoveryAttributeValueBytes = 512;
inline constexpr std::uint8_t kMaxDiscoveryEntityKind = 3;

struct DiscoveryQuery {
    std::uint64_t query_id = 0;  // echoed by the reply; 0 is invalid
    std::uint16_t parameter = 0;  // sealed, never interpreted; 0 is invalid
    std::uint8_t version = 0;     // 2, 3 or 4: the magic and the reply layout

    friend bool operator==(const DiscoveryQuery&, const DiscoveryQuery&) = default;
};

struct DiscoveryEntitySummary {
    std::string entity_uid;
    std::string agent_type;
    std::string display_name;
    std::uint8_t entity_kind = 0;  // decoders accept 0..3
    std::uint32_t agent_id = 0;    // carried from version 3 on
    TextMap attributes;            // carried by version 4 only

    friend bool operator==(const DiscoveryEntitySummary&, const DiscoveryEntitySummary&) = default;
};

struct DiscoveryAdvertisement {
    std::string endpoint_uid;
    std::string display_name = "tessnet-endpoint";
    std::uint16_t tcp_port = 9696;
    std::vector<std::string> capabilities;
    std::vector<ProfileDescriptor> profiles;
    TextMap attributes;  // carried by version 4 only
    std::vector<DiscoveryEntitySummary> entities;
    std::uint64_t started_at_ms = 0;
    std::uint64_t sequence = 0;

    friend bool operator==(const DiscoveryAdvertisement&, const DiscoveryAdvertisement&) = default;
};

// Uids, port, list and attribute limits, profile ids and majors. Display names, capability
// texts, entity kinds and profile labels are not judged here.
bool discovery_advertisement_is_valid(const DiscoveryAdvertisement& advertisement) noexcept;

// Empty when refused: query id or parameter 0, or a version other than 2, 3 and 4.
Bytes encode_discovery_query(const DiscoveryQuery& query, const std::string& key);

// Writes `out` only on success.
bool decode_discovery_query(ByteSpan datagram, const std::string& key, DiscoveryQuery* out);

// The reply to `query` in the layout its version selects; empty when the query id is 0,
// the advertisement is invalid, a text is too long or the reply would pass 8192 bytes.
Bytes encode_discovery_reply(const DiscoveryQuery& query,
                             const DiscoveryAdvertisement& advertisement, const std::string& key);

// Replaces `out` only on success: right length, tag, magic, query id, layout, limits and
// validity, and not one byte left over before the tag.
bool decode_discovery_reply(ByteSpan datagram, const std::string& key,
                            std::uint64_t expected_query_id, DiscoveryAdvertisement* out);

}  // namespace tessnet::v2
