#pragma once

// Connecting to an endpoint: the library's TCP connect and session, the wait until the
// session is active with the two profiles every monitored vehicle must speak, then the
// bootstrap: a directed discovery scan for the endpoint's capabilities, the connection's
// registration (VERIFYING), its clock synchronisation, the entity directory and stream
// catalog requests, ACTIVE, and its visual lane.
//
// The blocking steps (the library's connect with its 5 s limit, the 1.2 s scan) run on the
// executor's blocking pool, never on a task thread. The monitor lock is held only for short
// steps, never across a wait. The connect services let at most one connect run at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/executor.hpp"
#include "async/wait_clock.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

inline constexpr std::chrono::milliseconds kSessionActiveWait{6000};
// A connection the link-health machine found lost or invalid (or the operator disconnected)
// before its set-up ended.
inline constexpr const char* kEndedWhileConnectingText = "Wire v2 connection was lost while connecting";

// The connect error when the endpoint never answered the session hand-shake, which it does
// only after accepting this station's shared secret. The console shows its own text for it.
inline constexpr const char* kSessionNotAuthenticated =
    "Wire v2 session not authenticated: the endpoint did not accept the shared secret";

// "<endpoint uid>@<ip as given>:<port>".
std::string connection_id_of(const std::string& endpoint_uid, const std::string& remote_ip, std::uint16_t port);

// Nothing, or the error text; the discovery port from VANTOR_GCS_TESSNET_DISCOVERY_PORT.
boost::asio::awaitable<Published<void>> connect(SharedMonitorState state, vantor::async::Executor& executor,
                                                std::string remote_ip, std::uint16_t remote_tcp_port);

boost::asio::awaitable<Published<void>> connect_with_discovery_port(SharedMonitorState state,
                                                                    vantor::async::Executor& executor,
                                                                    std::string remote_ip,
                                                                    std::uint16_t remote_tcp_port,
                                                                    std::uint16_t discovery_port);

// Until the session of `peer` with `session_id` is active and ready, on `events`, with one
// deadline on `waits` for the whole wait. After a lag of `events` (its event may be among
// those lost) `negotiated` is asked whether the runtime holds the session with its
// required profiles, which counts as active.
boost::asio::awaitable<Published<void>> wait_for_active_event(tessnet::v2::EventReceiver& events,
                                                              const tessnet::v2::Peer& peer, std::uint64_t session_id,
                                                              vantor::async::WaitClock waits,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const std::function<bool()>& negotiated = {});

}  // namespace tessnet_monitor::runtime
