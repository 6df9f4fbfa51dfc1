#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

// How long the binding side waits for "session.lane_ready" after queuing its request.
inline constexpr int kLaneReadyWaitMs = 2000;

// The connection that carries `qos` for the session: classes 3 and 4 go on the session's
// lossy lane once one is bound, everything else on the peer's own connection.
std::shared_ptr<RuntimeConnection> runtime_connection_for_send(Runtime::Impl* impl,
                                                               const std::string& peer_id,
                                                               std::uint64_t session_id,
                                                               QosClass qos);

// Accepting side: "session.lane_bind" arrived on a new connection.
bool handle_lane_bind(Runtime::Impl* impl, const Peer& receiving, const Envelope& envelope);
// Binding side: "session.lane_ready" arrived on the lane.
bool handle_lane_ready(Runtime::Impl* impl, const Peer& receiving, const Envelope& envelope);

// Both need state_mutex held by the caller.
bool runtime_is_lane_peer(const Runtime::Impl* impl, const std::string& peer_id);
std::string runtime_control_peer_id(const Runtime::Impl* impl, const std::string& peer_id);

}  // namespace tessnet::v2
