// Which visual samples replace the stored one, and the record they become.
#include "tessnet_monitor/model/topics/visual_sample.hpp"

#include <gtest/gtest.h>

#include "record/record.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::model {
namespace {

// One media type for each of the three kinds. Tests pair a kind with another kind's type when they
// need a refusal, so these must stay types that encoding_fits_kind accepts for their own kind.
constexpr std::string_view kImage = "application/vnd.tessnet.image.raw;version=1";
constexpr std::string_view kMarkers = "application/vnd.tessnet.scene.marker-array+json;version=1";
constexpr std::string_view kPoints = "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1";

// A usable pose, the default metadata of visual(). The quaternion [0,0,1,0] is a half turn about
// z, so x and y change sign: the column-major matrix has the diagonal -1, -1, 1, 1 and carries the
// translation 0.5, 0, -2 as its 13th to 15th numbers.
const protocol::TextMap kPose = {{"visual.reference_from_source.translation_xyz", "[0.5,0,-2]"},
                                 {"visual.reference_from_source.rotation_xyzw", "[0,0,1,0]"}};

// Builds a sample that is acceptable by default for a matching kind and encoding, so a test
// changes just the part it is about. The metadata is taken by value, so the caller's map does not
// gain the kind.
protocol::StreamSample visual(std::string_view kind, std::string_view encoding, protocol::TextMap metadata = kPose,
                              std::size_t size_bytes = 16, std::uint64_t sequence = 1) {
    // Set last, so it replaces a "visual.kind" the caller passed in; a test that needs the key
    // absent has to erase it afterwards.
    metadata["visual.kind"] = std::string(kind);
    // Members are filled by position, so this follows the member order of StreamSample. The
    // timestamp is the largest 64-bit value, which a JSON reader using doubles could not hold
    // exactly; the field is therefore expected back as decimal text.
    return {"cam.front", std::string(encoding), std::move(metadata), sequence, 18446744073709551615u,
            std::vector<std::uint8_t>(size_bytes, 0x5A)};
}

// Runs the acceptance with a fixed context: no catalog name, role "camera", no frame check and
// arrival at 1000 ms. Without a frame check the payload bytes are not examined, so filler bytes
// pass for each kind.
std::optional<TessnetVisualSampleSnapshot> accept(protocol::StreamSample sample,
                                                  const TessnetVisualSampleSnapshot* stored = nullptr) {
    return accept_visual_sample(std::move(sample), {std::nullopt, "camera", stored, nullptr, 1000});
}

TEST(VisualSample, LargeImageIsStoredTruncatedAndSentWhole) {
    auto received = visual("image", kImage, kPose, 40000);
    // Taken before the move, since `received` no longer owns the buffer afterwards. Moving a
    // vector hands over its buffer, so an equal address later shows that the payload was not
    // copied on the way into the record.
    const std::uint8_t* bytes = received.data.data();
    const auto event = accept(std::move(received));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data_base64.view().data(), bytes);  // moved, not copied
    EXPECT_FALSE(event->data_truncated);
    EXPECT_EQ(event->data_size, 40000u);
    // Base64 writes 4 characters for each started group of 3 bytes: 40000 bytes make 13334 groups,
    // so 53336 characters.
    EXPECT_EQ(vantor::record::to_value(*event)["dataBase64"].get<std::string>().size(), 53336u);

    const auto stored = stored_visual_sample(*event);
    EXPECT_TRUE(stored.data_truncated);
    // The size stays that of the whole payload, so a reader of the shortened form can tell how
    // much was left out.
    EXPECT_EQ(stored.data_size, 40000u);
    const auto text = vantor::record::to_text(stored);
    const auto value = vantor::record::to_value(stored);
    // The stored form shows 32768 bytes, which make 10923 groups of 3 and so 43692 characters.
    EXPECT_EQ(value["dataBase64"].get<std::string>().size(), 43692u);
    // Compares the two writers: the text form must carry the same base64 as the value form,
    // directly after the truncation flag. The closing quote in the pattern makes sure the text
    // does not run on beyond it.
    EXPECT_NE(text.find(R"("dataTruncated":true,"dataBase64":")" + value["dataBase64"].get<std::string>() + "\""),
              std::string::npos);
}

TEST(VisualSample, PayloadLimitIsEightMebibytes) {
    EXPECT_TRUE(accept(visual("point_cloud", kPoints, kPose, kMaxVisualPayloadBytes)));
    // One byte above kMaxVisualPayloadBytes. The limit itself is still accepted, so the comparison
    // has to be inclusive.
    EXPECT_FALSE(accept(visual("point_cloud", kPoints, kPose, 8388609)));
}

