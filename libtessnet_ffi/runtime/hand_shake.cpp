/*
 * Keeps two sets of counts, one for accepted connections still in their hand-shake and one for
 * those that passed, each in all and per remote address. A claim sets holds_hand_shake_slot;
 * passing trades that slot for a place among the passed ones, and closing gives back whichever is
 * held. The two flags on the connection record what it counts against, so giving back twice
 * changes nothing. may_pass_locked only asks, so it has to be called before
 * mark_hand_shake_passed_locked and under the same hold of the lock.
 */
#include "libtessnet_ffi/runtime/hand_shake.hpp"

#include <algorithm>
#include <memory>

namespace tessnet::v2 {

std::uint64_t receive_frame_cap(const Runtime::Impl* impl, const RuntimeConnection& connection) {
    const std::uint64_t full = impl->config.max_receive_bytes;
    if (connection.session_passed.load(std::memory_order_relaxed)) return full;
    // The smaller of the two, so a hand-shake bound configured above max_receive_bytes does not
    // raise the limit.
    return std::min(full, impl->config.max_hand_shake_frame_bytes);
}

bool hand_shake_slot_free_locked(const Runtime::Impl* impl, const std::string& address) {
    if (impl->hand_shake_connections >= impl->config.max_hand_shake_connections) return false;
    const auto it = impl->hand_shake_by_address.find(address);
    const std::size_t from_address = it == impl->hand_shake_by_address.end() ? 0 : it->second;
    return from_address < impl->config.max_hand_shake_connections_per_address;
}

bool claim_hand_shake_slot_locked(Runtime::Impl* impl, RuntimeConnection& connection) {
    // A repeated claim succeeds without counting the connection twice.
    if (connection.holds_hand_shake_slot) return true;
    if (!hand_shake_slot_free_locked(impl, connection.peer.address)) return false;
    ++impl->hand_shake_connections;
    ++impl->hand_shake_by_address[connection.peer.address];
    connection.holds_hand_shake_slot = true;
    return true;
}

void release_hand_shake_slot_locked(Runtime::Impl* impl, RuntimeConnection& connection) {
    if (!connection.holds_hand_shake_slot) return;
    connection.holds_hand_shake_slot = false;
    --impl->hand_shake_connections;
    const auto it = impl->hand_shake_by_address.find(connection.peer.address);
    // An address leaves the map with its last slot, so the map holds no zero entries and does not
    // grow with every address ever seen.
    if (it != impl->hand_shake_by_address.end() && --it->second == 0) {
        impl->hand_shake_by_address.erase(it);
    }
}

bool may_pass_locked(const Runtime::Impl* impl, const RuntimeConnection& connection) {
    // Only accepted connections count; outbound ones and lanes this runtime made.
    if (!connection.holds_hand_shake_slot) return true;
    if (impl->passed_connections >= impl->config.max_connections) return false;
    const auto it = impl->passed_by_address.find(connection.peer.address);
    const std::size_t from_address = it == impl->passed_by_address.end() ? 0 : it->second;
    return from_address < impl->config.max_connections_per_address;
}

void mark_hand_shake_passed_locked(Runtime::Impl* impl, const std::string& peer_id) {
    const auto it = impl->connections.find(peer_id);
    if (it == impl->connections.end()) return;
    RuntimeConnection& connection = *it->second;
    connection.session_passed.store(true);
    // Without a slot there is nothing to trade: the connection was never counted, or an earlier
    // call has already moved it to the passed ones.
    if (!connection.holds_hand_shake_slot) return;
    connection.counts_as_passed = true;
    ++impl->passed_connections;
    ++impl->passed_by_address[connection.peer.address];
    release_hand_shake_slot_locked(impl, connection);
}

void release_connection_counts_locked(Runtime::Impl* impl, RuntimeConnection& connection) {
    release_hand_shake_slot_locked(impl, connection);
    if (!connection.counts_as_passed) return;
    connection.counts_as_passed = false;
    --impl->passed_connections;
    const auto it = impl->passed_by_address.find(connection.peer.address);
    if (it != impl->passed_by_address.end() && --it->second == 0) impl->passed_by_address.erase(it);
}

// Finds the highest count of any address, then the connection with the oldest active_at_ns among
// the addresses at that count. With a per-address cap of 2, holdings of 2 and 1 and a newcomer
// holding 0, the highest is 2, so only the first address can lose a connection. If the newcomer
// already held 1 and the others 1 each, the result would be nullptr.
std::shared_ptr<RuntimeConnection> make_hand_shake_room_locked(Runtime::Impl* impl,
                                                               const std::string& address) {
    const auto held_by = [impl](const std::string& a) -> std::size_t {
        const auto it = impl->hand_shake_by_address.find(a);
        return it == impl->hand_shake_by_address.end() ? 0 : it->second;
    };
    const std::size_t own = held_by(address);
    // Its own address is at its cap: nothing is taken from anyone else for it.
    if (own >= impl->config.max_hand_shake_connections_per_address) return nullptr;
    std::size_t most = 0;
    for (const auto& [a, held] : impl->hand_shake_by_address) most = std::max(most, held);
    // Room is made only where some address holds more than the newcomer's.
    if (most <= own) return nullptr;
    // The idlest connection of the addresses holding most.
    std::shared_ptr<RuntimeConnection> idlest;
    for (const auto& [id, connection] : impl->connections) {
        if (!connection->holds_hand_shake_slot || held_by(connection->peer.address) != most) continue;
        if (!idlest || connection->active_at_ns.load() < idlest->active_at_ns.load()) idlest = connection;
    }
    // Released here so the newcomer can claim the slot under the same lock; when the returned
    // connection is closed later, its cleared flag keeps the counts from dropping again.
    if (idlest) release_hand_shake_slot_locked(impl, *idlest);
    return idlest;
}

}  // namespace tessnet::v2
