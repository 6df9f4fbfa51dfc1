#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"
#include "libtessnet_ffi/runtime/session_info.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

// Session records one connection may hold; a new session id beyond them is refused with
// an error event (9) and makes no record. Of them, records that neither proved the secret
// nor were opened here are fewer still, so a peer that has not authenticated makes next
// to nothing; such a record is erased the moment it is rejected.
inline constexpr std::size_t kMaxSessionsPerConnection = 64;
inline constexpr std::size_t kMaxUnprovenSessionsPerConnection = 2;
inline constexpr std::string_view kTooManySessions = "too many sessions on one connection";
// The profiles of a remote list a record keeps, and the bytes of their ids and labels;
// the rest are refused with one error event.
inline constexpr std::size_t kMaxRemoteProfiles = 32;
inline constexpr std::size_t kMaxRemoteProfileBytes = 16'384;
// A session that would pass one more accepted connection than the caps allow.
inline constexpr std::string_view kTooManyConnections = "too many connections from this address or in all";

// The envelope of one of the library's own control messages: family 1, QoS class 1,
// "tessnet.core" 2.0, 5000 ms, broadcast; its message id is drawn here.
Envelope session_control_envelope(Runtime::Impl* impl, std::uint64_t session_id,
                                  SessionOperation operation, std::string_view type_name,
                                  Bytes payload, std::uint64_t correlation_id);

// Frames a session-control message and queues it on the peer's connection; silent when
// the peer has no connection or its queue refuses.
void send_session(Runtime::Impl* impl, const std::string& peer_id, std::uint64_t session_id,
                  SessionOperation operation, std::string_view type_name, Bytes payload,
                  std::uint64_t correlation_id);

// One received session-control envelope other than the lane binding: the hand-shake's
// state machine, the session event and the replies it calls for.
// The payload is read from `payload` (the envelope's own, or the receive buffer's view).
void handle_session_control(Runtime::Impl* impl, const Peer& peer, const Envelope& envelope,
                            ByteSpan payload);

// Fills the record's negotiated and unmatched profiles from the two lists.
void negotiate_profiles(const std::vector<ProfileDescriptor>& local,
                        const std::vector<ProfileDescriptor>& remote, SessionInfo* session);

// Equal length, then every byte compared whatever the earlier ones gave, so that the
// time taken tells nothing about how much of a guessed secret was right.
bool secrets_equal(std::string_view expected, std::string_view given) noexcept;

}  // namespace tessnet::v2
