#pragma once

// The topic list built from an endpoint's stream catalog: one descriptor per stream, its
// display name, type and publishers taken from the metadata the endpoint declares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::model {

TessnetTopicDescriptor topic_descriptor(const protocol::StreamDescriptor& stream);

// A publish/subscribe topic ("source.kind" "pubsub"), or a ROS 1 topic with a non-blank
// "source.name" and "source.type". Other streams are the vehicle's own, not topics.
bool is_catalog_topic(const protocol::StreamDescriptor& stream);

// The catalog's topics as the connection's topic list, entries in ascending stream-uid order.
TessnetTopicListSnapshot topic_list_snapshot(const protocol::StreamCatalog& catalog, std::uint64_t now_ms);

// Lines of "source.publisher_nodes", each trimmed, blank ones dropped, sorted, unique.
std::vector<std::string> publisher_nodes(std::string_view lines);

// The metadata value under `key`, or nothing.
std::optional<std::string_view> metadata_value(const TopicMetadata& metadata, std::string_view key);

}  // namespace tessnet_monitor::model
