#include "libtessnet_ffi/runtime/hand_shake.hpp"

#include <algorithm>

namespace tessnet::v2 {

std::uint64_t receive_frame_cap(const Runtime::Impl* impl, const RuntimeConnection& connection) {
    const std::uint64_t full = impl->config.max_receive_bytes;
    if (connection.session_passed.load(std::memory_order_relaxed)) return full;
    return std::min(full, impl->config.max_hand_shake_frame_bytes);
}

bool hand_shake_slot_free_locked(const Runtime::Impl* impl, const std::string& address) {
    if (impl->hand_shake_connections >= impl->config.max_hand_shake_connections) return false;
    const auto it = impl->hand_shake_by_address.find(address);
    const std::size_t from_address = it == impl->hand_shake_by_address.end() ? 0 : it->second;
    return from_address < impl->config.max_hand_shake_connections_per_address;
}

bool claim_hand_shake_slot_locked(Runtime::Impl* impl, RuntimeConnection& connection) {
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
    if (it != impl->hand_shake_by_address.end() && --it->second == 0) {
        impl->hand_shake_by_address.erase(it);
    }
}

void mark_hand_shake_passed_locked(Runtime::Impl* impl, const std::string& peer_id) {
    const auto it = impl->connections.find(peer_id);
    if (it == impl->connections.end()) return;
    it->second->session_passed.store(true);
    release_hand_shake_slot_locked(impl, *it->second);
}

}  // namespace tessnet::v2
