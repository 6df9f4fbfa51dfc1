#pragma once

// Connections still in their hand-shake: what they may send, how many may be accepted at
// once, and the moment they pass (an active session, or a lossy-lane binding).

#include <cstdint>
#include <string>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// The largest frame the connection's receive loop takes now: the hand-shake bound until
// the connection passes, then max_receive_bytes.
std::uint64_t receive_frame_cap(const Runtime::Impl* impl, const RuntimeConnection& connection);

// The caller holds state_mutex for the four below.
// Whether a connection from this address would find a slot.
bool hand_shake_slot_free_locked(const Runtime::Impl* impl, const std::string& address);
// Counts an accepted connection against the caps; false, counting nothing, when it would
// go over one of them.
bool claim_hand_shake_slot_locked(Runtime::Impl* impl, RuntimeConnection& connection);
// Gives the connection's slot back, if it holds one.
void release_hand_shake_slot_locked(Runtime::Impl* impl, RuntimeConnection& connection);
// The connection under this peer id (if still in the table) has passed its hand-shake.
void mark_hand_shake_passed_locked(Runtime::Impl* impl, const std::string& peer_id);

}  // namespace tessnet::v2
