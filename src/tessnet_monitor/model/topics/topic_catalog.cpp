/*
 * Turns a stream catalog into a sorted topic list. For each stream, topic_list_snapshot asks
 * is_catalog_topic whether it counts and has topic_descriptor build the entry, then sorts the
 * entries by uid. Metadata is read through metadata_value, which gives views into the map; they
 * are copied into strings before they are stored, so the result does not depend on the catalog's
 * lifetime. The functions keep no state between calls.
 */
#include "tessnet_monitor/model/topics/topic_catalog.hpp"

#include <algorithm>
#include <limits>

#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// An empty value is still a declared one and comes back as an empty string; only a missing key
// gives nothing.
std::optional<std::string> optional_value(const TopicMetadata& metadata, std::string_view key) {
    const auto value = metadata_value(metadata, key);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Treats a blank value like a missing key, so callers can go on to their next choice. A value that
// passes is returned as declared, with its outer white space.
std::optional<std::string_view> non_blank(const TopicMetadata& metadata, std::string_view key) {
    const auto value = metadata_value(metadata, key);
    if (!value || ::vantor::text::is_blank(*value)) return std::nullopt;
    return value;
}

// Only source.name is tested for blankness. A declared stream.label or stream.name is taken as it
// stands, and the uid is used when none of them applies.
std::string display_name(const protocol::StreamDescriptor& stream) {
    if (const auto name = non_blank(stream.metadata, "source.name")) return std::string(*name);
    if (const auto label = metadata_value(stream.metadata, "stream.label")) return std::string(*label);
    if (const auto name = metadata_value(stream.metadata, "stream.name")) return std::string(*name);
    return stream.stream_uid;
}

std::string type_name(const protocol::StreamDescriptor& stream) {
    if (const auto type = non_blank(stream.metadata, "source.type")) return std::string(*type);
    if (const auto schema = non_blank(stream.metadata, "source.schema")) return std::string(*schema);
    // The generic sample type says nothing about what the stream carries.
    if (stream.type_ref.ns == "tessnet.core" && stream.type_ref.name == "stream.sample") return "unknown";
    return stream.type_ref.name;
}

}  // namespace

// The view points into the map's own string, so it is valid only while that entry exists
// unchanged. The key is copied because this map's find takes a std::string.
std::optional<std::string_view> metadata_value(const TopicMetadata& metadata, std::string_view key) {
    const auto found = metadata.find(std::string(key));
    if (found == metadata.end()) return std::nullopt;
    return std::string_view(found->second);
}

std::vector<std::string> publisher_nodes(std::string_view lines) {
    std::vector<std::string> nodes;
    while (true) {
        const auto end = lines.find('\n');
        // On the last line end is npos and substr takes all that remains, so a final line needs no
        // newline. Empty input is a single empty line and gives no nodes.
        const std::string_view node = ::vantor::text::trim_white_space(lines.substr(0, end));
        if (!node.empty()) nodes.emplace_back(node);
        // Has to leave before the prefix is removed: npos + 1 wraps to 0, nothing would be removed
        // and the loop would not end.
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    // std::unique drops only neighbouring duplicates, hence the sort first: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

TessnetTopicDescriptor topic_descriptor(const protocol::StreamDescriptor& stream) {
    const TopicMetadata& metadata = stream.metadata;
    TessnetTopicDescriptor out;
    out.stream_uid = stream.stream_uid;
    out.name = display_name(stream);
    out.type_name = type_name(stream);
    // The first declared digest wins, even an empty one; with neither key the digest stays empty.
    if (const auto digest = metadata_value(metadata, "source.definition_digest")) {
        out.schema_digest = std::string(*digest);
    } else if (const auto schema_digest = metadata_value(metadata, "schema.digest")) {
        out.schema_digest = std::string(*schema_digest);
    }
    // The fallback is viewed, not copied, until the outer std::string is built; stream outlives
    // that.
    out.encoding = std::string(metadata_value(metadata, "stream.encoding").value_or(stream.encoding));
    out.metadata = metadata;
    out.source_system = optional_value(metadata, "source.system");
    out.source_definition_digest = optional_value(metadata, "source.definition_digest");
    out.visual_kind = optional_value(metadata, "visual.kind");
    // A declared list without names gives an empty vector, an undeclared one leaves the optional
    // unset. The count is 0 in both cases.
    if (const auto lines = metadata_value(metadata, "source.publisher_nodes")) {
        out.publisher_nodes = publisher_nodes(*lines);
        // Limits the size before narrowing, so a huge list would give the largest count and not a
        // wrapped one.
        out.publisher_count = static_cast<std::uint32_t>(
            std::min<std::size_t>(out.publisher_nodes->size(), std::numeric_limits<std::uint32_t>::max()));
    }
    out.visual_role = optional_value(metadata, "visual.role");
    out.owner_entity_uid = optional_value(metadata, "owner.entity_uid");
    out.stream_class = optional_value(metadata, "stream.class");
    return out;
}

bool is_catalog_topic(const protocol::StreamDescriptor& stream) {
    const TopicMetadata& metadata = stream.metadata;
    // Comparing an empty optional with a string gives false, so a missing key needs no separate
    // check.
    if (metadata_value(metadata, "source.kind") == "pubsub") return true;
    return metadata_value(metadata, "source.system") == "ros1" && non_blank(metadata, "source.name") &&
           non_blank(metadata, "source.type");
}

TessnetTopicListSnapshot topic_list_snapshot(const protocol::StreamCatalog& catalog, std::uint64_t now_ms) {
    TessnetTopicListSnapshot out;
    out.revision = catalog.revision;
    // Reserves for the case that each stream is a topic; streams that are filtered out leave spare
    // capacity.
    out.topics.reserve(catalog.streams.size());
    for (const auto& stream : catalog.streams) {
        if (is_catalog_topic(stream)) out.topics.push_back(topic_descriptor(stream));
    }
    // Stable, so that a catalog that repeats a uid keeps the endpoint's order for it.
    std::stable_sort(out.topics.begin(), out.topics.end(),
                     [](const auto& a, const auto& b) { return a.stream_uid < b.stream_uid; });
    out.updated_at_ms = now_ms;
    return out;
}

}  // namespace tessnet_monitor::model