TEST(VisualSample, SequenceMustMoveOnOrRestart) {
    // The stored sample has sequence 120, so with a reorder window of 32 the refused range is 88
    // to 120, both ends included.
    const auto stored = stored_visual_sample(*accept(visual("point_cloud", kPoints, kPose, 16, 120)));
    EXPECT_EQ(stored.receive_count, 1u);
    struct Case {
        std::uint64_t sequence;
        bool accepted;
    };
    // 88 is exactly 32 behind and still counts as late, while 87 is 33 behind and counts as a
    // restart. 120 itself is a duplicate and 121 is the next sample. `stored` is not updated
    // between the cases, so each is judged against 120 and their order does not matter.
    for (const auto [sequence, accepted] : {Case{100, false}, Case{10, true}, Case{120, false}, Case{88, false},
                                            Case{87, true}, Case{121, true}, Case{119, false}}) {
        const auto next = accept(visual("point_cloud", kPoints, kPose, 16, sequence), &stored);
        EXPECT_EQ(next.has_value(), accepted) << sequence;
        if (next) {
            // The count is the stored one plus one, also after a restart: sequences 10 and 87 give
            // 2 just as 121 does.
            EXPECT_EQ(next->receive_count, 2u);
        }
    }
}

TEST(VisualSample, KindAndEncodingMustAgree) {
    EXPECT_TRUE(accept(visual("image", kImage)));
    // Markers pass with no transform in the metadata because the identity stands in for it; the
    // other two kinds here rely on the default pose.
    EXPECT_TRUE(accept(visual("marker_array", kMarkers, {})));
    // A point cloud has more than one media type: the int16 layout is accepted beside the f32 one.
    EXPECT_TRUE(accept(visual("point_cloud", "application/vnd.tessnet.pointcloud.xyz-i-int16-le;version=1")));
    EXPECT_FALSE(accept(visual("image", kPoints)));
    // The encoding and pose are good here, so the refusal comes from the kind's spelling alone:
    // without the underscore it names none of the three kinds.
    EXPECT_FALSE(accept(visual("pointcloud", kPoints)));
    auto unnamed = visual("image", kImage);
    // visual() writes this key itself, so a sample without a kind is made by removing it.
    unnamed.metadata.erase("visual.kind");
    EXPECT_FALSE(accept(std::move(unnamed)));
}

