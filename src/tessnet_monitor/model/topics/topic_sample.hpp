#pragma once

// The latest sample of a subscribed, non-visual topic, built from a received stream
// sample. The payload bytes move into the record; nothing copies them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::model {

// The name under which the connection's current catalog maps the stream (when it does),
// else the sample's "stream.name", else the stream uid.
std::string sample_topic_name(std::string_view stream_uid, const TopicMetadata& sample_metadata,
                              std::optional<std::string_view> catalog_topic_name);

struct TopicSampleContext {
    std::optional<std::string_view> catalog_topic_name;
    const TessnetTopicListSnapshot* topic_list = nullptr;  // the connection's, if any
    std::string_view source_uid;                           // of the message that carried the sample
    const TessnetTopicSampleSnapshot* stored = nullptr;    // the stream's current sample, if any
    std::uint64_t now_ms = 0;
};

TessnetTopicSampleSnapshot topic_sample_snapshot(protocol::StreamSample&& sample, const TopicSampleContext& context);

// A type name the sample resolved ("unknown" is none) is written into the list's
// descriptors of the same topic name, so the list learns it from the samples.
void record_sample_type_name(TessnetTopicListSnapshot& topic_list, std::string_view topic_name,
                             std::string_view type_name);

}  // namespace tessnet_monitor::model
