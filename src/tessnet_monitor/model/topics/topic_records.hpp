/*
 * Defines the four topic snapshots and, for each, a describe overload that lists its keys in
 * written order. Descriptors and the list are filled in topic_catalog.cpp, where
 * topic_list_snapshot stores one descriptor for each accepted stream. Snapshots are plain values
 * with defaulted equality, so they can be copied and compared as a whole. A new member needs an
 * entry in its describe as well, or it is compared but not written.
 */
#pragma once

// An endpoint's topics as the console sees them: the catalog entries, the catalog as last
// applied, the state of each topic subscription and the latest sample of each subscribed
// topic. Kept per connection and written only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model {

using TopicMetadata = std::map<std::string, std::string>;  // ascending byte order of the keys

// Plain strings are those that topic_descriptor can fill from a fallback or leave empty. The
// optionals tell a key that was not declared from one declared as empty, so they should not be
// collapsed into strings.
struct TessnetTopicDescriptor {
    std::string stream_uid;
    std::string name;
    std::string type_name;
    // Taken from "source.definition_digest" if declared, otherwise from "schema.digest". It can
    // therefore hold a value while source_definition_digest below is unset.
    std::string schema_digest;
    std::string encoding;
    // The full declared map, including the keys that are also copied into members of their own.
    TopicMetadata metadata;
    std::optional<std::string> source_system;
    std::optional<std::string> source_definition_digest;
    std::optional<std::string> visual_kind;
    // Follows publisher_nodes and is 0 both when no list was declared and when the declared one
    // was empty; only the optional below tells these apart.
    std::uint32_t publisher_count = 0;
    std::optional<std::vector<std::string>> publisher_nodes;
    std::optional<std::string> visual_role;
    std::optional<std::string> owner_entity_uid;
    std::optional<std::string> stream_class;

    // Compares the metadata map too, so a change to a key that has no member of its own still
    // makes two descriptors unequal.
    bool operator==(const TessnetTopicDescriptor&) const = default;
};

// Exists only once a catalog was applied, so it always reports success.
struct TessnetTopicListSnapshot {
    bool success = true;
    std::string message = "ok";
    std::string revision;
    std::vector<TessnetTopicDescriptor> topics;  // by stream uid
    // topic_list_snapshot leaves this at 0, as the list is built from a catalog and not from a
    // request.
    std::uint64_t correlation_id = 0;
    std::uint64_t updated_at_ms = 0;

    bool operator==(const TessnetTopicListSnapshot&) const = default;
};

// The default state is neither successful, subscribed nor pending. The snapshot names its topic by
// topic_name and has no stream uid, unlike a descriptor or a sample.
struct TessnetTopicSubscriptionSnapshot {
    bool success = false;
    bool subscribed = false;
    bool pending = false;
    float max_rate_hz = 0;
    std::uint32_t max_payload_bytes = 0;
    std::string message;
    std::string topic_name;
    std::string type_name;
    std::uint64_t correlation_id = 0;
    std::uint64_t updated_at_ms = 0;

    // Includes updated_at_ms, so repeating the same state at a later time gives an unequal
    // snapshot.
    bool operator==(const TessnetTopicSubscriptionSnapshot&) const = default;
};

// The whole payload travels with it; the bytes are shared with the received sample.
struct TessnetTopicSampleSnapshot {
    std::string stream_uid;
    std::string topic_name;
    std::string type_name;
    std::string type_hash;
    std::string encoding;
    std::string message_definition;  // never known here
    std::string source_type;
    std::uint32_t source_id = 0;
    // Starts as "bridge", so the role is written with that value unless whoever fills the sample
    // replaces it.
    std::string source_role = "bridge";
    std::uint64_t sequence = 0;
    std::uint64_t receive_time_ns = 0;  // a number, unlike the other nanosecond stamps
    bool metadata_included = false;
    bool data_truncated = false;
    std::uint64_t data_size = 0;
    // The bytes shown and the bytes kept alive can differ: stored_visual_sample checks
    // held_bytes() apart from size() for this reason. Keeping a sample may thus keep a larger
    // received buffer in memory.
    vantor::record::SharedBytes data_base64;
    std::uint64_t received_at_ms = 0;
    std::uint64_t receive_count = 0;

