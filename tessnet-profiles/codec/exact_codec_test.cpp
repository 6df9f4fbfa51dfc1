/*
 * Pins the codec to exact bytes, both spelled out in hex and taken from named golden vectors,
 * using real profile messages and one test message with many scalar kinds. The encode tests cover
 * which fields are written, in what form and in what order. The decode tests cover repeated
 * occurrences, unknown fields and what a refusal does to the target message. Several tests decode
 * and encode again, so that either direction can reveal a mistake in the other.
 */
#include "tessnet-profiles/codec/exact_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet/profiles/testing/codec_test.pb.h"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;
namespace mobility = org::tessnet::mobility::v1;
namespace shell = org::tessnet::shell::v1;
namespace telemetry = org::tessnet::telemetry::v1;
using vantor::testing::from_hex;
using vantor::testing::golden;

// Decodes a payload that is expected to be valid. It uses EXPECT because ASSERT cannot return from
// a function with a result; after a refusal the test goes on with whatever `out` holds.
template <typename M>
M decoded(const Bytes& bytes) {
    M out;
    const auto error = decode(bytes, &out);
    EXPECT_FALSE(error) << error->text();
    return out;
}

TEST(ExactEncode, PoseAndVectorDefaults) {
    mobility::Pose pose;
    // Merely asking for the mutable sub-message makes it present, though all its fields are
    // default.
    pose.mutable_position();
    pose.mutable_orientation()->set_w(1.0);
    EXPECT_EQ(encode(pose), golden("profiles.mobility.pose_identity"));
    // The empty position takes a key and a zero length, 2 bytes. The orientation takes a key, a
    // length and one 9-byte double, 11 bytes.
    EXPECT_EQ(encoded_size(pose), 13u);

    const auto back = decoded<mobility::Pose>(golden("profiles.mobility.pose_identity"));
    EXPECT_TRUE(back.has_position());
    EXPECT_EQ(back.orientation().w(), 1.0);

    // At top level there is no key or length to write, so an all-default message encodes to
    // nothing.
    mobility::Vector3 origin;
    EXPECT_TRUE(encode(origin).empty());
    EXPECT_TRUE(encode(media::CameraListRequest{}).empty());
}

TEST(ExactEncode, NegativeZeroIsDefaultButNaNIsWritten) {
    mobility::Vector3 v;
    v.set_x(-0.0);
    v.set_z(-0.0);
    EXPECT_TRUE(encode(v).empty());
    EXPECT_EQ(encoded_size(v), 0u);
    // The stock encoder tells defaults by bits and writes it.
    EXPECT_EQ(v.SerializeAsString().size(), 18u);

    v.set_y(std::numeric_limits<double>::quiet_NaN());
    const Bytes bytes = encode(v);
    // Asserted, not just expected, because the next line indexes into the bytes. One key byte and
    // eight value bytes make 9, and key 0x11 is field 2 with the 64-bit wire type, so x and z were
    // left out.
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_TRUE(std::isnan(decoded<mobility::Vector3>(bytes).y()));

    // Inside a oneof the member is the choice itself: written even as -0.0.
    telemetry::MetricValue value;
    value.set_doublevalue(-0.0);
    EXPECT_EQ(encode(value), from_hex("19 00 00 00 00 00 00 00 80"));
    // Elements of a sequence are values, not defaults.
    mobility::Odometry odometry;
    // One packed element: key 0x32 for field 6, length 8, then the eight bytes of -0.0 with the
    // sign bit in the last one.
    odometry.add_pose_covariance(-0.0);
    EXPECT_EQ(encode(odometry), from_hex("32 08 00 00 00 00 00 00 00 80"));
}

