#include "tessnet_monitor/model/state/discovery_state.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {

namespace {

std::uint64_t time_to_live_ms(std::uint32_t discovery_period_ms) {
    const std::uint64_t interval_ms = std::max<std::uint64_t>(discovery_period_ms, 1000);
    return interval_ms <= 4000 ? discovery_default_ttl_ms : 3 * interval_ms;
}

bool endpoint_connected(const TessnetMonitorInner& inner, const std::string& endpoint_id) {
    return std::any_of(inner.connections.begin(), inner.connections.end(), [&](const auto& entry) {
        const ConnectionContext& connection = entry.second;
        return connection.endpoint_uid == endpoint_id && connection.state == ConnectionState::active &&
               !connection.manual_disconnect;
    });
}

}  // namespace

void merge_discovered_devices(TessnetMonitorInner& inner, std::vector<TessnetDiscoveryDevice> devices) {
    const std::uint64_t now_ms = inner.now_ms();
    const auto seen_at = inner.clock.steady_now();
    for (TessnetDiscoveryDevice& device : devices) {
        device.last_seen_ms = now_ms;
        device.last_seen_at = seen_at;
        device.stale = false;
        device.selected = device.id == inner.selected_device_id;
        const auto existing = inner.discovered_devices.find(device.id);
        if (existing != inner.discovered_devices.end()) {
            device.discovery_ordinal = existing->second.discovery_ordinal;
            existing->second = std::move(device);
        } else {
            device.discovery_ordinal = inner.next_discovery_sequence++;
            std::string id = device.id;
            inner.discovered_devices.emplace(std::move(id), std::move(device));
        }
    }
    refresh_staleness(inner);
}

void refresh_staleness(TessnetMonitorInner& inner) {
    const auto now = inner.clock.steady_now();
    for (auto& [id, device] : inner.discovered_devices) {
        if (endpoint_connected(inner, device.endpoint_id)) {
            device.stale = false;
        } else {
            const auto ttl = std::chrono::milliseconds(time_to_live_ms(device.discovery_period_ms));
            device.stale = now - device.last_seen_at > ttl;
        }
        device.selected = id == inner.selected_device_id;
    }
}

}  // namespace tessnet_monitor::model
