/*
 * Stores the newest sample of each topic stream in its connection and holds that store within a
 * stream count and a byte total. A sample is cut to size before the monitor lock is taken; under
 * the lock it is matched to a connection, made into a record with the help of the stream's
 * previous one, and stored. The bounds are applied last, so the new record counts towards them.
 */
#include "tessnet_monitor/runtime/projection_dynamic.hpp"

#include "tessnet_monitor/model/topics/topic_sample.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::projection_dynamic {

std::string dynamic_topic_name(const std::map<std::string, std::string>& topic_names,
                               const protocol::StreamSample& sample) {
    // A stream missing from the index passes no catalog name, which leaves sample_topic_name with
    // the uid and the metadata. The view points into topic_names and needs that map only for the
    // call.
    const auto found = topic_names.find(sample.stream_uid);
    return model::sample_topic_name(sample.stream_uid, sample.metadata,
                                    found == topic_names.end() ? std::nullopt
                                                               : std::optional<std::string_view>(found->second));
}

bool dynamic_topic_stream_known(const std::map<std::string, std::string>& topic_names,
                                const protocol::StreamSample& sample) {
    return topic_names.contains(sample.stream_uid);
}

namespace {

// Drops samples until the connection's bounds hold: first the streams its catalog does not
// name, then the catalog's, the one received longest ago first; never the newest.
void bound_topic_samples(model::ConnectionContext& connection, const std::string& newest) {
    auto& samples = connection.topic_samples;
    std::size_t total_bytes = 0;
    // The total is summed afresh on each call, so no running count has to be kept in step with the
    // map.
    for (const auto& [uid, record] : samples) total_bytes += record.data_base64.size();
    while (samples.size() > kTopicStreamsLimit || total_bytes > kTopicSamplesBytesLimit) {
        auto victim = samples.end();
        // Pairs compare by their first member, and false sorts before true: an unnamed stream
        // received at 900 goes before a catalogued one received at 100. Time decides only within
        // the same group.
        auto rank = [&](const auto& entry) {
            return std::pair{connection.stream_topic_names.contains(entry.first), entry.second.received_at_ms};
        };
        for (auto it = samples.begin(); it != samples.end(); ++it) {
            if (it->first == newest) continue;
            if (victim == samples.end() || rank(*it) < rank(*victim)) victim = it;
        }
        // Only the newest record is left, so the loop ends here even if a bound is still exceeded;
        // erasing end() would be undefined.
        if (victim == samples.end()) return;
        total_bytes -= victim->second.data_base64.size();
        samples.erase(victim);
    }
}

}  // namespace

void apply_dynamic_topic(model::MonitorState& state, const tessnet::v2::Message& message,
                         protocol::StreamSample sample) {
    // Taken before the cut, because the record reports the full length: a payload of 3 MiB keeps 1
    // MiB of data, with data_size 3145728 and the truncated mark.
    const std::size_t size_bytes = sample.data.size();
    const bool truncated = size_bytes > kTopicSampleBytesLimit;
    if (truncated) {
        sample.data.resize(kTopicSampleBytesLimit);
        sample.data.shrink_to_fit();
    }
    model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        const auto id = connection_id_for_message(inner, message);
        if (!id) return;
        auto& connection = inner.connections.at(*id);
        const auto name = connection.stream_topic_names.find(sample.stream_uid);
        const auto stored = connection.topic_samples.find(sample.stream_uid);
        // The context points into the connection, including at the stream's stored record, so the
        // new record must be complete before insert_or_assign overwrites that one. The lookups
        // above likewise need stream_uid before the sample is moved.
        model::TopicSampleContext context;
        if (name != connection.stream_topic_names.end()) context.catalog_topic_name = name->second;
        context.topic_list = connection.topic_list ? &*connection.topic_list : nullptr;
        context.source_uid = message.source_uid;
        context.stored = stored == connection.topic_samples.end() ? nullptr : &stored->second;
        context.now_ms = inner.now_ms();
        // The bytes move into the record: no copy, and no encoding under the lock.
        model::TessnetTopicSampleSnapshot record = model::topic_sample_snapshot(std::move(sample), context);
        record.data_size = size_bytes;
        record.data_truncated = truncated;
        if (connection.topic_list) {
            model::record_sample_type_name(*connection.topic_list, record.topic_name, record.type_name);
        }
        // Copied out first, since the record is moved into the map and the uid is needed again for
        // the bounds.
        const std::string uid = record.stream_uid;
        connection.topic_samples.insert_or_assign(uid, std::move(record));
        bound_topic_samples(connection, uid);
    });
}

}  // namespace tessnet_monitor::runtime::projection_dynamic
