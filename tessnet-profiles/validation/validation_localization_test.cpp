/*
 * Tests the pose rule by itself, then the whole localization state, then its trip through the
 * codec and the registry. The state tests start from valid_state, which passes every rule, and
 * change as little as possible, so the expected text points to one rule. Where a change breaks two
 * rules, the expected text shows which of them runs first. The codec test shows that decoding
 * accepts a status which validation refuses.
 */
#include "tessnet-profiles/validation/validation_localization.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;
using vantor::LocalizationState;

constexpr double kLocalizationNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLocalizationInf = std::numeric_limits<double>::infinity();

// Builds a pose at the origin with the quaternion exactly as given, unit or not, so that callers
// can also make invalid ones.
mobility::Pose pose_with(double x, double y, double z, double w) {
    mobility::Pose pose;
    // Touching the submessage is enough to make it present with all coordinates 0; without this
    // line has_position would be false and every pose would fail.
    pose.mutable_position();
    auto* q = pose.mutable_orientation();
    q->set_x(x);
    q->set_y(y);
    q->set_z(z);
    q->set_w(w);
    return pose;
}

TEST(ValidationLocalization, PoseValid) {
    struct Case {
        const char* what;
        mobility::Pose pose;
        bool valid;
    };
    // Presence cases start from a good pose and drop one part, so the missing part is the only
    // reason to fail.
    mobility::Pose no_position = pose_with(0, 0, 0, 1);
    no_position.clear_position();
    mobility::Pose no_orientation = pose_with(0, 0, 0, 1);
    no_orientation.clear_orientation();
    mobility::Pose nan_position = pose_with(0, 0, 0, 1);
    nan_position.mutable_position()->set_y(kLocalizationNaN);
    mobility::Pose far_away = pose_with(0, 0, 0, 1);
    // Only finiteness is asked of a position, so even a huge coordinate has to pass.
    far_away.mutable_position()->set_x(-1e300);
    // The two w cases lie on either side of the 1e-5 tolerance, which applies to the squared norm.
    // 1.000004 squared is about 1.000008, off by 8e-6, and passes; 1.00001 squared is about
    // 1.00002, off by 2e-5, and fails.
    const Case cases[] = {
        {"identity at the origin", pose_with(0, 0, 0, 1), true},
        {"w 1.000004", pose_with(0, 0, 0, 1.000004), true},
        {"w 1.00001", pose_with(0, 0, 0, 1.00001), false},
        {"all zeros", pose_with(0, 0, 0, 0), false},
        {"half turn about x", pose_with(1, 0, 0, 0), true},
        {"unit, spread", pose_with(0.5, 0.5, 0.5, 0.5), true},
        {"NaN component", pose_with(kLocalizationNaN, 0, 0, 1), false},
        {"infinite component", pose_with(0, kLocalizationInf, 0, 1), false},
        {"no position", no_position, false},
        {"no orientation", no_orientation, false},
        {"NaN position", nan_position, false},
        {"far but finite position", far_away, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pose_valid_with_unit_quaternion(c.pose), c.valid) << c.what;
}

// A state that passes every rule: odometry, a valid scene transform, status valid.
LocalizationState valid_state() {
    LocalizationState state;
    state.set_localization_epoch("epoch-1");
    state.set_source_sequence(1);
    // Values a rule depends on are set to something other than the proto3 default, as an empty
    // epoch or a sequence of 0 would already fail the pose rule.
    state.set_input_rate_hz(10.0);
    state.set_status(vantor::LOCALIZATION_VALID);
    auto* odometry = state.mutable_local_odometry();
    odometry->set_frame_id("odom");
    odometry->set_child_frame_id("base_link");
    *odometry->mutable_pose() = pose_with(0, 0, 0, 1);
    // Both halves of the twist must be present, but zero velocity is fine, so creating them empty
    // is enough.
    odometry->mutable_twist()->mutable_linear();
    odometry->mutable_twist()->mutable_angular();
    odometry->add_pose_covariance(0.1);
    odometry->add_twist_covariance(0.2);
    // Has to equal the odometry frame_id set above, or the pose rule fails.
    state.set_velocity_frame_id("odom");
    state.set_scene_frame_id("scene");
    *state.mutable_scene_from_local() = pose_with(0, 0, 0, 1);
    state.set_scene_transform_valid(true);
    return state;
}

// Runs through the rules in the order the validator applies them: metadata, local pose, scene
// transform, and last what a valid status requires.
TEST(ValidationLocalization, LocalizationStateInRuleOrder) {
    using S = LocalizationState;
    constexpr std::string_view kMetadata = "localization metadata is invalid";
    constexpr std::string_view kPose = "localization pose is invalid";
    constexpr std::string_view kScene = "localization scene transform is invalid";
    constexpr std::string_view kRequires = "valid localization requires pose and scene transform";
    struct Case {
        const char* what;
        // Edits a valid state in place; the captureless lambdas in the table convert to this type.
        std::function<void(S&)> change;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"valid", [](S&) {}, std::nullopt},
        {"status 6 before anything else",
         [](S& s) {
             // 6 is outside the known statuses, and the cleared epoch would break the pose rule as
             // well. Getting the metadata text proves that the metadata is tested first.
             s.set_status(static_cast<vantor::LocalizationStatus>(6));
             s.clear_localization_epoch();
         },
         kMetadata},
        {"status -1", [](S& s) { s.set_status(static_cast<vantor::LocalizationStatus>(-1)); },
         kMetadata},
        {"rate -0", [](S& s) { s.set_input_rate_hz(-0.0); }, std::nullopt},
        {"rate negative", [](S& s) { s.set_input_rate_hz(-0.1); }, kMetadata},
        {"rate NaN", [](S& s) { s.set_input_rate_hz(kLocalizationNaN); }, kMetadata},
        {"rate infinite", [](S& s) { s.set_input_rate_hz(kLocalizationInf); }, kMetadata},
        {"reason 512 bytes", [](S& s) { s.set_reason(std::string(512, 'r')); }, std::nullopt},
        {"reason 513 bytes", [](S& s) { s.set_reason(std::string(513, 'r')); }, kMetadata},
        {"epoch 128 bytes", [](S& s) { s.set_localization_epoch(std::string(128, 'e')); },
         std::nullopt},
        {"epoch 129 bytes", [](S& s) { s.set_localization_epoch(std::string(129, 'e')); },
         kMetadata},
        {"empty epoch", [](S& s) { s.clear_localization_epoch(); }, kPose},
        {"sequence 0", [](S& s) { s.set_source_sequence(0); }, kPose},
        {"no frame", [](S& s) { s.mutable_local_odometry()->clear_frame_id(); }, kPose},
        {"no child frame", [](S& s) { s.mutable_local_odometry()->clear_child_frame_id(); }, kPose},
        {"velocity frame differs in case", [](S& s) { s.set_velocity_frame_id("Odom"); }, kPose},
        {"no pose", [](S& s) { s.mutable_local_odometry()->clear_pose(); }, kPose},
        {"pose all zeros",
         [](S& s) { *s.mutable_local_odometry()->mutable_pose() = pose_with(0, 0, 0, 0); }, kPose},
        {"no twist", [](S& s) { s.mutable_local_odometry()->clear_twist(); }, kPose},
        {"twist without angular",
         [](S& s) { s.mutable_local_odometry()->mutable_twist()->clear_angular(); }, kPose},
        {"twist NaN",
         [](S& s) { s.mutable_local_odometry()->mutable_twist()->mutable_angular()->set_z(kLocalizationNaN); },
         kPose},
        {"pose covariance NaN", [](S& s) { s.mutable_local_odometry()->add_pose_covariance(kLocalizationNaN); },
         kPose},
        {"twist covariance NaN",
         [](S& s) { s.mutable_local_odometry()->set_twist_covariance(0, kLocalizationNaN); }, kPose},
        {"empty covariances",
         [](S& s) {
             // Covariances may be left out altogether; only the values that are there have to be
             // finite.
             s.mutable_local_odometry()->clear_pose_covariance();
             s.mutable_local_odometry()->clear_twist_covariance();
         },
         std::nullopt},
        {"scene without frame", [](S& s) { s.clear_scene_frame_id(); }, kScene},
        {"scene without pose", [](S& s) { s.clear_scene_from_local(); }, kScene},
        {"scene pose invalid", [](S& s) { *s.mutable_scene_from_local() = pose_with(0, 0, 0, 2); },
         kScene},
        {"scene flag off: frame and pose not looked at",
         [](S& s) {
             // The status has to move away from valid first, because a valid state with the flag
             // off would fail the last rule and hide what this case is about.
             s.set_status(vantor::LOCALIZATION_STALE);
             s.set_scene_transform_valid(false);
             s.clear_scene_frame_id();
             *s.mutable_scene_from_local() = pose_with(0, 0, 0, 0);
         },
         std::nullopt},
        {"valid without odometry", [](S& s) { s.clear_local_odometry(); }, kRequires},
        {"valid without scene transform", [](S& s) { s.set_scene_transform_valid(false); },
         kRequires},
        {"stale with neither",
         [](S& s) {
             // With any status but valid, a state may lack both odometry and scene transform.
             s.set_status(vantor::LOCALIZATION_STALE);
             s.clear_local_odometry();
             s.set_scene_transform_valid(false);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets a new state, so no change carries over into the next one.
        S state = valid_state();
        c.change(state);
        EXPECT_EQ(validate_localization_state(state), c.error) << c.what;
    }
    // Nothing at all is waiting, and valid as such.
    EXPECT_EQ(validate_localization_state(S{}), std::nullopt);
}

TEST(ValidationLocalization, StatesRoundTripAndCarryMinorZero) {
    LocalizationState state = valid_state();
    LocalizationState decoded;
    // decode answers with something that tests false when it succeeds, hence ASSERT_FALSE.
    ASSERT_FALSE(decode(encode(state), &decoded));
    // Compares encoded bytes, since generated protobuf messages have no equality operator.
    EXPECT_EQ(encode(decoded), encode(state));
    EXPECT_EQ(validate_localization_state(decoded), std::nullopt);
    // An unnamed status survives decode and re-encode; only validation refuses it.
    const Bytes status_9 = {0x38, 0x09};
    // Decodes into the object that still holds the full state from above. The re-encoded bytes can
    // equal the input only if nothing of that earlier state is left.
    ASSERT_FALSE(decode(status_9, &decoded));
    EXPECT_EQ(decoded.status(), 9);
    EXPECT_EQ(encode(decoded), status_9);
    EXPECT_EQ(validate_localization_state(decoded), "localization metadata is invalid");

    // The vendor profile is at major 2, unlike the org.tessnet profiles at major 1, and its
    // messages here need no minor row.
    EXPECT_EQ(type_ref_of<LocalizationState>(),
              (v2::TypeRef{"com.kestrane.vantor", "LocalizationState", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::OdomState>().minor, 0);
}

}  // namespace
}  // namespace tessnet::profiles
