/*
 * Checks what a LocalizationContext yields when a snapshot is taken: the status it shows, the
 * ages, the two poses and the JSON text. Tests start from one richly filled context or an empty
 * one, change a few fields and take the snapshot at a fixed instant, so ages are exact numbers
 * instead of depending on the clock. The text checks compare complete output, which means a
 * renamed key, a changed number format or a new field needs a matching edit here.
 */
#include "tessnet_monitor/model/localization/localization_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/localization/localization_context.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using vantor::record::testing::expect_written;
using Instant = LocalizationContext::Instant;

// Ages are differences from this instant: an input at kSnapshotNow - 100ms is written as
// inputAgeMs 100.
const Instant kSnapshotNow = Instant(1000s);

// Builds a new object on every call, so a test may change its copy freely. Left unchanged, it
// gives status "valid" with both poses and the transform present.
LocalizationContext reported_context() {
    LocalizationContext context;
    context.revision = 7;
    // The largest 64-bit unsigned value. It must come out as quoted text with all its digits,
    // since a reader that holds JSON numbers as doubles would round it.
    context.stream_sequence = 18446744073709551615u;
    context.localization_epoch = "epoch-3";
    context.source_sequence = 42;
    // This is 1.999999 ms, and the poses are expected to show sourceStampMs 1, so the conversion
    // cuts off the fraction and does not round to 2.
    context.source_stamp_ns = 1'999'999;
    context.source_id = 3;
    context.source_table = "current";
    context.input_rate_hz = 10;
    context.status_code = 1;
    context.status_reason = "tracking";
    context.ready = true;
    // The input and the pose get different ages, 100 ms and 150 ms, so that the expected
    // inputAgeMs reveals which of the two instants was used.
    context.input_instant = kSnapshotNow - 100ms;
    context.pose_instant = kSnapshotNow - 150ms;
    context.received_at_ms = 1'700'000'000'000;
    context.scene_frame_id = "scene";
    context.velocity_frame_id = "odom";
    context.reference_revision = 0;
    LocalizationPose pose;
    pose.frame_id = "odom";
    pose.child_frame_id = "base_link";
    pose.stamp_ns = 1'999'999;
    pose.position = {1, 0, 0};
    pose.orientation = {0, 0, 0, 1};
    pose.linear_velocity = {0.5, 0, 0};
    pose.angular_velocity = {0, 0, 0.25};
    context.pose = pose;
    // The quaternion is in x, y, z, w order, so this is a half turn about z followed by a shift.
    // The local position (1, 0, 0) turns to (-1, 0, 0) and lands at (9, 20, 0) in the scene. The
    // velocity 0.5 becomes -0.5, while the turn rate about z stays 0.25.
    context.scene_from_local = SceneFromLocalTransform{{10, 20, 0}, {0, 0, 1, 0}, true};
    return context;
}

TEST(LocalizationSnapshot, WritesEveryKeyInOrder) {
    expect_written(
        reported_context().snapshot(kSnapshotNow),
        R"({"revision":"7","streamSequence":"18446744073709551615","localizationEpoch":"epoch-3",)"
        R"("sourceSequence":"42","sourceStampNs":"1999999","sourceId":3,"sourceTable":"current",)"
        R"("inputRateHz":10.0,"inputRateSource":"input","inputAgeMs":100,"status":"valid",)"
        R"("reason":"tracking","valid":true,"localValid":true,)"
        R"("localPose":{"sourceId":3,"sourceStampMs":1,"frameId":"odom","childFrameId":"base_link",)"
        R"("xM":1.0,"yM":0.0,"zM":0.0,"orientation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},)"
        R"("vxMps":0.5,"vyMps":0.0,"vzMps":0.0,"angularXRadps":0.0,"angularYRadps":0.0,)"
        R"("angularZRadps":0.25,"receivedAtMs":1700000000000},)"
        R"("scenePose":{"sourceId":3,"sourceStampMs":1,"frameId":"scene","childFrameId":"base_link",)"
        R"("xM":9.0,"yM":20.0,"zM":0.0,"orientation":{"x":0.0,"y":0.0,"z":1.0,"w":0.0},)"
        R"("vxMps":-0.5,"vyMps":0.0,"vzMps":0.0,"angularXRadps":0.0,"angularYRadps":0.0,)"
        R"("angularZRadps":0.25,"receivedAtMs":1700000000000},)"
        R"("sceneFrameId":"scene","velocityFrameId":"odom",)"
        R"("sceneFromLocal":{"translation":[10.0,20.0,0.0],"rotation":[0.0,0.0,1.0,0.0]},)"
        R"("referenceRevision":"0"})");
}