    bool operator==(const TessnetTopicSampleSnapshot&) const = default;
};

// Lists the members in declaration order. publisherCount comes before publisherNodes, so a reader
// that goes through the keys in turn meets the count first.
constexpr auto describe(vantor::record::type_tag<TessnetTopicDescriptor>) {
    using R = TessnetTopicDescriptor;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTopicDescriptor", field("streamUid", &R::stream_uid), field("name", &R::name),
        field("typeName", &R::type_name), field("schemaDigest", &R::schema_digest),
        field("encoding", &R::encoding), field("metadata", &R::metadata),
        field("sourceSystem", &R::source_system), field("sourceDefinitionDigest", &R::source_definition_digest),
        field("visualKind", &R::visual_kind), field("publisherCount", &R::publisher_count),
        field("publisherNodes", &R::publisher_nodes), field("visualRole", &R::visual_role),
        field("ownerEntityUid", &R::owner_entity_uid), field("streamClass", &R::stream_class));
}

// The entries of topics are descriptors and are written by their own describe above, so a key
// changed there changes this record's output as well.
constexpr auto describe(vantor::record::type_tag<TessnetTopicListSnapshot>) {
    using R = TessnetTopicListSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetTopicListSnapshot", field("success", &R::success),
                                     field("message", &R::message), field("revision", &R::revision),
                                     field("topics", &R::topics), field("correlationId", &R::correlation_id),
                                     field("updatedAtMs", &R::updated_at_ms));
}

// The rate is a single and is written in its shortest form, so a limit of 0.1f reads 0.1 in text.
constexpr auto describe(vantor::record::type_tag<TessnetTopicSubscriptionSnapshot>) {
    using R = TessnetTopicSubscriptionSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTopicSubscriptionSnapshot", field("success", &R::success), field("subscribed", &R::subscribed),
        field("pending", &R::pending), field("maxRateHz", &R::max_rate_hz),
        field("maxPayloadBytes", &R::max_payload_bytes), field("message", &R::message),
        field("topicName", &R::topic_name), field("typeName", &R::type_name),
        field("correlationId", &R::correlation_id), field("updatedAtMs", &R::updated_at_ms));
}

// None of these fields asks for decimal text, so receiveTimeNs goes out as a bare number. Adding
// written_as_decimal_text() would turn it into a quoted string and change its type for readers.
constexpr auto describe(vantor::record::type_tag<TessnetTopicSampleSnapshot>) {
    using R = TessnetTopicSampleSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTopicSampleSnapshot", field("streamUid", &R::stream_uid), field("topicName", &R::topic_name),
        field("typeName", &R::type_name), field("typeHash", &R::type_hash), field("encoding", &R::encoding),
        field("messageDefinition", &R::message_definition), field("sourceType", &R::source_type),
        field("sourceId", &R::source_id), field("sourceRole", &R::source_role), field("sequence", &R::sequence),
        field("receiveTimeNs", &R::receive_time_ns), field("metadataIncluded", &R::metadata_included),
        field("dataTruncated", &R::data_truncated), field("dataSize", &R::data_size),
        field("dataBase64", &R::data_base64), field("receivedAtMs", &R::received_at_ms),
        field("receiveCount", &R::receive_count));
}

}  // namespace tessnet_monitor::model

// Matched by the INSTANTIATE_WRITERS lines in topic_records.cpp. That list has a fifth entry,
// TessnetVisualSampleSnapshot, which is not defined in this header.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetTopicDescriptor);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetTopicListSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetTopicSubscriptionSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetTopicSampleSnapshot);
