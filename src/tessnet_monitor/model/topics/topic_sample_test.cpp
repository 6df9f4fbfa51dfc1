// Topic samples: names, types and hashes resolved against the topic list; fixed fields.
#include "tessnet_monitor/model/topics/topic_sample.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/topics/topic_catalog.hpp"

namespace tessnet_monitor::model {
namespace {

// Builds a sample with fixed uid "s.imu", sequence 12 and the largest 64-bit timestamp, so a test
// varies only the metadata and payload.
protocol::StreamSample sample(protocol::TextMap metadata, std::vector<std::uint8_t> data = {1, 2, 3}) {
    return {"s.imu", "application/octet-stream", std::move(metadata), 12, 18446744073709551615u, std::move(data)};
}

// A list of one descriptor, whose name, type and digest are the inputs that the type and hash
// resolution reads.
TessnetTopicListSnapshot list_with(std::string name, std::string type_name, std::string digest) {
    TessnetTopicListSnapshot list;
    TessnetTopicDescriptor topic;
    topic.stream_uid = "s.imu";
    topic.name = std::move(name);
    topic.type_name = std::move(type_name);
    topic.schema_digest = std::move(digest);
    list.topics.push_back(topic);
    return list;
}

// Drops one source at a time, so each step of the fallback is seen to take over only when the one
// before it is absent.
TEST(TopicSample, TopicNameFromCatalogThenMetadataThenUid) {
    EXPECT_EQ(sample_topic_name("s", {{"stream.name", "meta"}}, "catalog"), "catalog");
    EXPECT_EQ(sample_topic_name("s", {{"stream.name", "meta"}}, std::nullopt), "meta");
    EXPECT_EQ(sample_topic_name("s", {}, std::nullopt), "s");
}

TEST(TopicSample, FixedFieldsAndThePayloadMovedIn) {
    auto received = sample({{"sourceRole", "vehicle"}}, std::vector<std::uint8_t>(1000, 7));
    // The buffer's address is noted before the move; the comparison further down then shows that
    // the record holds this same buffer and not a copy.
    const std::uint8_t* bytes = received.data.data();
    // Positional context: catalog name, topic list, source uid, stored sample, time. With no
    // stored sample, the count starts at 1.
    const auto snapshot = topic_sample_snapshot(std::move(received), {std::nullopt, nullptr, "endpoint-1", nullptr, 5});
    // Stays "bridge" although the metadata says "sourceRole" is "vehicle": the builder does not
    // read that key.
    EXPECT_EQ(snapshot.source_role, "bridge");
    EXPECT_EQ(snapshot.source_id, 0u);
    EXPECT_EQ(snapshot.message_definition, "");
    EXPECT_FALSE(snapshot.data_truncated);
    EXPECT_TRUE(snapshot.metadata_included);
    EXPECT_EQ(snapshot.source_type, "endpoint-1");
    // Neither a catalog name nor "stream.name" is given, so the uid serves as the name.
    EXPECT_EQ(snapshot.topic_name, "s.imu");
    EXPECT_EQ(snapshot.sequence, 12u);
    EXPECT_EQ(snapshot.receive_time_ns, 18446744073709551615u);
    EXPECT_EQ(snapshot.data_size, 1000u);
    EXPECT_EQ(snapshot.data_base64.view().data(), bytes);
    EXPECT_EQ(snapshot.received_at_ms, 5u);
    EXPECT_EQ(snapshot.receive_count, 1u);

    // The first snapshot is passed as the stored one, so the count goes from 1 to 2. The empty
    // metadata also turns the flag off.
    const auto next = topic_sample_snapshot(sample({}), {std::nullopt, nullptr, "endpoint-1", &snapshot, 6});
    EXPECT_EQ(next.receive_count, 2u);
    EXPECT_FALSE(next.metadata_included);
}

TEST(TopicSample, TypeNameAndHashResolution) {
    struct Case {
        const char* label;
        // Empty stands for a connection without a topic list, which the loop passes on as a null
        // pointer.
        std::optional<TessnetTopicListSnapshot> list;
        protocol::TextMap metadata;
        std::string type_name;
        std::string type_hash;
    };
    // In "listed placeholder" the type ignores "source.schema" but the hash still falls back to
    // "d2". In "other name" the descriptor is for "gps", so neither its type nor its "d1" may
    // reach the "imu" sample.
    const Case cases[] = {
        {"listed", list_with("imu", "sensor_msgs/Imu", "d1"), {{"source.schema", "other"}, {"schema.digest", "d2"}},
         "sensor_msgs/Imu", "d1"},
        {"listed placeholder", list_with("imu", "dynamic.json", ""), {{"source.schema", "x"}, {"schema.digest", "d2"}},
         "unknown", "d2"},
        {"listed blank", list_with("imu", " ", ""), {}, "unknown", ""},
        {"other name", list_with("gps", "sensor_msgs/NavSat", "d1"), {{"source.schema", "sensor_msgs/Imu"}},
         "sensor_msgs/Imu", ""},
        {"schema placeholder", std::nullopt, {{"source.schema", "stream.sample"}}, "unknown", ""},
        {"nothing", std::nullopt, {}, "unknown", ""},
    };
    for (const auto& c : cases) {
        // The catalog name is fixed to "imu", so only a descriptor of that name can match.
        const TopicSampleContext context{"imu", c.list ? &*c.list : nullptr, "e", nullptr, 1};
        const auto snapshot = topic_sample_snapshot(sample(c.metadata), context);
        EXPECT_EQ(snapshot.type_name, c.type_name) << c.label;
        EXPECT_EQ(snapshot.type_hash, c.type_hash) << c.label;
    }
}

// One list goes through three calls: an unresolved type and a foreign topic name must change
// nothing, and only the last call may write.
TEST(TopicSample, ResolvedTypeNameIsWrittenIntoTheList) {
    auto list = list_with("imu", "unknown", "");
    record_sample_type_name(list, "imu", "unknown");
    EXPECT_EQ(list.topics[0].type_name, "unknown");
    record_sample_type_name(list, "gps", "sensor_msgs/NavSat");
    EXPECT_EQ(list.topics[0].type_name, "unknown");
    record_sample_type_name(list, "imu", "sensor_msgs/Imu");
    EXPECT_EQ(list.topics[0].type_name, "sensor_msgs/Imu");
}

}  // namespace
}  // namespace tessnet_monitor::model