// Shows which source of the transform wins: a matrix given in the metadata comes first, then the
// identity for markers, then the pose. Each row calls reference_from_source directly; the lines
// after the table check what its result means for a whole sample.
TEST(ReferenceTransform, RulesInOrder) {
    using M = protocol::TextMap;
    // The spaces after the commas matter: the result is compared as text, so a matrix that was
    // parsed and written again would not match.
    const std::string given = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1]";
    struct Case {
        const char* label;
        VisualKind kind;
        M metadata;
        std::optional<std::string> transform;
    };
    // The number format tells where a result came from: the identity constant has plain integers,
    // while a matrix built from a pose is written with fractions such as 1.0. A quaternion need
    // not have unit length: [0,0,0,2] is divided by its length 2 and gives no rotation. One of
    // length 0 or 1e-8 gives nothing, and neither does [1e300,1e300,0,0], whose squares exceed the
    // range of a double. Both lists must be JSON arrays of the right length, so "1, 2, 3" and "0 0
    // 0 2" are refused.
    const Case cases[] = {
        {"given text kept", VisualKind::point_cloud, {{"visual.reference_from_source", given}}, given},
        {"given beats identity", VisualKind::marker_array, {{"visual.reference_from_source", given}}, given},
        {"15 numbers", VisualKind::point_cloud, {{"visual.reference_from_source", "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]"}},
         std::nullopt},
        {"out of range", VisualKind::point_cloud,
         {{"visual.reference_from_source", "[1e999,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"}}, std::nullopt},
        {"marker identity", VisualKind::marker_array, {}, "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"},
        {"marker identity before pose", VisualKind::marker_array, kPose, "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"},
        {"point cloud without", VisualKind::point_cloud, {}, std::nullopt},
        {"pose", VisualKind::point_cloud, kPose,
         "[-1.0,0.0,0.0,0.0,0.0,-1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.5,0.0,-2.0,1.0]"},
        {"pose normalised", VisualKind::image,
         {{"visual.reference_from_source.translation_xyz", "[1, 2, 3]"},
          {"visual.reference_from_source.rotation_xyzw", "[0,0,0,2]"}},
         "[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,1.0,2.0,3.0,1.0]"},
        {"comma list", VisualKind::image,
         {{"visual.reference_from_source.translation_xyz", "1, 2, 3"},
          {"visual.reference_from_source.rotation_xyzw", "[0,0,0,2]"}},
         std::nullopt},
        {"space list", VisualKind::image,
         {{"visual.reference_from_source.translation_xyz", "[1,2,3]"},
          {"visual.reference_from_source.rotation_xyzw", "0 0 0 2"}},
         std::nullopt},
        {"zero rotation", VisualKind::point_cloud,
         {{"visual.reference_from_source.translation_xyz", "[0,0,0]"},
          {"visual.reference_from_source.rotation_xyzw", "[0,0,0,0]"}},
         std::nullopt},
        {"tiny rotation", VisualKind::point_cloud,
         {{"visual.reference_from_source.translation_xyz", "[0,0,0]"},
          {"visual.reference_from_source.rotation_xyzw", "[1e-8,0,0,0]"}},
         std::nullopt},
        {"overflowing norm", VisualKind::point_cloud,
         {{"visual.reference_from_source.translation_xyz", "[0,0,0]"},
          {"visual.reference_from_source.rotation_xyzw", "[1e300,1e300,0,0]"}},
         std::nullopt},
        {"three rotation numbers", VisualKind::point_cloud,
         {{"visual.reference_from_source.translation_xyz", "[0,0,0]"},
          {"visual.reference_from_source.rotation_xyzw", "[0,0,1]"}},
         std::nullopt},
        {"no translation", VisualKind::point_cloud, {{"visual.reference_from_source.rotation_xyzw", "[0,0,0,1]"}},
         std::nullopt},
        {"not numbers", VisualKind::point_cloud,
         {{"visual.reference_from_source.translation_xyz", "a,b,c"},
          {"visual.reference_from_source.rotation_xyzw", "[0,0,0,1]"}},
         std::nullopt},
    };
    // The label is printed on a mismatch, as the rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(reference_from_source(c.metadata, c.kind), c.transform) << c.label;

    // No transform means no sample for a point cloud, whether the pose is unusable, as here, or
    // missing, as in the next check.
    auto rotated = visual("point_cloud", kPoints, {{"visual.reference_from_source.translation_xyz", "[0,0,0]"},
                                                   {"visual.reference_from_source.rotation_xyzw", "[0,0,0,0]"}});
    EXPECT_FALSE(accept(std::move(rotated)));
    EXPECT_FALSE(accept(visual("point_cloud", kPoints, {})));
    const auto markers = accept(visual("marker_array", kMarkers, {}));
    ASSERT_TRUE(markers);
    EXPECT_EQ(markers->reference_from_source, kIdentityTransform);
}

TEST(VisualSample, FieldsFromMetadataContextAndFrameCheck) {
    protocol::TextMap metadata = kPose;
    metadata["visual.frame_id"] = "camera_link";
    metadata["visual.pixel_format"] = "rgb8";
    // Not a number, yet the sample is still accepted; an unreadable step just leaves the stride
    // empty.
    metadata["visual.step"] = "abc";
    metadata["stream.name"] = "front";
    // Stands in for a real frame check. It refuses payloads under 8 bytes and otherwise reports a
    // point count and an image size together, so the test can see that the record keeps just the
    // values belonging to its kind.
    const VisualFrameCheck check = [](VisualKind, std::string_view, std::span<const std::uint8_t> payload)
        -> std::optional<VisualFrameShape> {
        if (payload.size() < 8) return std::nullopt;
        return VisualFrameShape{99, 4, 2};
    };
    auto event = accept_visual_sample(visual("image", kImage, metadata), {std::nullopt, "camera", nullptr, &check, 7});
    ASSERT_TRUE(event);
    // With no catalog name in the context, the name comes from "stream.name" in the metadata.
    EXPECT_EQ(event->topic_name, "front");
    EXPECT_EQ(event->visual_kind, "image");
    EXPECT_EQ(event->visual_role, "camera");
    EXPECT_EQ(event->frame_id, "camera_link");
    EXPECT_EQ(event->pixel_format, "rgb8");
    EXPECT_EQ(event->row_stride, std::nullopt);
    // The check reported 99 points, but an image keeps width and height only.
    EXPECT_EQ(event->point_count, std::nullopt);
    EXPECT_EQ(event->width, 4u);
    EXPECT_EQ(event->height, 2u);
    // The whole metadata map is kept, including keys that also fill a field: two pose keys, the
    // four set above and "visual.kind" make 7.
    EXPECT_EQ(event->metadata.size(), 7u);
    EXPECT_EQ(event->received_at_ms, 7u);
    EXPECT_NE(vantor::record::to_text(*event).find(R"("sourceTimestampNs":"18446744073709551615")"),
              std::string::npos);

    // "visual.frame_id" is still in the map, so the second sample shows that the reference frame
    // takes precedence over it. "stream.name" is still there too, and loses to the catalog name.
    metadata["visual.reference_frame"] = "map";
    metadata["visual.step"] = "640";
    event = accept_visual_sample(visual("point_cloud", kPoints, metadata), {"catalog", "lidar", nullptr, &check, 7});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->topic_name, "catalog");
    EXPECT_EQ(event->frame_id, "map");
    EXPECT_EQ(event->row_stride, 640u);
    EXPECT_EQ(event->point_count, 99u);
    EXPECT_EQ(event->width, std::nullopt);

    // Four bytes are below the 8 the check asks for. Its empty result refuses the whole sample,
    // although the kind, encoding and pose are good.
    EXPECT_FALSE(accept_visual_sample(visual("image", kImage, metadata, 4), {std::nullopt, "camera", nullptr, &check, 7}));
}

