#include "libtessnet_ffi/runtime/lossy_lane.hpp"

namespace tessnet::v2 {

std::shared_ptr<RuntimeConnection> runtime_connection_for_send(Runtime::Impl* impl,
                                                               const std::string& peer_id,
                                                               std::uint64_t session_id,
                                                               QosClass qos) {
    if (impl == nullptr) return nullptr;
    std::lock_guard lock(impl->state_mutex);
    const std::string* connection_id = &peer_id;
    if (qos_may_drop(qos)) {
        const auto session = impl->sessions.find({peer_id, session_id});
        if (session != impl->sessions.end() && !session->second.lane_peer_id.empty()) {
            connection_id = &session->second.lane_peer_id;
        }
    }
    const auto it = impl->connections.find(*connection_id);
    return it == impl->connections.end() ? nullptr : it->second;
}

}  // namespace tessnet::v2