// Pins the defaults: without a pose or a transform those keys are still written, as null, and the
// status is "waiting". The input instant is set to the snapshot instant to make the age 0.
TEST(LocalizationSnapshot, WritesAnEmptyContextWithNulls) {
    LocalizationContext context;
    context.input_instant = kSnapshotNow;
    expect_written(
        context.snapshot(kSnapshotNow),
        R"({"revision":"0","streamSequence":"0","localizationEpoch":"","sourceSequence":"0",)"
        R"("sourceStampNs":"0","sourceId":0,"sourceTable":"unknown","inputRateHz":0.0,)"
        R"("inputRateSource":"input","inputAgeMs":0,"status":"waiting","reason":"","valid":false,)"
        R"("localValid":false,"localPose":null,"scenePose":null,"sceneFrameId":"",)"
        R"("velocityFrameId":"","sceneFromLocal":null,"referenceRevision":"0"})");
}

// The cases show which condition wins when several could apply, so they guard the order of the
// checks as well as the texts.
TEST(LocalizationSnapshot, ReportsTheFirstMatchingStatus) {
    const struct {
        const char* name;
        void (*change)(LocalizationContext&);
        const char* status;
        const char* reason;
    } cases[] = {
        {"as reported", [](LocalizationContext&) {}, "valid", "tracking"},
        {"failure text wins",
         [](LocalizationContext& c) {
             // The input is made 10 s old as well, yet the failure text supplies both status and
             // reason.
             c.failure_text = "localization pose is invalid";
             c.input_instant = kSnapshotNow - 10s;
         },
         "localization pose is invalid", "localization pose is invalid"},
        {"empty failure text", [](LocalizationContext& c) { c.failure_text = ""; }, "", ""},
        {"stale", [](LocalizationContext& c) { c.pose_instant = kSnapshotNow - 2600ms; }, "stale",
         "localization update timed out"},
        {"unknown code", [](LocalizationContext& c) { c.status_code = 0; }, "waiting", "tracking"},
        {"transform unavailable", [](LocalizationContext& c) { c.status_code = 5; },
         "transform_unavailable", "tracking"},
    };
    for (const auto& c : cases) {
        // A new context for each case keeps one change from leaking into the next. The empty
        // failure text case shows that being set is what counts: status and reason become "" and
        // do not fall back to "valid".
        auto context = reported_context();
        c.change(context);
        const auto snapshot = context.snapshot(kSnapshotNow);
        EXPECT_EQ(snapshot.status, c.status) << c.name;
        EXPECT_EQ(snapshot.reason, c.reason) << c.name;
    }
}

TEST(LocalizationSnapshot, ShowsTheTransformAndTheRateSourceOnlyWhenTheyApply) {
    auto context = reported_context();
    // Clearing ready takes away the scene side, meaning the transform and the scene pose, while
    // the local pose stays present and valid.
    context.ready = false;
    auto snapshot = context.snapshot(kSnapshotNow);
    EXPECT_FALSE(snapshot.valid);
    EXPECT_TRUE(snapshot.local_valid);
    EXPECT_EQ(snapshot.scene_from_local, std::nullopt);
    EXPECT_EQ(snapshot.scene_pose, std::nullopt);
    EXPECT_TRUE(snapshot.local_pose);

    context = reported_context();
    // The transform's own flag is enough to hide it, even though the context is still ready.
    context.scene_from_local->valid = false;
    EXPECT_EQ(context.snapshot(kSnapshotNow).scene_from_local, std::nullopt);

    context = reported_context();
    // With a reference set, the age is counted from the pose instant, 150 ms, and no longer from
    // the input instant, 100 ms.
    context.reference = "relay-1";
    snapshot = context.snapshot(kSnapshotNow);
    EXPECT_EQ(snapshot.input_rate_source, "receiver");
    EXPECT_EQ(snapshot.input_age_ms, 150u);
    EXPECT_FALSE(snapshot.local_valid);  // no trusted stamp
}

TEST(LocalizationSnapshot, WritesNumbersBeyondSinglePrecisionAsNull) {
    auto context = reported_context();
    // The snapshot pose holds floats, whose largest value is about 3.4e38, so 1e300 becomes
    // infinity with its sign kept. JSON has no infinity or NaN, hence null in the text. 3.5 is
    // exact in a float and passes unchanged.
    context.pose->position = {1e300, -1e300, 3.5};
    context.pose->linear_velocity = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    const auto pose = context.local_pose();
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->x_m, std::numeric_limits<float>::infinity());
    EXPECT_EQ(pose->y_m, -std::numeric_limits<float>::infinity());
    const auto text = vantor::record::to_text(*pose);
    EXPECT_NE(text.find(R"("xM":null,"yM":null,"zM":3.5)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("vxMps":null)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessnet_monitor::model
