#pragma once

// The station's side of control authority: whether a usable lease is held, and claiming,
// renewing and releasing one. `request_scope` is the one request-and-wait primitive: it
// publishes (or joins the request already in flight for the same vehicle, entity and
// scope) and then watches the lease that the inbound authority handler writes, every 25 ms
// for at most 8 s, on the monitor's clock.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::actions {

using AuthorityOutcome = model::ReplyOr<model::Acknowledged>;

inline constexpr std::uint8_t kClaim = 1;
inline constexpr std::uint8_t kRenew = 2;
inline constexpr std::uint8_t kRelease = 3;
inline constexpr const char* kControlRecoveringText = "控制连接恢复中";

// One look at the lease: none while still waiting, else success or the error text.
std::optional<AuthorityOutcome> authority_request_result(bool connection_active, bool pending_registered,
                                                         bool lease_pending, std::uint64_t lease_correlation_id,
                                                         std::uint64_t awaited_correlation_id,
                                                         const std::string& lease_state, std::uint16_t reason_code,
                                                         const std::string& lease_detail, const std::string& scope,
                                                         std::uint8_t operation);

// "authority <code> timed out after 8000 ms".
std::string authority_timeout_text(std::uint8_t operation);

// Claims, renews or releases the scope and waits for the outcome. A release is sent for a
// vehicle that is no longer attached too, so a detach can give its leases back; a release
// that meets another request in flight for the scope waits for it and is then sent.
boost::asio::awaitable<AuthorityOutcome> request_scope(model::SharedMonitorState state, std::string vehicle_key,
                                                       std::string scope, std::uint8_t operation);

// Success when a trusted "CONTROLLER" lease with more than 15 s left is held, already or
// after a renewal (a held lease) or a claim (any other).
boost::asio::awaitable<AuthorityOutcome> ensure_authority(model::SharedMonitorState state, std::string vehicle_key,
                                                          std::string scope);

// Releases every lease of the vehicle, scopes in descending order, one after the other,
// then detaches it locally; the first error, or success.
boost::asio::awaitable<AuthorityOutcome> release_all(model::SharedMonitorState state, std::string vehicle_key);

// The operator's request: release everything, or claim the vehicle's primary scope.
boost::asio::awaitable<model::ReplyOr<model::TessnetMonitorSnapshot>> request_authority(
    model::SharedMonitorState state, std::string vehicle_key, bool release);

}  // namespace tessnet_monitor::actions
