#include "tessnet_monitor/model/state/vehicle_context.hpp"

namespace tessnet_monitor::model {

void VehicleContext::record_local_odom_at(std::uint64_t received_at_ms) {
    local_odom_received_at_ms.push_back(received_at_ms);
    while (local_odom_received_at_ms.size() > local_odom_ring_capacity) local_odom_received_at_ms.pop_front();
}

}  // namespace tessnet_monitor::model
