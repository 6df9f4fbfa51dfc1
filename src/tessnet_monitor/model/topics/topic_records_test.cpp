// The written forms of the topic and visual-sample records; expected texts copied from
// the record tables.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample_record.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::SharedBytes;
using vantor::record::testing::expect_written;
using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::value_text;

// The view's range holds just the characters, so a literal's terminating null never becomes a
// payload byte.
SharedBytes bytes_of(std::string_view text) { return SharedBytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Fields the test leaves unset must still be written: the unset digest string comes out as "" and
// the unset optionals as null, so a reader finds the same keys in each descriptor.
TEST(TopicRecords, DescriptorAndListWriteEveryKeyInOrder) {
    TessnetTopicDescriptor topic;
    topic.stream_uid = "cam.front";
    topic.name = "front";
    topic.type_name = "unknown";
    topic.encoding = "application/json";
    // Given in the reverse of the written order: the expected text has "source.system" before
    // "stream.name", so the output follows the keys and not the order of insertion.
    topic.metadata = {{"stream.name", "front"}, {"source.system", "ros2"}};
    topic.source_system = "ros2";
    topic.publisher_nodes = std::vector<std::string>{"a", "b"};
    topic.publisher_count = 2;
    // Kept in a variable because the list test below embeds the same text, which ties a descriptor
    // inside a list to the form it has alone.
    const std::string descriptor =
        R"({"streamUid":"cam.front","name":"front","typeName":"unknown","schemaDigest":"",)"
        R"("encoding":"application/json","metadata":{"source.system":"ros2","stream.name":"front"},)"
        R"("sourceSystem":"ros2","sourceDefinitionDigest":null,"visualKind":null,"publisherCount":2,)"
        R"("publisherNodes":["a","b"],"visualRole":null,"ownerEntityUid":null,"streamClass":null})";
    expect_written(topic, descriptor);

    // Only revision, topics and time are set here; the expected success true, message "ok" and
    // correlationId 0 are the record's own defaults.
    TessnetTopicListSnapshot list;
    list.revision = "r7";
    list.topics = {topic};
    list.updated_at_ms = 1700000000000u;
    expect_written(list, R"({"success":true,"message":"ok","revision":"r7","topics":[)" + descriptor +
                             R"(],"correlationId":0,"updatedAtMs":1700000000000})");
}

// The two writers differ on purpose for a float. Direct text gives the short form "0.1", while the
// value tree holds doubles, and 0.1f widened to double is 0.10000000149011612.
TEST(TopicRecords, SubscriptionWidensItsRateOnlyInTheValueTree) {
    // Positional initialisation: success, subscribed and pending come first as three neighbouring
    // bools, so reordering those members would still compile and change the meaning here.
    const TessnetTopicSubscriptionSnapshot subscription{false, false, true, 0.1f, 65536, "subscription request sent",
                                                        "front", "sensor_msgs/Image", 9, 12};
    const std::string head = R"({"success":false,"subscribed":false,"pending":true,"maxRateHz":)";
    const std::string tail = R"(,"maxPayloadBytes":65536,"message":"subscription request sent",)"
                             R"("topicName":"front","typeName":"sensor_msgs/Image","correlationId":9,"updatedAtMs":12})";
    EXPECT_EQ(to_text(subscription), head + "0.1" + tail);
    EXPECT_EQ(value_text(to_value(subscription)), head + "0.10000000149011612" + tail);
}

// Four bytes show the base64 padding: "foo" becomes "Zm9v" and the single byte left over becomes
// "Yg==".
TEST(TopicRecords, TopicSampleCarriesTheWholePayload) {
    TessnetTopicSampleSnapshot sample;
    sample.stream_uid = "s1";
    sample.topic_name = "imu";
    sample.type_name = "unknown";
    sample.encoding = "application/octet-stream";
    sample.source_type = "endpoint-1";
    sample.sequence = 5;
    // The largest 64-bit value, which a double cannot hold exactly. This record writes it as a
    // bare number; the visual record below writes its timestamp as a quoted string.
    sample.receive_time_ns = 18446744073709551615u;
    sample.metadata_included = true;
    sample.data_size = 4;
    sample.data_base64 = bytes_of("foob");
    sample.received_at_ms = 3;
    sample.receive_count = 1;
    expect_written(sample, R"({"streamUid":"s1","topicName":"imu","typeName":"unknown","typeHash":"",)"
                           R"("encoding":"application/octet-stream","messageDefinition":"","sourceType":"endpoint-1",)"
                           R"("sourceId":0,"sourceRole":"bridge","sequence":5,"receiveTimeNs":18446744073709551615,)"
                           R"("metadataIncluded":true,"dataTruncated":false,"dataSize":4,"dataBase64":"Zm9vYg==",)"
                           R"("receivedAtMs":3,"receiveCount":1})");
}

// Checks the full written form first, then the shortened copy that stored_visual_sample makes of a
// payload above 32768 bytes.
TEST(VisualSampleRecord, StoredFormShowsTheFirst32768BytesOfTheSameBuffer) {
    TessnetVisualSampleSnapshot event;
    event.stream_uid = "cam";
    event.topic_name = "cam";
    event.visual_kind = "image";
    event.visual_role = "camera";
    event.encoding = "application/vnd.tessnet.image.raw;version=1";
    // The matrix travels as text, so the written form has it as a quoted string and not as a JSON
    // array.
    event.reference_from_source = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
    event.width = 2;
    event.height = 1;
    event.sequence = 4;
    event.source_timestamp_ns = 18446744073709551615u;
    event.data_size = 6;
    // Six bytes are two whole base64 groups, so "Zm9vYmFy" has no padding.
    event.data_base64 = bytes_of("foobar");
    event.received_at_ms = 10;
    event.receive_count = 2;
    expect_written(event, R"({"streamUid":"cam","topicName":"cam","visualKind":"image","visualRole":"camera",)"
                          R"("encoding":"application/vnd.tessnet.image.raw;version=1","metadata":{},"frameId":"",)"
                          R"("referenceFromSource":"[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]","pixelFormat":"",)"
                          R"("rowStride":null,"pointCount":null,"width":2,"height":1,"sequence":4,)"
                          R"("sourceTimestampNs":"18446744073709551615","dataSize":6,"dataTruncated":false,)"
                          R"("dataBase64":"Zm9vYmFy","receivedAtMs":10,"receiveCount":2})");
    EXPECT_EQ(stored_visual_sample(event), event);  // short payloads are stored whole

    // 40000 bytes lie above the 32768-byte limit. data_size is a separate field and has to be set
    // along with the buffer.
    event.data_base64 = SharedBytes(std::vector<std::uint8_t>(40000, 0xAB));
    event.data_size = 40000;
    const auto stored = stored_visual_sample(event);
    EXPECT_TRUE(stored.data_truncated);
    // The size still tells the length of the full payload, so a reader of the stored form can see
    // how much the preview leaves out.
    EXPECT_EQ(stored.data_size, 40000u);
    // The preview keeps its own 32 KiB, not the sample's buffer.
    EXPECT_EQ(stored.data_base64.held_bytes(), 32768u);
    // The range is bounded by the shorter preview, so this compares its 32768 bytes with the start
    // of the 40000-byte payload.
    EXPECT_TRUE(std::equal(stored.data_base64.view().begin(), stored.data_base64.view().end(),
                           event.data_base64.view().begin()));
    // Base64 writes 4 characters for each started group of 3 bytes: 32768 bytes make 10923 groups
    // and 43692 characters, and 40000 bytes make 13334 groups and 53336 characters.
    EXPECT_EQ(to_value(stored)["dataBase64"].get<std::string>().size(), 43692u);
    EXPECT_EQ(to_value(event)["dataBase64"].get<std::string>().size(), 53336u);
    // Making the stored form must leave the live sample whole and unmarked.
    EXPECT_FALSE(to_value(event)["dataTruncated"].get<bool>());
}

}  // namespace
}  // namespace tessnet_monitor::model
