#pragma once

// The ground station's own codec of the discovery datagrams (the layout the library
// defines): what it puts into a query, and which replies it accepts, by its own rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/config/discovery_reply.hpp"

namespace tessnet_monitor::discovery {

inline constexpr std::uint16_t kQueryField = 750;
// The query versions a scan sends, newest first.
inline constexpr std::uint8_t kQueryVersions[] = {4, 3, 2};
// The log target of the scans.
inline constexpr const char* kScanLogTarget = "vantor_gcs::tessnet_monitor::discovery";

// Eight bytes of the system's random source, big-endian; 1 instead of 0. Throws
// std::runtime_error when the source fails.
std::uint64_t random_nonce();
// The same rule for eight given bytes.
std::uint64_t nonce_from_bytes(std::span<const std::uint8_t, 8> bytes);

// Six hexadecimal digits, or "V", three ASCII letters or digits and twelve decimal digits.
bool valid_endpoint_uid(std::string_view uid);

// The keyed tag: FNV-1a (64-bit) over the key's bytes, then the covered bytes.
std::uint64_t tag(std::string_view key, std::span<const std::uint8_t> covered);

// 22 bytes; empty for a version other than 2, 3 or 4.
std::vector<std::uint8_t> encode_query(std::uint64_t nonce, std::uint16_t field, std::uint8_t version,
                                       std::string_view key);

// Nothing for any datagram that is not an authenticated reply to this nonce under this key,
// or whose endpoint uid the station does not accept. Any TCP port (0 too), any entity uid,
// profile and entity-kind byte pass; every text must be UTF-8; nothing may follow the
// sequence number.
std::optional<model::DiscoveryReply> decode_reply(std::span<const std::uint8_t> datagram, std::string_view key,
                                                  std::uint64_t nonce);

}  // namespace tessnet_monitor::discovery
