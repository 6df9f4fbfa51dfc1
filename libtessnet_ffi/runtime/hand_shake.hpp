#pragma once

// Connections still in their hand-shake: what they may send, how many may be accepted at
// once, and the moment they pass (an active session, or a lossy-lane binding).

#include <cstdint>
#include <memory>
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
// The connection under this peer id (if still in the table) has passed its hand-shake; an
// accepted one now counts against the caps of passed connections.
void mark_hand_shake_passed_locked(Runtime::Impl* impl, const std::string& peer_id);
// Whether the connection may pass without going over the caps of passed connections.
bool may_pass_locked(const Runtime::Impl* impl, const RuntimeConnection& connection);
// Gives back whatever the connection counts against: its slot, or its place among the
// passed ones.
void release_connection_counts_locked(Runtime::Impl* impl, RuntimeConnection& connection);
// With every hand-shake slot taken, frees one for a connection from `address`: that of the
// idlest connection of the addresses holding most, when they hold more than this one (and
// this one is under its own cap). The caller closes what it returns
// (its slot is already free); nullptr when no room is to be made.
std::shared_ptr<RuntimeConnection> make_hand_shake_room_locked(Runtime::Impl* impl,
                                                               const std::string& address);

}  // namespace tessnet::v2
