/*
 * Exercises the freshness, validity and frame-mapping rules of a localization context. Most tests
 * start from fresh_context, which passes each rule, and then change what a case is about, so a
 * failure points at that change. All ages are measured from one fixed now, which makes limits
 * testable to the nanosecond without waiting. Tables of cases run through one loop, and the case
 * name is printed on a mismatch.
 */
#include "tessnet_monitor/model/localization/localization_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using Instant = LocalizationContext::Instant;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// Set well after the clock's epoch, so subtracting a few seconds still gives a positive instant;
// the real clock is not read.
const Instant now = Instant(1000s);

// The orientation stays the identity and both velocities stay zero unless a test sets them.
LocalizationPose pose_at(double x, double y, double z) {
    LocalizationPose pose;
    pose.frame_id = "odom";
    pose.child_frame_id = "base_link";
    pose.stamp_ns = 5'000'000'000;
    pose.position = {x, y, z};
    return pose;
}

// A context whose input and pose both arrived 100 ms ago, valid in every respect.
LocalizationContext fresh_context() {
    LocalizationContext context;
    context.pose = pose_at(1, 0, 0);
    context.status_code = 1;
    context.ready = true;
    context.input_instant = now - 100ms;
    context.pose_instant = now - 100ms;
    context.scene_from_local = SceneFromLocalTransform{{0, 0, 0}, {0, 0, 0, 1}, true};
    return context;
}

// Each limit is probed on both sides. The nanosecond cases depend on the exact comparison, as the
// whole-millisecond age still reads 2500 there. In the saturation case a wrapping sum would be
// 1000 + (2^64 - 1) = 999 ms, which would pass as fresh.
TEST(LocalizationContext, JudgesFreshnessAtTheLimits) {
    const struct {
        const char* name;
        std::chrono::nanoseconds input_age;
        std::optional<std::chrono::nanoseconds> pose_age;
        std::uint64_t offset_ms;
        bool expired;
    } cases[] = {
        {"input 2.4 s, pose 2.6 s", 2400ms, 2600ms, 0, true},
        {"input exactly 2.5 s", 2500ms, 100ms, 0, false},
        {"input 2.5 s and a nanosecond", 2500ms + 1ns, 100ms, 0, true},
        {"pose exactly 2.5 s", 100ms, 2500ms, 0, false},
        {"pose 2.5 s and a nanosecond", 100ms, 2500ms + 1ns, 0, true},
        {"no pose, fresh input", 100ms, std::nullopt, 0, false},
        {"no pose, old input", 3s, std::nullopt, 0, true},
        {"input age 2500 ms with the offset", 0ms, 0ms, 2500, false},
        {"input age 2501 ms with the offset", 0ms, 0ms, 2501, true},
        {"input age 2400 ms and 101 ms offset", 2400ms, 0ms, 101, true},
        {"offset saturates", 1s, 0ms, u64_max, true},
        {"instants after now", -5s, -5s, 0, false},
    };
    for (const auto& c : cases) {
        auto context = fresh_context();
        // A negative age puts the instant after now, which must count as no elapsed time.
        context.input_instant = now - c.input_age;
        if (c.pose_age) {
            context.pose_instant = now - *c.pose_age;
        } else {
            // pose_instant keeps its fresh value here, so expiry in the cases without a pose
            // depends on the input alone.
            context.pose.reset();
        }
        context.input_age_offset_ms = c.offset_ms;
        EXPECT_EQ(context.is_expired(now), c.expired) << c.name;
        // With status 1, no failure text and no reference, local validity comes down to being
        // unexpired and having a pose.
        EXPECT_EQ(context.is_local_valid(now), !c.expired && c.pose_age.has_value()) << c.name;
    }
}

TEST(LocalizationContext, MeasuresTheInputAge) {
    auto context = fresh_context();
    // 2500.999 ms is floored to 2500. The pose gets a clearly different age, so the result shows
    // which instant was used.
    context.input_instant = now - 2500ms - 999us;
    context.pose_instant = now - 700ms;
    EXPECT_EQ(context.input_age_ms(now), 2500u);  // whole milliseconds
    context.reference = "relay-1";
    EXPECT_EQ(context.input_age_ms(now), 700u);  // through a receiver: from the pose
    context.input_age_offset_ms = 40;
    EXPECT_EQ(context.input_age_ms(now), 740u);
    context.input_age_offset_ms = u64_max;
    EXPECT_EQ(context.input_age_ms(now), u64_max);
}

