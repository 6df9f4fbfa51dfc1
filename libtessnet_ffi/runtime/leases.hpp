#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"
#include "libtessnet_ffi/wire/authority.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

inline constexpr std::uint32_t kMaxLeaseMs = 3'600'000;

// Acquire, renew and release requests (family 2 other than the status reply): decided
// against the lease table and answered with an "authority.status" on the connection that
// received the request. The holder is the session on the control connection
// `holder_peer_id`, also for requests that arrived on its lossy lane. False for every
// other envelope.
bool runtime_handle_authority(Runtime::Impl* impl, const Peer& receiving,
                              const std::string& holder_peer_id, const Envelope& envelope);

// Action goals and cancels (family 5, operations 1 and 3) need a live lease of their
// sender's session for the one entity they address; everything else passes.
bool runtime_action_authorized(Runtime::Impl* impl, const std::string& holder_peer_id,
                               const Envelope& envelope, std::string* reason);

void send_status(Runtime::Impl* impl, const Peer& receiving, const Envelope& request,
                 const AuthorityStatus& status);

void runtime_revoke_authority(Runtime::Impl* impl, const std::string& peer_id,
                              std::uint64_t session_id, const std::vector<std::string>& entity_uids);

}  // namespace tessnet::v2
