#pragma once

// Valid control-plane messages from the vehicle: they prove the link alive, recover an
// interrupted connection, and an entity-directory response may answer the outstanding
// liveness probe. The caller (the event dispatcher) holds the monitor lock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::runtime::link_health {

using Instant = std::chrono::steady_clock::time_point;

// The liveness labels of the six control-plane families.
inline constexpr std::string_view kActionLabel = "ACTION";
inline constexpr std::string_view kRpcLabel = "RPC";
inline constexpr std::string_view kAuthorityLabel = "AUTHORITY";
inline constexpr std::string_view kEntityDirectoryLabel = "ENTITY_DIRECTORY";
inline constexpr std::string_view kConfigurationLabel = "CONFIGURATION";
inline constexpr std::string_view kLogLabel = "LOG";

// True when the message counted as the connection's latest sign of life. A message that
// matches no connection exactly is counted as isolated on its best partial match.
bool observe_valid_inbound(model::TessnetMonitorInner& inner, const tessnet::v2::Message& message,
                           std::string_view label, Instant now, std::uint64_t now_ms);

// Matches an entity-directory response against the connection's outstanding probe and
// records the round trip; the state is left to observe_valid_inbound.
void observe_probe_response(model::TessnetMonitorInner& inner, const tessnet::v2::Message& message, Instant now,
                            std::uint64_t now_ms);

// Books the outstanding probe of `connection` as answered at `replied_at` (its round trip,
// the confirmation time) and ends its wait; `reply` is the answering message when known.
void confirm_probe(model::ConnectionContext& connection, const std::string& connection_id,
                   const tessnet::v2::Message* reply, Instant replied_at, std::uint64_t now_ms);

}  // namespace tessnet_monitor::runtime::link_health