// The two expected flags differ where the local pose is usable but the scene mapping is not:
// status 5 and not ready. The receiver cases add the stamp rules, where the trusted stamp must
// match the source stamp and the refused one must not.
TEST(LocalizationContext, ValidatesTheLocalPoseStepByStep) {
    const struct {
        const char* name;
        void (*change)(LocalizationContext&);
        bool local_valid;
        bool valid;
    } cases[] = {
        {"all good", [](LocalizationContext&) {}, true, true},
        {"failure text",
         [](LocalizationContext& c) { c.failure_text = "localization pose rejected"; }, false,
         false},
        {"empty failure text", [](LocalizationContext& c) { c.failure_text = ""; }, false, false},
        {"transform unavailable", [](LocalizationContext& c) { c.status_code = 5; }, true, false},
        {"status stale", [](LocalizationContext& c) { c.status_code = 3; }, false, false},
        {"status waiting", [](LocalizationContext& c) { c.status_code = 0; }, false, false},
        {"not ready", [](LocalizationContext& c) { c.ready = false; }, true, false},
        {"no pose", [](LocalizationContext& c) { c.pose.reset(); }, false, false},
        {"receiver, no trusted stamp", [](LocalizationContext& c) { c.reference = "relay-1"; }, false, false},
        {"receiver, another stamp trusted",
         [](LocalizationContext& c) {
             c.reference = "relay-1";
             c.source_stamp_ns = 77;
             c.trusted_stamp = 76;
         },
         false, false},
        {"receiver, stamp trusted, none refused",
         [](LocalizationContext& c) {
             c.reference = "relay-1";
             c.source_stamp_ns = 77;
             c.trusted_stamp = 77;
         },
         true, true},
        {"receiver, stamp trusted, another refused",
         [](LocalizationContext& c) {
             c.reference = "relay-1";
             c.source_stamp_ns = 77;
             c.trusted_stamp = 77;
             c.refused_stamp = 78;
         },
         true, true},
        {"receiver, stamp trusted and refused",
         [](LocalizationContext& c) {
             c.reference = "relay-1";
             c.source_stamp_ns = 77;
             c.trusted_stamp = 77;
             c.refused_stamp = 77;
         },
         false, false},
        {"receiver without pose",
         [](LocalizationContext& c) {
             c.reference = "relay-1";
             c.pose.reset();
             // Matches the default source stamp of 0, so the missing pose is the sole reason for
             // refusal.
             c.trusted_stamp = 0;
         },
         false, false},
    };
    // Each case gets its own context, so changes do not leak into the next one.
    for (const auto& c : cases) {
        auto context = fresh_context();
        c.change(context);
        EXPECT_EQ(context.is_local_valid(now), c.local_valid) << c.name;
        EXPECT_EQ(context.is_valid(now), c.valid) << c.name;
    }
}

TEST(LocalizationContext, NarrowsTheLocalPose) {
    auto context = fresh_context();
    context.source_id = 9;
    context.received_at_ms = 1'700'000'000'123;
    // One nanosecond short of 2 ms, which shows that the stamp is truncated to 1 and not rounded.
    context.pose->stamp_ns = 1'999'999;
    context.pose->position = {0.1, -2, 3};
    // 0.25 and 0.75 are exact in binary, so narrowing them loses nothing and the equality check
    // holds.
    context.pose->orientation = {0, 0, 0.25, 0.75};
    context.pose->linear_velocity = {1, 2, 3};
    context.pose->angular_velocity = {4, 5, 6};

    const auto odom = context.local_pose();
    ASSERT_TRUE(odom);
    EXPECT_EQ(odom->source_id, 9u);
    EXPECT_EQ(odom->source_stamp_ms, 1u);
    EXPECT_EQ(odom->frame_id, "odom");
    EXPECT_EQ(odom->child_frame_id, "base_link");
    EXPECT_EQ(odom->x_m, 0.1f);
    EXPECT_EQ(odom->y_m, -2.0f);
    EXPECT_EQ(odom->orientation, (TessnetQuaternion{0, 0, 0.25f, 0.75f}));
    EXPECT_EQ(odom->vz_mps, 3.0f);
    EXPECT_EQ(odom->angular_x_radps, 4.0f);
    EXPECT_EQ(odom->received_at_ms, 1'700'000'000'123u);

    context.pose.reset();
    EXPECT_EQ(context.local_pose(), std::nullopt);
}

