#pragma once

// The two gates that every team, formation and endpoint request passes just before it is
// sent: the vendor profile version the session negotiated, and the mobility lease the
// station must still hold. Both run under the monitor lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime {

inline constexpr const char* kVendorNamespace = "com.kestrane.vantor";
inline constexpr const char* kMobilityScope = "org.tessnet.mobility";

// The runtime runs and the connection's session negotiated "com.kestrane.vantor" 2.<minor>
// or later. The library has a lock of its own and never takes the monitor's.
bool session_supports_vendor(const model::TessnetMonitorInner& inner, const model::ConnectionContext& connection,
                             std::uint16_t minimum_minor);

// The one vendor-profile check of a request: none when the session negotiated
// "com.kestrane.vantor" 2.<minor> or later (session_supports_vendor), else "connected Bridge
// does not support com.kestrane.vantor@2.<minor>".
std::optional<model::ReplyError> vendor_profile_refusal(const model::TessnetMonitorInner& inner,
                                                        const model::ConnectionContext& connection,
                                                        std::uint16_t minimum_minor);

// vendor_profile_refusal of a connection by id, taking the lock; "unknown TessNet
// connection: <id>" when there is none.
model::ReplyOr<model::Acknowledged> ensure_vendor_profile(model::MonitorState& state, const std::string& connection_id,
                                                          std::uint16_t minimum_minor);

// The connection exists, is ACTIVE, was not disconnected by the operator, and its session
// supports the vendor minor.
bool vendor_service_ready(const model::TessnetMonitorInner& inner, const std::string& connection_id,
                          std::uint16_t minimum_minor);

// The vehicle's "org.tessnet.mobility" lease is held as "CONTROLLER", trusted, with no
// request outstanding, and expires after `now` (a lease ending exactly now has ended).
bool mobility_lease_held(const model::TessnetMonitorInner& inner, const std::string& vehicle_key,
                         std::chrono::steady_clock::time_point now);

}  // namespace tessnet_monitor::runtime
