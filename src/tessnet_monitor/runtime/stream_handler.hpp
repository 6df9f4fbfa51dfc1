#pragma once

// The one entry of stream messages (family 4): catalog replies, subscription statuses and
// samples. A catalog replaces the connection's view of its streams as a whole (catalogued
// uids, topics, formation and visual streams), chooses each vehicle's localization stream
// and subscribes what the monitor always follows. Bad stream messages are dropped silently.

#include <map>
#include <span>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace tessnet_monitor::runtime::stream_handler {

inline constexpr std::uint64_t kVisualStreamRetentionMs = 3000;

void process_stream(model::MonitorState& state, const tessnet::v2::Message& message, const OutwardSenders& senders);

// Takes the lock itself; `catalog` as decoded.
void apply_stream_catalog(model::MonitorState& state, const tessnet::v2::Message& message,
                          protocol::StreamCatalog catalog, const OutwardSenders& senders);

// The formation-state streams a vehicle may trust: named "<entity>.formation_state", of a
// FormationState version the monitor reads, owned by that entity; a uid listed twice never.
std::map<std::string, tessnet::v2::TypeRef> formation_stream_types(std::span<const protocol::StreamDescriptor> streams);

}  // namespace tessnet_monitor::runtime::stream_handler
