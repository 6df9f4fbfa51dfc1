#pragma once

// The discovered-device table: merging sightings into it and ageing them. Called with the
// monitor lock held.

#include <vector>

#include "tessnet_monitor/model/config/discovery_device.hpp"

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

// A device not seen for longer than this (or three discovery periods, when the period is
// longer than 4000 ms) is stale.
inline constexpr std::uint64_t discovery_default_ttl_ms = 12000;

// Inserts every device under its id, replacing one of the same id, stamped as seen now
// (wall clock and monotonic), not stale, selected when its id is the selected device id.
// A device keeps the ordinal of the one it replaces; a new id takes the next discovery
// sequence. Then refreshes the staleness of the whole table. The scanner builds the devices
// from its replies; devices it did not see stay as they were.
void merge_discovered_devices(TessnetMonitorInner& inner, std::vector<TessnetDiscoveryDevice> devices);

// For every device: not stale while a connection to its endpoint is ACTIVE and not
// disconnected by the operator, otherwise stale once more than its time to live has passed
// since it was last seen (exactly the limit is not stale); selected when its id is the
// selected device id.
void refresh_staleness(TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::model
