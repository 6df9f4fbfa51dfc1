// Topic descriptors from catalog entries: names, types, digests and publishers.
#include "tessnet_monitor/model/topics/topic_catalog.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::model {
namespace {

// The default type is not the generic sample type, so a test sees its name unless the metadata
// overrides it. The fixed encoding is what topic_descriptor falls back to.
protocol::StreamDescriptor stream(std::string uid, protocol::TextMap metadata,
                                  tessnet::v2::TypeRef type = {"com.kestrane.vantor", "UavControlState", 2, 0}) {
    return {std::move(uid), std::move(type), "application/x-protobuf", std::move(metadata)};
}

TEST(TopicDescriptor, NameFallsBackThroughLabelNameAndUid) {
    struct Case {
        protocol::TextMap metadata;
        std::string name;
    };
    // Each case removes one more choice. A space and a tab make source.name blank, so the label
    // wins over stream.name. In the third case a multi-byte UTF-8 character is blank as well,
    // which shows that the test is not limited to ASCII. Without metadata the uid is left.
    const Case cases[] = {
        {{{"source.name", "Front camera"}, {"stream.label", "label"}}, "Front camera"},
        {{{"source.name", " \t"}, {"stream.label", "label"}, {"stream.name", "name"}}, "label"},
        {{{"source.name", "\xe3\x80\x80"}, {"stream.name", "name"}}, "name"},
        {{}, "s.uid"},
    };
    for (const auto& c : cases) EXPECT_EQ(topic_descriptor(stream("s.uid", c.metadata)).name, c.name);
}

TEST(TopicDescriptor, TypeDigestAndEncodingFollowTheMetadataFirst) {
    const tessnet::v2::TypeRef generic{"tessnet.core", "stream.sample", 2, 0};
    // A declared source.type is used even though the stream has the generic type; "unknown" is
    // only the last resort.
    EXPECT_EQ(topic_descriptor(stream("a", {{"source.type", "sensor_msgs/Image"}}, generic)).type_name,
              "sensor_msgs/Image");
    EXPECT_EQ(topic_descriptor(stream("a", {{"source.type", " "}, {"source.schema", "schema/X"}})).type_name,
              "schema/X");
    // A blank schema is skipped like a blank type, so the stream's own type name is used.
    EXPECT_EQ(topic_descriptor(stream("a", {{"source.schema", ""}})).type_name, "UavControlState");
    EXPECT_EQ(topic_descriptor(stream("a", {}, generic)).type_name, "unknown");

    // With both digests declared, source.definition_digest fills schema_digest and is also kept in
    // its own field. The second key, schema.digest, is used only where the first is missing, as in
    // the "d2" case below.
    auto both = topic_descriptor(stream("a", {{"source.definition_digest", "d1"}, {"schema.digest", "d2"}}));
    EXPECT_EQ(both.schema_digest, "d1");
    EXPECT_EQ(both.source_definition_digest, "d1");
    EXPECT_EQ(topic_descriptor(stream("a", {{"schema.digest", "d2"}})).schema_digest, "d2");
    EXPECT_EQ(topic_descriptor(stream("a", {})).schema_digest, "");

    EXPECT_EQ(topic_descriptor(stream("a", {{"stream.encoding", "application/json"}})).encoding, "application/json");
    EXPECT_EQ(topic_descriptor(stream("a", {})).encoding, "application/x-protobuf");
}

TEST(TopicDescriptor, PublisherNodesAreTrimmedSortedAndUnique) {
    // Four lines: the second loses its leading space, the third is empty and dropped, and the
    // repeated "node b" is merged. Two names are left, in sorted and not in declared order.
    const auto listed = topic_descriptor(stream("a", {{"source.publisher_nodes", "node b\n node a\n\nnode b"}}));
    ASSERT_TRUE(listed.publisher_nodes);
    EXPECT_EQ(*listed.publisher_nodes, (std::vector<std::string>{"node a", "node b"}));
    EXPECT_EQ(listed.publisher_count, 2u);

    // No key means that the publishers are unknown: the optional is unset, although the count
    // reads 0.
    const auto none = topic_descriptor(stream("a", {}));
    EXPECT_FALSE(none.publisher_nodes);
    EXPECT_EQ(none.publisher_count, 0u);

    // The key is there but names nobody. Splitting gives " \r" and an empty rest, both of which
    // trim to nothing, so the optional is set and holds an empty vector. This also shows that the
    // carriage return of a CRLF line end is trimmed.
    const auto empty = topic_descriptor(stream("a", {{"source.publisher_nodes", " \r\n"}}));
    ASSERT_TRUE(empty.publisher_nodes);
    EXPECT_TRUE(empty.publisher_nodes->empty());
}

TEST(TopicDescriptor, OptionalKeysAreThereOnlyWhenDeclared) {
    const auto topic = topic_descriptor(stream("a", {{"visual.kind", "image"},
                                                     {"visual.role", "camera"},
                                                     {"owner.entity_uid", "uav-1"},
                                                     {"stream.class", "sensor"},
                                                     {"source.system", "ros2"}}));
    EXPECT_EQ(topic.visual_kind, "image");
    EXPECT_EQ(topic.visual_role, "camera");
    EXPECT_EQ(topic.owner_entity_uid, "uav-1");
    EXPECT_EQ(topic.stream_class, "sensor");
    EXPECT_EQ(topic.source_system, "ros2");
    // Keys copied into their own members also stay in the metadata, so the five declared entries
    // are still there.
    EXPECT_EQ(topic.metadata.size(), 5u);
    const auto bare = topic_descriptor(stream("a", {}));
    EXPECT_FALSE(bare.visual_kind || bare.visual_role || bare.owner_entity_uid || bare.stream_class ||
                 bare.source_system || bare.source_definition_digest);
}

TEST(TopicList, OnlyTopicsAreListedAndThoseByStreamUid) {
    const protocol::TextMap pubsub{{"source.kind", "pubsub"}};
    const protocol::TextMap ros1{{"source.system", "ros1"}, {"source.name", "/scan"}, {"source.type", "sensor_msgs/LaserScan"}};
    // Fails the ROS 1 rule on the blank name alone, as no_type below does on the missing type.
    const protocol::TextMap blank_name{{"source.system", "ros1"}, {"source.name", " "}, {"source.type", "x/Y"}};
    const protocol::TextMap no_type{{"source.system", "ros1"}, {"source.name", "/scan"}};
    // The same blank name, but "pubsub" is tested first and is enough on its own, so this stream
    // is listed.
    const protocol::TextMap blank_then_pubsub{{"source.kind", "pubsub"}, {"source.system", "ros1"}, {"source.name", " "}};
    // Given out of order on purpose. Streams b, a and B qualify; c has a blank name, d no type and
    // e no metadata at all.
    protocol::StreamCatalog catalog{"rev-3",
                                    {stream("b", ros1), stream("a", pubsub), stream("B", blank_then_pubsub),
                                     stream("c", blank_name), stream("d", no_type), stream("e", {})}};
    const auto list = topic_list_snapshot(catalog, 77);
    ASSERT_EQ(list.topics.size(), 3u);
    // Uids are compared by bytes, not alphabetically: "B" (66) comes before "a" (97).
    EXPECT_EQ(list.topics[0].stream_uid, "B");
    EXPECT_EQ(list.topics[1].stream_uid, "a");
    EXPECT_EQ(list.topics[2].stream_uid, "b");
    // topic_list_snapshot does not set success, message or correlation_id, so these checks pin the
    // defaults of the record, while revision and time come from the arguments.
    EXPECT_TRUE(list.success);
    EXPECT_EQ(list.message, "ok");
    EXPECT_EQ(list.revision, "rev-3");
    EXPECT_EQ(list.correlation_id, 0u);
    EXPECT_EQ(list.updated_at_ms, 77u);
}

}  // namespace
}  // namespace tessnet_monitor::model
