#pragma once

// The directed discovery scan of one address that the connect runs before it registers a
// connection. Blocking: run it on the blocking pool. It owns one UDP socket for the whole
// call and closes it on every path; it sends the version 4, 3 and 2 queries and then
// listens for the full reply window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "tessnet_monitor/model/config/discovery_reply.hpp"

namespace tessnet_monitor::discovery {

inline constexpr std::uint16_t kDefaultDiscoveryPort = 9697;
inline constexpr std::chrono::milliseconds kReplyWindow{1200};
inline constexpr std::chrono::milliseconds kLongestReadWait{900};

// A decimal 16-bit number, one leading "+" allowed, nothing trimmed, not 0; else 9697.
std::uint16_t discovery_port_from_text(const std::optional<std::string>& text);
// The same rule applied to VANTOR_GCS_TESSNET_DISCOVERY_PORT, read now.
std::uint16_t discovery_port_from_env();

// At most one reply: the one of the expected endpoint uid and TCP port, sent from exactly
// the host's address (a higher reply version replaces an earlier one). "invalid discovery
// address" for a host that is not an IP address; the platform's text when a socket call
// fails.
boost::system::result<std::vector<model::ScanReply>, std::string> scan_endpoint(
    const std::string& host, std::uint16_t expected_tcp_port, const std::string& expected_endpoint_uid,
    const std::string& key, std::uint16_t discovery_port, std::chrono::milliseconds reply_window = kReplyWindow);

}  // namespace tessnet_monitor::discovery