TEST(VisualSample, RowStrideIsADecimalU32ReadAsTheFrameCheckReadsIt) {
    // One "+" is read as the frame check reads "visual.step", so a frame it accepts shows its stride.
    for (const auto& [text, stride] : std::initializer_list<std::pair<const char*, std::optional<std::uint32_t>>>{
             {"640", 640}, {"0", 0}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
             {"-1", std::nullopt}, {"+1", 1}, {"++1", std::nullopt}, {"+", std::nullopt},
             {"12px", std::nullopt}, {"", std::nullopt}}) {
        // 4294967295 is the largest 32-bit value and is read; one more gives nothing rather than
        // wrapping to 0. Trailing characters as in "12px" also give nothing, instead of the
        // leading 12.
        EXPECT_EQ(visual_row_stride({{"visual.step", text}}), stride) << text;
    }
    EXPECT_EQ(visual_row_stride({}), std::nullopt);
}

// Samples as vehicles send them, through the program's decoder.
TEST(VisualSample, GoldenSamplesThroughTheDecoder) {
    // Returns a value, so it cannot use the fatal ASSERT macros, which need a void function. A
    // decoding failure is recorded and an empty sample returned; without that record, the last
    // check, which expects a refusal, would also pass for bytes that never decoded.
    auto decoded = [](std::string_view name) {
        const auto bytes = vantor::testing::golden(name);
        auto sample = protocol::decode_stream_sample(bytes);
        EXPECT_TRUE(sample) << name;
        return sample ? std::move(*sample) : protocol::StreamSample{};
    };
    const auto cloud = accept(decoded("visual.sample.point_cloud_pose"));
    ASSERT_TRUE(cloud);
    // Pins the complete text, with its key order and the nulls and empty strings of absent fields.
    // There is neither a catalog name nor a "stream.name" here, and the topic name equals the
    // stream uid. The role is "camera" for a lidar because accept() passes that role for each
    // sample. Four bytes are far below the preview limit, so the stored form is not truncated.
    EXPECT_EQ(vantor::record::to_text(stored_visual_sample(*cloud)),
              R"({"streamUid":"lidar","topicName":"lidar","visualKind":"point_cloud","visualRole":"camera",)"
              R"("encoding":"application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1","metadata":{)"
              R"("visual.kind":"point_cloud","visual.reference_frame":"map",)"
              R"("visual.reference_from_source.rotation_xyzw":"[0,0,1,0]",)"
              R"("visual.reference_from_source.translation_xyz":"[0.5,0,-2]"},"frameId":"map",)"
              R"("referenceFromSource":"[-1.0,0.0,0.0,0.0,0.0,-1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.5,0.0,-2.0,1.0]",)"
              R"("pixelFormat":"","rowStride":null,"pointCount":null,"width":null,"height":null,"sequence":120,)"
              R"("sourceTimestampNs":"1700000000000000000","dataSize":4,"dataTruncated":false,)"
              R"("dataBase64":"AQIDBA==","receivedAtMs":1000,"receiveCount":1})");

    const auto markers = accept(decoded("visual.sample.markers_identity"));
    ASSERT_TRUE(markers);
    EXPECT_EQ(markers->topic_name, "scene");
    // The exact text of the identity constant, without fractions, so it was not built from a pose.
    EXPECT_EQ(markers->reference_from_source, "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]");

    const auto image = accept(decoded("visual.sample.image_matrix"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->row_stride, 6u);
    EXPECT_EQ(image->pixel_format, "rgb8");
    // Eight characters without padding are 6 payload bytes, which matches one row of the stride 6
    // checked above.
    EXPECT_EQ(vantor::record::to_value(*image)["dataBase64"], "ECAwQFBg");

    EXPECT_FALSE(accept(decoded("visual.sample.zero_rotation")));
}

}  // namespace
}  // namespace tessnet_monitor::model