TEST(ExactEncode, ScalarFormsMatchTheWireTypes) {
    tessnet::profiles::testing::AllScalars m;
    m.set_f_int32(-1);
    m.set_f_sint64(-1);
    // Set on purpose although it must not show up: no bytes for this field appear in the expected
    // text below.
    m.set_f_float(-0.0f);
    m.set_f_sfixed32(-2);
    m.set_f_bool(true);
    m.add_r_unpacked(1);
    // This field is declared unpacked, so each element repeats the two-byte key A0 02, whereas the
    // packed sequence above it on the wire has one key and a length.
    m.add_r_unpacked(2);
    m.add_r_sint32(-1);
    EXPECT_EQ(encode(m), from_hex("18 FF FF FF FF FF FF FF FF FF 01"  // int32 -1 as ten bytes
                                  "40 01"                             // sint64 zigzag
                                  "5D FE FF FF FF"                    // sfixed32 -2
                                  "68 01"                             // bool
                                  "DA 01 01 01"                       // packed sint32 [-1]
                                  "A0 02 01 A0 02 02"));              // unpacked int32 [1, 2]
    // Ties the size pass to the real output for a message that mixes one-byte and two-byte keys,
    // packed and unpacked runs.
    EXPECT_EQ(encoded_size(m), encode(m).size());
}

TEST(ExactEncode, OpenEnumNumbersSurvive) {
    shell::ShellOpenResponse response;
    // 99 has no name in the enum. Proto3 enums are open, so the number has to pass through both
    // directions unchanged.
    response.set_error(static_cast<shell::ShellError>(99));
    const Bytes bytes = encode(response);
    EXPECT_EQ(bytes, from_hex("08 63"));
    EXPECT_EQ(decoded<shell::ShellOpenResponse>(bytes).error(), 99);

    shell::ShellOpenResponse negative;
    // A negative enum number is sign-extended to a ten-byte varint; the round trip shows that the
    // decoder accepts that form and restores the sign.
    negative.set_error(static_cast<shell::ShellError>(-5));
    EXPECT_EQ(decoded<shell::ShellOpenResponse>(encode(negative)).error(), -5);
}

TEST(ExactEncode, FieldsGoInAscendingNumber) {
    media::MediaFileOpen open;
    open.set_file_id("f");
    // The three fields set after this point are absent here, which shows that unset fields leave
    // no trace.
    EXPECT_EQ(encode(open), from_hex("0A 01 66"));
    open.set_capability("c");
    open.set_desired_window_size(1);
    open.set_point_cloud_target_points(1000);
    EXPECT_EQ(encode(open), golden("profiles.media.file_open"));

    telemetry::SummarySnapshot snapshot;
    snapshot.set_generated_at_ns(1);
    auto* metric = snapshot.add_metrics();
    metric->set_key("a.b.c");
    metric->mutable_value()->set_intvalue(-1);
    metric->set_quality(telemetry::METRIC_VALID);
    EXPECT_EQ(encode(snapshot), golden("profiles.telemetry.summary_one_metric"));
}

TEST(ExactDecode, EmptyPayloadHoldsDefaults) {
    // An empty payload is a valid message, not an error: the sub-message stays absent and the
    // error reads as 0.
    const auto response = decoded<media::CameraListResponse>({});
    EXPECT_EQ(response.error(), 0);
    EXPECT_FALSE(response.has_catalog());
    const auto shell_response = decoded<shell::ShellOpenResponse>({});
    EXPECT_EQ(shell_response.error(), shell::SHELL_ERROR_UNSPECIFIED);
}

TEST(ExactDecode, PackedAndUnpackedSequencesAgree) {
    const auto packed =
        decoded<mobility::Odometry>(golden("profiles.mobility.odometry_covariance_packed"));
    const auto unpacked =
        decoded<mobility::Odometry>(golden("profiles.mobility.odometry_covariance_unpacked"));
    // The size is asserted first because element 1 is read next.
    ASSERT_EQ(packed.pose_covariance_size(), 2);
    EXPECT_EQ(packed.pose_covariance(1), 2.0);
    // The form a sequence arrived in is not remembered: unpacked input is encoded as packed.
    EXPECT_EQ(encode(unpacked), encode(packed));
    EXPECT_EQ(encode(unpacked), golden("profiles.mobility.odometry_covariance_packed"));
}

