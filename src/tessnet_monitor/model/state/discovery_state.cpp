/*
 * Scan replies become device records, and the records are merged into a table keyed by device id
 * that is then bounded and aged. merge_scan_replies builds the records with device_from_scan_reply
 * and passes them to merge_discovered_devices, which stamps them, drops the surplus and ends with
 * refresh_staleness. The capability lookup reads the stale flags as the last of these calls left
 * them and adds its own age check. Ages are measured on the steady clock, so a wall clock that is
 * set back or forward does not change them.
 */
#include "tessnet_monitor/model/state/discovery_state.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {

namespace {

// Periods up to 4000 ms share the default, so 0 and 4000 both give 12000, while 4001 gives 12003.
// The arithmetic is in 64 bits, so three times the largest 32-bit period cannot overflow.
std::uint64_t time_to_live_ms(std::uint32_t discovery_period_ms) {
    const std::uint64_t interval_ms = std::max<std::uint64_t>(discovery_period_ms, 1000);
    return interval_ms <= 4000 ? discovery_default_ttl_ms : 3 * interval_ms;
}

// Matches on the endpoint uid alone, so one active connection covers every device record of that
// endpoint, whatever its address.
bool endpoint_connected(const TessnetMonitorInner& inner, const std::string& endpoint_id) {
    return std::any_of(inner.connections.begin(), inner.connections.end(), [&](const auto& entry) {
        const ConnectionContext& connection = entry.second;
        return connection.endpoint_uid == endpoint_id && connection.is_active();
    });
}

}  // namespace

// Both clocks are read once, before the loop, so the devices of one batch carry equal stamps and
// only their ordinals tell them apart when the table is trimmed. An id that occurs twice in a
// batch ends as the later record under the ordinal of the first.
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
            // Has to be copied before the assignment below overwrites the record that holds it.
            device.discovery_ordinal = existing->second.discovery_ordinal;
            existing->second = std::move(device);
        } else {
            device.discovery_ordinal = inner.next_discovery_sequence++;
            // The key gets its own copy, because the device that carries the id is moved away in
            // the same call.
            std::string id = device.id;
            inner.discovered_devices.emplace(std::move(id), std::move(device));
        }
    }
    // Past the bound the device seen longest ago goes first (the earlier found of equals),
    // but never the selected one.
    while (inner.discovered_devices.size() > kDiscoveredDevicesLimit) {
        // end() stands for no candidate yet; each pass finds and drops one device.
        auto victim = inner.discovered_devices.end();
        for (auto it = inner.discovered_devices.begin(); it != inner.discovered_devices.end(); ++it) {
            if (it->first == inner.selected_device_id) continue;
            const auto older = [](const TessnetDiscoveryDevice& a, const TessnetDiscoveryDevice& b) {
                return std::pair{a.last_seen_at, a.discovery_ordinal} < std::pair{b.last_seen_at, b.discovery_ordinal};
            };
            if (victim == inner.discovered_devices.end() || older(it->second, victim->second)) victim = it;
        }
        // With nothing but the selected device left to choose from, erasing end() would be
        // undefined, so the loop stops instead.
        if (victim == inner.discovered_devices.end()) break;
        inner.discovered_devices.erase(victim);
    }
    // Done last so that dropped devices are not visited, and outside the loop so that an empty
    // batch still ages the table.
    refresh_staleness(inner);
}

void refresh_staleness(TessnetMonitorInner& inner) {
    const auto now = inner.clock.steady_now();
    for (auto& [id, device] : inner.discovered_devices) {
        if (endpoint_connected(inner, device.endpoint_id)) {
            // last_seen_at is left alone here, so when the connection ends the age counts from the
            // last sighting and the device may turn stale at the next refresh.
            device.stale = false;
        } else {
            const auto ttl = std::chrono::milliseconds(time_to_live_ms(device.discovery_period_ms));
            device.stale = now - device.last_seen_at > ttl;
        }
        device.selected = id == inner.selected_device_id;
    }
}