TEST(LocalizationContext, MapsThePoseIntoTheSceneFrame) {
    auto context = fresh_context();
    context.scene_frame_id = "map";
    // A quarter turn about z whose squared length is 0.99998082, not 1. Without dividing by it, y
    // would come out as 0.99998, outside the 1e-6 tolerance.
    context.scene_from_local = SceneFromLocalTransform{{0, 0, 0}, {0, 0, 0.7071, 0.7071}, true};
    context.pose->linear_velocity = {2, 0, 0};
    context.pose->angular_velocity = {0, 0, 0.5};

    const auto scene = context.scene_pose();
    ASSERT_TRUE(scene);
    EXPECT_NEAR(scene->x_m, 0, 1e-6);
    EXPECT_NEAR(scene->y_m, 1, 1e-6);
    EXPECT_NEAR(scene->z_m, 0, 1e-6);
    // The pose's orientation is the identity, so the product is the transform's own rotation, with
    // its slightly short length kept.
    EXPECT_EQ(scene->orientation, (TessnetQuaternion{0, 0, 0.7071f, 0.7071f}));
    EXPECT_NEAR(scene->vx_mps, 0, 1e-6);
    EXPECT_NEAR(scene->vy_mps, 2, 1e-6);
    EXPECT_NEAR(scene->angular_z_radps, 0.5, 1e-6);
    EXPECT_EQ(scene->frame_id, "map");
    EXPECT_EQ(scene->child_frame_id, "base_link");

    // Translation after rotation, and the orientation composed without normalising.
    context.scene_from_local = SceneFromLocalTransform{{10, 20, 30}, {0, 0, 1, 0}, true};
    context.pose->orientation = {0, 0, 0.7071, 0.7071};
    const auto turned = context.scene_pose();
    ASSERT_TRUE(turned);
    // The half turn takes (1, 0, 0) to (-1, 0, 0), and adding 10 gives 9. Translating first would
    // have given -11.
    EXPECT_NEAR(turned->x_m, 9, 1e-6);
    EXPECT_NEAR(turned->y_m, 20, 1e-6);
    EXPECT_NEAR(turned->z_m, 30, 1e-6);
    // From the product, z = 1 · 0.7071 and w = -(1 · 0.7071). The negative w is kept: the sign is
    // not flipped to the equivalent quaternion with positive w.
    EXPECT_EQ(turned->orientation, (TessnetQuaternion{0, 0, 0.7071f, -0.7071f}));
}

// Each change alone must be enough to leave the scene pose absent, since the other conditions
// still hold.
TEST(LocalizationContext, MapsIntoTheSceneOnlyWithAReadyValidTransform) {
    const struct {
        const char* name;
        void (*change)(LocalizationContext&);
    } cases[] = {
        {"no pose", [](LocalizationContext& c) { c.pose.reset(); }},
        {"not ready", [](LocalizationContext& c) { c.ready = false; }},
        {"no transform", [](LocalizationContext& c) { c.scene_from_local.reset(); }},
        {"transform not valid", [](LocalizationContext& c) { c.scene_from_local->valid = false; }},
        {"rotation of no length",
         [](LocalizationContext& c) {
             // The transform is still flagged valid here, so it is the squared length of zero that
             // stops the mapping, before the division by it.
             c.scene_from_local->rotation = {0, 0, 0, 0};
         }},
    };
    for (const auto& c : cases) {
        auto context = fresh_context();
        c.change(context);
        EXPECT_EQ(context.scene_pose(), std::nullopt) << c.name;
    }

    // A status without a usable transform still maps while ready and valid.
    auto unavailable = fresh_context();
    // scene_pose does not look at the status code; is_valid is what refuses code 5.
    unavailable.status_code = 5;
    EXPECT_TRUE(unavailable.scene_pose());
}

TEST(LocalizationContext, NamesTheStatusCodes) {
    // Indexed by code, so the order is part of the test; entries 0 and 6 cover the fallback on
    // either side of the known codes.
    const char* texts[] = {"waiting", "valid",   "publisher_missing",
                           "stale",   "invalid", "transform_unavailable",
                           "waiting"};
    for (std::uint32_t code = 0; code < 7; ++code)
        EXPECT_EQ(localization_status_text(code), texts[code]);
    // The largest code checks that the fallback is not limited to values next to the known ones.
    EXPECT_EQ(localization_status_text(0xffff'ffff), "waiting");
}

}  // namespace
}  // namespace tessnet_monitor::model