TEST(ExactDecode, RepeatedOccurrencesMergeAppendOrReplace) {
    // cols twice (last wins), session_uid twice (last wins).
    const auto open = decoded<shell::ShellOpenResponse>(from_hex("30 50 1A 01 61 30 64 1A 01 62"));
    // 0x50 is 80 and 0x64 is 100; the second occurrence replaces the first.
    EXPECT_EQ(open.cols(), 100u);
    EXPECT_EQ(open.session_uid(), "b");

    // Pose.orientation twice: x from the first, w from the second, merged.
    const auto pose = decoded<mobility::Pose>(
        from_hex("12 09 09 00 00 00 00 00 00 F0 3F 12 09 21 00 00 00 00 00 00 00 40"));
    // Each occurrence carries a single component, so finding both shows a merge; replacement would
    // have lost x.
    EXPECT_EQ(pose.orientation().x(), 1.0);
    EXPECT_EQ(pose.orientation().w(), 2.0);

    // Packed then unpacked elements of one sequence append.
    const auto odometry = decoded<mobility::Odometry>(
        from_hex("32 08 00 00 00 00 00 00 F0 3F 31 00 00 00 00 00 00 00 40"));
    EXPECT_EQ(odometry.pose_covariance_size(), 2);

    // Two members of one oneof: the later is the choice.
    const auto value = decoded<telemetry::MetricValue>(from_hex("08 01 10 02"));
    EXPECT_EQ(value.value_case(), telemetry::MetricValue::kIntValue);
    // The byte 02 is a zigzag value and stands for 1. The earlier member, field 1, is gone once
    // field 2 is read.
    EXPECT_EQ(value.intvalue(), 1);
}

TEST(ExactDecode, UnknownFieldsAreSkippedAndNeverReEncoded) {
    // error 1, then field 100 (length-delimited "abc"), field 101 (varint), field 102 (a group),
    // field 103 (fixed32), then cols 80.
    const Bytes bytes =
        from_hex("08 01 A2 06 03 61 62 63 A8 06 05 B3 06 08 01 B4 06 BD 06 01 02 03 04 30 50");
    const auto response = decoded<shell::ShellOpenResponse>(bytes);
    // Known fields stand on both sides of the unknown ones, so reading cols correctly proves that
    // each unknown field was skipped by its exact length, the group up to its end key.
    EXPECT_EQ(response.error(), shell::SHELL_OK);
    EXPECT_EQ(response.cols(), 80u);
    EXPECT_EQ(encode(response), from_hex("08 01 30 50"));
    // The bytes above would look the same if encode() merely ignored unknown fields; this line
    // shows that decode() removed them from the message itself.
    EXPECT_TRUE(response.GetReflection()->GetUnknownFields(response).empty());
    // Numbers the schema reserves are unknown like any other.
    const auto open = decoded<media::MediaFileOpen>(from_hex("0A 01 66 10 07 48 01"));
    // Fields 2 and 9 are the reserved numbers in this payload; only file_id in field 1 comes back.
    EXPECT_EQ(encode(open), from_hex("0A 01 66"));
}

TEST(ExactDecode, RefusalLeavesTheMessageAsItWas) {
    shell::ShellOpenResponse response;
    response.set_session_uid("kept");
    // Field 3 is a string whose single byte FF can never occur in UTF-8, so the payload is well
    // framed but still refused.
    const auto error = decode(from_hex("1A 01 FF"), &response);
    ASSERT_TRUE(error);
    EXPECT_EQ(response.session_uid(), "kept");

    // An accepted payload replaces what was there.
    EXPECT_FALSE(decode(from_hex("08 01"), &response));
    EXPECT_EQ(response.session_uid(), "");
    EXPECT_EQ(response.error(), shell::SHELL_OK);
}

}  // namespace
}  // namespace tessnet::profiles
