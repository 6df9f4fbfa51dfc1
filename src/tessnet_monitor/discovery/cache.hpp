#pragma once

// The discovery cache: endpoints that answered from one of the station's own IPv4 subnets,
// remembered in a small JSON file and queried directly by unicast in later scans. It never
// decides which replies are accepted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"
#include "record/record.hpp"
#include "tessnet_monitor/model/config/discovery_reply.hpp"

namespace tessnet_monitor::discovery::cache {

using vantor::platform::Ipv4Interface;

inline constexpr std::uintmax_t kMaxFileBytes = 65536;
inline constexpr std::size_t kMaxEntries = 32;
inline constexpr std::uint64_t kRefreshAfterMs = 3'600'000;

struct CachedEndpoint {
    std::string endpoint_uid;
    std::string ip;  // dotted IPv4
    std::uint16_t tcp_port = 0;
    std::uint64_t seen_at_ms = 0;  // wall clock of the last refresh

    bool operator==(const CachedEndpoint&) const = default;
};

struct Cache {
    std::uint8_t version = 1;
    std::vector<CachedEndpoint> endpoints;  // newest first as the station writes them

    bool operator==(const Cache&) const = default;
};

constexpr auto describe(vantor::record::type_tag<CachedEndpoint>) {
    using R = CachedEndpoint;
    using vantor::record::field;
    return vantor::record::record<R>("CachedEndpoint", field("endpoint_uid", &R::endpoint_uid), field("ip", &R::ip),
                                     field("tcp_port", &R::tcp_port), field("seen_at_ms", &R::seen_at_ms));
}

constexpr auto describe(vantor::record::type_tag<Cache>) {
    using R = Cache;
    using vantor::record::field;
    return vantor::record::record<R>("Cache", field("version", &R::version), field("endpoints", &R::endpoints));
}

// VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH verbatim when set; else
// "com.vantor.gcs/tessnet-discovery-peers.json" in the user's data folder; else none.
std::optional<std::filesystem::path> path();

// The cache of one file's text: nothing when it does not parse, carries another version
// or an address that is not dotted IPv4.
std::optional<Cache> parse(std::string_view text);

// Empty on any problem: oversized (more than 64 KiB) or unreadable files silently, files that
// do not parse or carry another version with one warning in the life of the process.
Cache read(const std::filesystem::path& location);

// Whether `address` lies on the subnet of a usable interface (not its own or broadcast
// address); the first interface that matches decides.
bool on_local_subnet(std::uint32_t address, const std::vector<Ipv4Interface>& interfaces);

// Remembered addresses worth a unicast query: among the first 32 entries, a valid uid, a
// TCP port, an ordinary address on a local subnet. Ascending, without duplicates.
std::vector<std::uint32_t> candidate_ips(const std::vector<Ipv4Interface>& interfaces);

// Remembers the on-subnet IPv4 replies of a scan, stamped `now_ms`; writes the file (newest
// 32, through a temporary file and a rename) only when an entry is new, moved to another TCP
// port or more than an hour old. A failed write is logged and otherwise ignored.
void record(const std::vector<model::ScanReply>& replies, const std::vector<Ipv4Interface>& interfaces,
            std::uint64_t now_ms);

}  // namespace tessnet_monitor::discovery::cache

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::discovery::cache::Cache);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::discovery::cache::Cache);
