#pragma once

// The discovered-device table: merging sightings into it and ageing them. Called with the
// monitor lock held.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tessnet_monitor/model/config/discovery_device.hpp"
#include "tessnet_monitor/model/config/discovery_reply.hpp"

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

// A device not seen for longer than this (or three discovery periods, when the period is
// longer than 4000 ms) is stale.
inline constexpr std::uint64_t discovery_default_ttl_ms = 12000;

// The devices the table keeps, whoever answers the scans.
inline constexpr std::size_t kDiscoveredDevicesLimit = 256;

// Inserts every device under its id, replacing one of the same id, stamped as seen now
// (wall clock and monotonic), not stale, selected when its id is the selected device id.
// A device keeps the ordinal of the one it replaces; a new id takes the next discovery
// sequence. Beyond kDiscoveredDevicesLimit the device seen longest ago is dropped (the
// selected one never). Then refreshes the staleness of the whole table. The scanner builds the devices
// from its replies; devices it did not see stay as they were.
void merge_discovered_devices(TessnetMonitorInner& inner, std::vector<TessnetDiscoveryDevice> devices);

// For every device: not stale while a connection to its endpoint is ACTIVE and not
// disconnected by the operator, otherwise stale once more than its time to live has passed
// since it was last seen (exactly the limit is not stale); selected when its id is the
// selected device id.
void refresh_staleness(TessnetMonitorInner& inner);

// A sighting counts as fresh for the connect's capabilities this long.
inline constexpr std::uint64_t discovery_fresh_capabilities_ms = 12000;

// The device record of one scan reply, as the table keeps it ("endpoint uid@source ip:tcp
// port"); `udp_bind_port` is the discovery port the scan used. Seen-at stamps are the
// merge's.
TessnetDiscoveryDevice device_from_scan_reply(const ScanReply& reply, std::uint16_t discovery_port);

// merge_discovered_devices of the replies' devices; an empty list still refreshes staleness.
void merge_scan_replies(TessnetMonitorInner& inner, const std::vector<ScanReply>& replies,
                        std::uint16_t discovery_port);

// The capabilities of the device with that endpoint uid, source address and TCP port, when
// it is not stale and was seen at most 12 s ago (whole milliseconds); nothing otherwise.
std::optional<std::vector<std::string>> fresh_endpoint_capabilities(const TessnetMonitorInner& inner,
                                                                    const std::string& endpoint_uid,
                                                                    const std::string& ip, std::uint16_t port);

}  // namespace tessnet_monitor::model
