#pragma once

// The LAN-wide discovery scan behind the operator's start-discovery request: the version
// 4, 3 and 2 queries to every broadcast target, the configured remote address and the
// remembered endpoints, and to the multicast group on every interface; then the full reply
// window. Blocking: run it on the blocking pool. One UDP socket for the whole call, closed
// on every path. Touches no monitor state: the caller hands in copies.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "platform/network_interfaces.hpp"
#include "tessnet_monitor/discovery/network.hpp"
#include "tessnet_monitor/model/config/discovery_reply.hpp"

namespace tessnet_monitor::discovery {

using vantor::platform::Ipv4Interface;

inline constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFU;
inline constexpr std::uint32_t kMulticastGroup = 0xEFFF6061U;  // 239.255.96.97
// The endpoints one scan keeps from one source address, and from all: replies naming further
// ones are counted and dropped. A host answering with many endpoints fills only its own share,
// so it cannot keep another host's endpoint out.
inline constexpr std::size_t kScanRepliesPerSource = 8;
inline constexpr std::size_t kScanRepliesLimit = 256;

// What a scan takes from the machine; tests replace the interface list.
struct ScanEnvironment {
    std::function<std::vector<Ipv4Interface>()> interfaces;  // none: local_interfaces()
    std::chrono::milliseconds reply_window = kReplyWindow;
};

// Every IPv4 address of the machine except 127.0.0.0/8, in the system's order.
std::vector<Ipv4Interface> local_interfaces();

// With an override exactly that address. Otherwise 255.255.255.255, the remote address when
// it is IPv4 and not 0.0.0.0, and every interface broadcast address: ascending, no duplicates.
std::vector<std::uint32_t> discovery_targets(const std::string& remote_ip, std::optional<std::uint32_t> override_target,
                                             const std::set<std::uint32_t>& broadcasts);

// VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP when it is an IPv4 address (nothing trimmed).
std::optional<std::uint32_t> target_override_from_env();

// The authenticated replies to this scan, one per "uid@source ip:tcp port" (the highest
// reply version; the first of equal ones; at most kScanRepliesPerSource per source address
// and kScanRepliesLimit in all, the first to answer), in ascending key order, each marked
// `contested` when replies under its key disagreed about the endpoint; or the error text. Also
// remembers the answering endpoints in the discovery cache and logs its counters.
boost::system::result<std::vector<model::ScanReply>, std::string> scan(const std::string& remote_ip,
                                                                       const std::string& shared_secret,
                                                                       const ScanEnvironment& environment = {});

}  // namespace tessnet_monitor::discovery
