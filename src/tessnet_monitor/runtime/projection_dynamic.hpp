#pragma once

// Opaque publish/subscribe topics: the newest sample of each stream, kept whole (up to a
// bound) with its name, type and counters, shown by the next snapshot. The payload is
// shared with the record and written as base64 only when the record is written, outside
// the monitor lock.

#include <cstddef>
#include <map>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime::projection_dynamic {

// A larger payload keeps its first bytes only, marked truncated with its full size.
inline constexpr std::size_t kTopicSampleBytesLimit = std::size_t{1} << 20;
// What one connection keeps of all its topics: samples of at most this many streams, and
// of at most this many bytes together. Beyond either, the samples of streams its catalog
// does not name go first, then the catalog's, the one received longest ago first.
inline constexpr std::size_t kTopicStreamsLimit = 128;
inline constexpr std::size_t kTopicSamplesBytesLimit = std::size_t{32} << 20;

// `topic_names` maps stream uid to topic name (the connection's topic index).
std::string dynamic_topic_name(const std::map<std::string, std::string>& topic_names,
                               const protocol::StreamSample& sample);
bool dynamic_topic_stream_known(const std::map<std::string, std::string>& topic_names,
                                const protocol::StreamSample& sample);

void apply_dynamic_topic(model::MonitorState& state, const tessnet::v2::Message& message,
                         protocol::StreamSample sample);

}  // namespace tessnet_monitor::runtime::projection_dynamic
