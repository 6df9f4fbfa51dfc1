/*
 * Checks the frame rules one by one, then the status and the epoch decisions of normalize. The
 * builders produce a frame that passes everything, and each case spoils one thing in a copy, so a
 * failure points at a single rule. Offsets are chosen just outside a tolerance, such as 2e-5
 * against 1e-5. The epoch cases share one previous input, built from a real first result, and vary
 * either the new frame or that history.
 */
#include "tessnet_monitor/shipment_compat/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessnet_monitor::shipment_compat {
namespace {

// Sets only what odom needs. The mutable_linear and mutable_angular calls make the zero twist
// parts present, since odom rejects a twist without them; the covariances stay empty, which is
// allowed.
mobility::Odometry odometry(const std::string& parent, const std::string& child, double x = 1.0) {
    mobility::Odometry o;
    o.set_source_stamp_ns(1000);
    o.set_frame_id(parent);
    o.set_child_frame_id(child);
    o.mutable_pose()->mutable_position()->set_x(x);
    o.mutable_pose()->mutable_orientation()->set_w(1.0);
    o.mutable_twist()->mutable_linear();
    o.mutable_twist()->mutable_angular();
    return o;
}

vantor::TransformStamped transform(const std::string& parent, const std::string& child, double x = 0) {
    vantor::TransformStamped t;
    t.set_frame_id(parent);
    t.set_child_frame_id(child);
    t.mutable_transform()->mutable_position()->set_x(x);
    t.mutable_transform()->mutable_orientation()->set_w(1.0);
    return t;
}

// A current (2.9) frame with every transform given: world -> global (+10 m in x) -> local.
vantor::OdomState full_state(std::uint64_t stamp_ns = 1000) {
    vantor::OdomState s;
    s.set_valid(true);
    s.set_source(3);
    s.set_world_frame_name("world");
    s.set_global_frame_name("map");
    s.set_local_frame_name("odom");
    s.set_base_frame_name("base_link");
    *s.mutable_odometry() = odometry("odom", "base_link");
    // The stamp varies so that the epoch tests can place a frame before or after the trusted stamp
    // of 1000.
    s.mutable_odometry()->set_source_stamp_ns(stamp_ns);
    *s.mutable_global_odometry() = odometry("map", "base_link", 11.0);
    // The flag and the odometry above are both needed for a scene, but the 11.0 plays no part in
    // the scene position.
    s.set_global_odom_valid(true);
    *s.mutable_world_to_global_tf() = transform("world", "map", 10.0);
    *s.mutable_global_to_local_tf() = transform("map", "odom", 0.5);
    return s;
}

TEST(Frames, NamesPosesOdometryAndTransforms) {
    EXPECT_TRUE(frame("base_link"));
    EXPECT_FALSE(frame(""));
    EXPECT_FALSE(frame("base link"));
    EXPECT_FALSE(frame("odom\n"));
    // The leading bytes are a UTF-8 no-break space, which a check for ASCII white space alone
    // would let through.
    EXPECT_FALSE(frame("\xc2\xa0odom"));

    EXPECT_TRUE(odom(odometry("odom", "base_link"), "odom", "base_link"));
    // The ids match the expected names here, so only the rule that parent and child differ can
    // reject it.
    EXPECT_FALSE(odom(odometry("odom", "odom"), "odom", "odom")) << "a frame to itself";
    EXPECT_FALSE(odom(odometry("odom", "base_link"), "map", "base_link"));
    auto unstamped = odometry("odom", "base_link");
    unstamped.set_source_stamp_ns(0);
    EXPECT_FALSE(odom(unstamped, "odom", "base_link"));
    auto no_angular = odometry("odom", "base_link");
    no_angular.mutable_twist()->clear_angular();
    EXPECT_FALSE(odom(no_angular, "odom", "base_link"));
    auto bad_covariance = odometry("odom", "base_link");
    bad_covariance.add_pose_covariance(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(odom(bad_covariance, "odom", "base_link"));
    // 1e39 is a finite double but lies above the float limit of about 3.4e38.
    auto huge = odometry("odom", "base_link", 1e39);
    EXPECT_FALSE(pose(huge));
    auto skewed = odometry("odom", "base_link");
    // The squared norm becomes 0.9801, which is 0.0199 away from 1 where 1e-5 is allowed.
    skewed.mutable_pose()->mutable_orientation()->set_w(0.99);
    EXPECT_FALSE(pose(skewed)) << "not normalised";

    const auto self = transform("map", "map", 0);
    EXPECT_TRUE(tf(&self, "map", "map"));
    // 2e-6 is over the identity tolerance of 1e-6, although equivalent would accept the same
    // offset under its 1e-5.
    const auto self_moved = transform("map", "map", 2e-6);
    EXPECT_FALSE(tf(&self_moved, "map", "map"));
    const auto wrong_child = transform("map", "odom");
    EXPECT_FALSE(tf(&wrong_child, "map", "base"));
    EXPECT_FALSE(tf(nullptr, "map", "odom"));
}

TEST(Frames, EquivalentPosesAndTheReferenceText) {
    mobility::Pose a;
    a.mutable_orientation()->set_w(1.0);
    mobility::Pose b = a;
    b.mutable_orientation()->set_w(-1.0);
    EXPECT_TRUE(equivalent(&a, &b)) << "q and -q";
    EXPECT_TRUE(equivalent(nullptr, nullptr));
    EXPECT_FALSE(equivalent(&a, nullptr));
    b = a;
    // Twice the position tolerance, with the rotation back to equal, so the position alone
    // decides.
    b.mutable_position()->set_y(2e-5);
    EXPECT_FALSE(equivalent(&a, &b));

    // The global and local names stay unset and must still show up as empty quotes, keeping the
    // four positions fixed.
    vantor::OdomState s;
    s.set_world_frame_name("w\"1");
    s.set_base_frame_name("b\\");
    EXPECT_EQ(reference(s), R"(("w\"1", "", "", "b\\"))");
}

TEST(Normalize, StatusFollowsTheOdometryAndTheExplicitTransforms) {
    const auto valid = normalize(full_state(), 9, 1, nullptr);
    EXPECT_EQ(valid.status(), vantor::LOCALIZATION_VALID);
    EXPECT_TRUE(valid.scene_transform_valid());
    // The world-to-global offset of 10.0 plus the global-to-local offset of 0.5, with no rotation.
    EXPECT_DOUBLE_EQ(valid.scene_from_local().position().x(), 10.5);
    EXPECT_EQ(valid.scene_frame_id(), "world");
    EXPECT_EQ(valid.velocity_frame_id(), "odom");
    EXPECT_EQ(valid.source_stamp_ns(), 1000u);
    EXPECT_EQ(valid.source_sequence(), 1000u);
    EXPECT_EQ(valid.source_id(), 3u);
    EXPECT_EQ(valid.localization_epoch(), "shipment-receiver:9:1");
    EXPECT_EQ(valid.reference_revision(), 1u);
    // rfind limited to position 0 is a prefix test, so the rest of the reason text may change
    // freely.
    EXPECT_EQ(valid.reason().rfind("local and scene valid; shipment receiver epoch/progress only; ", 0), 0u);
    EXPECT_TRUE(valid.reason().ends_with("; shipment source=3"));

    // The legacy form names no world or global frame: never a valid scene.
    auto legacy = full_state();
    // Empty names fail the frame check on the global odometry, so the scene is lost while the
    // local odometry still passes.
    legacy.clear_world_frame_name();
    legacy.clear_global_frame_name();
    EXPECT_EQ(normalize(legacy, 9, 1, nullptr).status(), vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE);
    // The sender's own valid flag overrides local odometry that passes its checks.
    legacy.set_valid(false);
    EXPECT_EQ(normalize(legacy, 9, 1, nullptr).status(), vantor::LOCALIZATION_INVALID);

    // A local-to-base transform 2e-5 away from the odometry pose conflicts with it.
    auto conflicting = full_state();
    *conflicting.mutable_local_to_base_tf() = transform("odom", "base_link", 1.0 + 2e-5);
    EXPECT_EQ(normalize(conflicting, 9, 1, nullptr).status(), vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE);
    *conflicting.mutable_local_to_base_tf() = transform("odom", "base_link", 1.0);
    // With 1.0 the transform equals the odometry pose and the scene is kept, which shows that its
    // mere presence does no harm.
    EXPECT_EQ(normalize(conflicting, 9, 1, nullptr).status(), vantor::LOCALIZATION_VALID);

    auto invalid_local = full_state();
    // The odometry no longer names the expected local frame, so it is left out of the result and
    // the stamp falls to 0.
    invalid_local.mutable_odometry()->set_frame_id("elsewhere");
    const auto invalid = normalize(invalid_local, 9, 1, nullptr);
    EXPECT_EQ(invalid.status(), vantor::LOCALIZATION_INVALID);
    EXPECT_FALSE(invalid.has_local_odometry());
    EXPECT_EQ(invalid.source_stamp_ns(), 0u);
}

TEST(Normalize, OneEpochWhileNothingChangesAndANewOneWithTheNextRevisionOtherwise) {
    const auto first = normalize(full_state(1000), 9, 1, nullptr);
    // Session 9, trusted stamp 1000, and the same reference text that each later full_state
    // yields.
    PreviousInput previous{9, 1000, reference(full_state()), first};

    const auto same = normalize(full_state(2000), 9, 2, &previous);
    EXPECT_EQ(same.localization_epoch(), first.localization_epoch());
    EXPECT_EQ(same.reference_revision(), 1u);

    // Stamp 500 lies before the trusted 1000, so time ran backwards: the epoch takes the new
    // sequence number and the revision goes from 1 to 2.
    const auto earlier = normalize(full_state(500), 9, 3, &previous);
    EXPECT_EQ(earlier.localization_epoch(), "shipment-receiver:9:3");
    EXPECT_EQ(earlier.reference_revision(), 2u);

    auto moved = full_state(2000);
    // The scene offset moves from 10.5 to 11.5 while the names and the source stay the same, so
    // the pose comparison alone ends the epoch.
    moved.mutable_world_to_global_tf()->mutable_transform()->mutable_position()->set_x(11.0);
    EXPECT_EQ(normalize(moved, 9, 4, &previous).reference_revision(), 2u);
    auto renamed = full_state(2000);
    renamed.set_source(4);
    EXPECT_EQ(normalize(renamed, 9, 5, &previous).reference_revision(), 2u);

    PreviousInput other_session = previous;
    // History from another session is ignored entirely, so the revision restarts at 1 and does not
    // advance to 2.
    other_session.session_id = 8;
    EXPECT_EQ(normalize(full_state(2000), 9, 6, &other_session).reference_revision(), 1u);
    PreviousInput untrusted = previous;
    untrusted.trusted_stamp.reset();
    EXPECT_EQ(normalize(full_state(2000), 9, 7, &untrusted).reference_revision(), 1u);
    PreviousInput at_max = previous;
    // Stamp 500 forces a new epoch, and the revision has to stay at the maximum because one more
    // would wrap to 0.
    at_max.input.set_reference_revision(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(normalize(full_state(500), 9, 8, &at_max).reference_revision(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tessnet_monitor::shipment_compat