TessnetDiscoveryDevice device_from_scan_reply(const ScanReply& scan, std::uint16_t discovery_port) {
    constexpr const char* kNodeName = "tessnet-wire-v2";
    const DiscoveryReply& r = scan.reply;
    TessnetDiscoveryDevice device;
    // The id uses the TCP port and not the UDP source port, so a reply sent from another source
    // port still lands on the same record, while a second address makes a second one.
    device.id = r.endpoint_uid + "@" + scan.source_ip + ":" + std::to_string(r.tcp_port);
    device.endpoint_id = r.endpoint_uid;
    device.display_name = r.display_name;
    device.agent_type = "endpoint";
    device.agent_id = 0;
    device.role = "relay";
    device.source_ip = scan.source_ip;
    device.source_port = scan.source_port;
    device.tcp_listen_port = r.tcp_port;
    device.udp_bind_port = discovery_port;
    device.node_name = kNodeName;
    device.protocol_version = "2.0.0";
    device.capabilities = r.capabilities;
    device.system_mode = system_mode_from_attributes(r.attributes);
    device.swarm_mode = swarm_mode_from_attributes(r.attributes);
    device.attributes = r.attributes;
    device.started_at_ms = r.started_at_ms;
    device.sequence = r.sequence;
    // Set to a fixed value, which time_to_live_ms turns into the default of 12000 ms.
    device.discovery_period_ms = 4000;
    device.managed_entity_count = static_cast<std::uint16_t>(r.entities.size());
    for (const DiscoveryEntity& e : r.entities) {
        const auto hardware = e.attributes.find("hardware_id");
        // The values are given by position, so their order has to follow the type's own. An entity
        // without a hardware id gets an empty string.
        TessnetDiscoveryManagedEntity entity{e.entity_uid,
                                             e.agent_type,
                                             e.agent_id,
                                             e.display_name,
                                             kNodeName,
                                             hardware != e.attributes.end() ? hardware->second : std::string(),
                                             airframe_display_name_from_attributes(e.attributes),
                                             system_mode_from_attributes(e.attributes),
                                             swarm_mode_from_attributes(e.attributes),
                                             e.attributes};
        device.managed_entities.push_back(std::move(entity));
    }
    return device;
}

void merge_scan_replies(TessnetMonitorInner& inner, const std::vector<ScanReply>& replies,
                        std::uint16_t discovery_port) {
    std::vector<TessnetDiscoveryDevice> devices;
    devices.reserve(replies.size());
    for (const ScanReply& reply : replies) {
        auto device = device_from_scan_reply(reply, discovery_port);
        // Someone else answered with this endpoint's uid, address and port: the table keeps
        // what it knew of the endpoint, only seen again, rather than take either side's word.
        if (const auto known = inner.discovered_devices.find(device.id);
            reply.contested && known != inner.discovered_devices.end()) {
            // The copy brings its old stamps along; the merge below replaces them, which is what
            // marks the device as seen again.
            device = known->second;
        }
        devices.push_back(std::move(device));
    }
    merge_discovered_devices(inner, std::move(devices));
}

// The first match in id order answers. A device that announced no capabilities gives an empty
// list, which is different from nothing.
std::optional<std::vector<std::string>> fresh_endpoint_capabilities(const TessnetMonitorInner& inner,
                                                                    const std::string& endpoint_uid,
                                                                    const std::string& ip, std::uint16_t port) {
    const auto now = inner.clock.steady_now();
    for (const auto& [id, device] : inner.discovered_devices) {
        if (device.endpoint_id != endpoint_uid || device.source_ip != ip || device.tcp_listen_port != port) continue;
        if (device.stale) continue;
        // Rounds down to whole milliseconds, so an age of 12000.9 ms still passes. The check
        // matters even for a device that is not stale, since a connection keeps that flag down
        // however old the sighting is.
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - device.last_seen_at);
        if (age > std::chrono::milliseconds(discovery_fresh_capabilities_ms)) continue;
        return device.capabilities;
    }
    return std::nullopt;
}

}  // namespace tessnet_monitor::model
