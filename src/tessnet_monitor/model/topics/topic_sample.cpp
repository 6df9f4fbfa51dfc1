/*
 * Turns a received stream sample into the latest-sample record of its topic. The topic name is
 * settled first, because the descriptor that decides type and hash is looked up by that name.
 * Strings and payload are then moved out of the sample, so whatever is read from them has to be
 * read before. record_sample_type_name is a separate step that carries a resolved type back into
 * the topic list.
 */
#include "tessnet_monitor/model/topics/topic_sample.hpp"

#include <utility>

#include "tessnet_monitor/model/topics/topic_catalog.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// The first descriptor of that name wins. The pointer leads into the list's own vector, so it
// holds only while that vector is unchanged.
const TessnetTopicDescriptor* descriptor_named(const TessnetTopicListSnapshot* list, std::string_view name) {
    if (list == nullptr) return nullptr;
    for (const auto& topic : list->topics) {
        if (topic.name == name) return &topic;
    }
    return nullptr;
}

// Placeholders that name no real type.
bool names_a_type(std::string_view type_name) {
    // "unknown" passes this test, with the same outcome, since it is also the fallback text.
    return !::vantor::text::is_blank(type_name) && type_name != "dynamic.json" && type_name != "stream.sample";
}

}  // namespace

std::string sample_topic_name(std::string_view stream_uid, const TopicMetadata& sample_metadata,
                              std::optional<std::string_view> catalog_topic_name) {
    if (catalog_topic_name) return std::string(*catalog_topic_name);
    if (const auto name = metadata_value(sample_metadata, "stream.name")) return std::string(*name);
    return std::string(stream_uid);
}

TessnetTopicSampleSnapshot topic_sample_snapshot(protocol::StreamSample&& sample, const TopicSampleContext& context) {
    TessnetTopicSampleSnapshot out;
    out.topic_name = sample_topic_name(sample.stream_uid, sample.metadata, context.catalog_topic_name);
    const TessnetTopicDescriptor* listed = descriptor_named(context.topic_list, out.topic_name);

    // A listed topic decides alone: if its type is blank or a placeholder the result is "unknown",
    // even when the sample has a "source.schema". The view borrows from the list or the metadata
    // until it is copied below.
    const std::string_view chosen_type = listed != nullptr
                                             ? std::string_view(listed->type_name)
                                             : metadata_value(sample.metadata, "source.schema").value_or("");
    out.type_name = names_a_type(chosen_type) ? std::string(chosen_type) : "unknown";
    // Unlike the type, an empty listed digest does fall back to the sample's metadata.
    if (listed != nullptr && !listed->schema_digest.empty()) {
        out.type_hash = listed->schema_digest;
    } else if (const auto digest = metadata_value(sample.metadata, "schema.digest")) {
        out.type_hash = std::string(*digest);
    }

    // Moved only now, because the name lookup above may fall back to the uid.
    out.stream_uid = std::move(sample.stream_uid);
    out.encoding = std::move(sample.encoding);
    out.source_type = std::string(context.source_uid);
    out.sequence = sample.sequence;
    out.receive_time_ns = sample.timestamp_ns;
    out.metadata_included = !sample.metadata.empty();
    // Taken before the next line moves the bytes away.
    out.data_size = sample.data.size();
    out.data_base64 = vantor::record::SharedBytes(std::move(sample.data));
    out.received_at_ms = context.now_ms;
    out.receive_count = context.stored != nullptr ? context.stored->receive_count + 1 : 1;
    return out;
}

void record_sample_type_name(TessnetTopicListSnapshot& topic_list, std::string_view topic_name,
                             std::string_view type_name) {
    // Without this, a sample of unresolved type would overwrite a type the list already knows.
    if (type_name == "unknown") return;
    // No early exit: each descriptor sharing the name is updated, whereas the lookup above stops
    // at the first.
    for (auto& topic : topic_list.topics) {
        if (topic.name == topic_name) topic.type_name = std::string(type_name);
    }
}

}  // namespace tessnet_monitor::model
