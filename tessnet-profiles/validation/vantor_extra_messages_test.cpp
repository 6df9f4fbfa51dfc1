// Byte forms, type references and decode edge cases of the vendor feature, formation,
// team, mapping, start-up queue, relocalization and diagnostics messages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "com/kestrane/vantor/v2/diagnostics.pb.h"
#include "com/kestrane/vantor/v2/features.pb.h"
#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/startup_queue.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet-profiles/codec/diagnostic_text.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
using v2::TypeRef;

using ::vantor::testing::golden;

// Builds the expected reference. The namespace and major 2 are fixed, so a test line states just
// the name and, where it is not 0, the minor.
TypeRef vendor(const char* name, std::uint16_t minor = 0) {
    return TypeRef{"com.kestrane.vantor", name, 2, minor};
}

// The minor belongs to the message and not to its family: TeamGoalRequest has 17 and
// SetTeamModeRequest 19, while TeamDemoStartRequest stays at 0. Changing one number here says
// nothing about its neighbours.
TEST(VantorExtraMessages, TypeRefsOfTheSentAndStreamedMessages) {
    EXPECT_EQ(type_ref_of<vantor::FeatureListRequest>(), vendor("FeatureListRequest"));
    EXPECT_EQ(type_ref_of<vantor::FeatureGetRequest>(), vendor("FeatureGetRequest"));
    EXPECT_EQ(type_ref_of<vantor::FeatureStartRequest>(), vendor("FeatureStartRequest"));
    EXPECT_EQ(type_ref_of<vantor::FeatureStopRequest>(), vendor("FeatureStopRequest"));
    EXPECT_EQ(type_ref_of<vantor::FormationSetRequest>(), vendor("FormationSetRequest"));
    EXPECT_EQ(type_ref_of<vantor::FormationLeaderTargetRequest>(),
              vendor("FormationLeaderTargetRequest"));
    EXPECT_EQ(type_ref_of<vantor::FormationStopDynamicRequest>(),
              vendor("FormationStopDynamicRequest"));
    EXPECT_EQ(type_ref_of<vantor::FormationState>(), vendor("FormationState"));
    EXPECT_EQ(type_ref_of<vantor::TeamGoalRequest>(), vendor("TeamGoalRequest", 17));
    EXPECT_EQ(type_ref_of<vantor::TeamDemoStartRequest>(), vendor("TeamDemoStartRequest"));
    EXPECT_EQ(type_ref_of<vantor::SetTeamModeRequest>(), vendor("SetTeamModeRequest", 19));
    EXPECT_EQ(type_ref_of<vantor::MappingStartRequest>(), vendor("MappingStartRequest", 8));
    EXPECT_EQ(type_ref_of<vantor::MappingStopRequest>(), vendor("MappingStopRequest", 8));
    EXPECT_EQ(type_ref_of<vantor::MappingState>(), vendor("MappingState", 8));
    EXPECT_EQ(type_ref_of<vantor::StartupQueueRequest>(), vendor("StartupQueueRequest", 18));
    EXPECT_EQ(type_ref_of<vantor::RelocalizationSeedRequest>(),
              vendor("RelocalizationSeedRequest", 8));
    EXPECT_EQ(type_ref_of<vantor::RelocalizationActivateMapRequest>(),
              vendor("RelocalizationActivateMapRequest", 8));
    EXPECT_EQ(type_ref_of<vantor::RelocalizationStateSnapshot>(),
              vendor("RelocalizationStateSnapshot", 8));
    // Every family is found by an inbound envelope's name.
    for (const char* name : {"FeatureListResponse", "FormationSetResponse", "TeamGoalResponse",
                             "MappingStopResponse", "StartupQueueResponse",
                             "RelocalizationSeedResponse", "VehicleEvent"}) {
        // Looks the message up by namespace, major and name alone, with no minor. A null result
        // means that the name is unknown.
        EXPECT_NE(find_profile_message("com.kestrane.vantor", 2, name), nullptr) << name;
    }
}

// Unset fields take no space, so a default request is an empty payload. Requests with one field
// set are then compared with the golden bytes.
TEST(VantorExtraMessages, EmptyAndOneFieldRequestsEncodeAsGiven) {
    EXPECT_TRUE(encode(vantor::FeatureListRequest{}).empty());
    EXPECT_TRUE(encode(vantor::FeatureGetRequest{}).empty());
    EXPECT_TRUE(encode(vantor::FormationStopDynamicRequest{}).empty());
    EXPECT_TRUE(encode(vantor::MappingStartRequest{}).empty());
    EXPECT_TRUE(encode(vantor::MappingStopRequest{}).empty());
    EXPECT_TRUE(encode(vantor::SetTeamModeRequest{}).empty());
    EXPECT_TRUE(encode(vantor::RelocalizationActivateMapRequest{}).empty());
    EXPECT_TRUE(encode(vantor::RelocalizationSeedRequest{}).empty());

    vantor::FeatureStartRequest start;
    start.set_name("m");
    vantor::RelocalizationActivateMapRequest activate;
    activate.set_path("m");
    // Both texts have the same field number and type, so the payloads are identical. The bytes
    // cannot tell a feature start from a map activation; the type reference has to.
    EXPECT_EQ(encode(start), encode(activate));
    EXPECT_EQ(encode(activate), golden("profiles.relocalization.activate_map_path"));

    vantor::SetTeamModeRequest team_mode;
    team_mode.set_enabled(true);
    EXPECT_EQ(encode(team_mode), golden("profiles.team.set_team_mode_enabled"));
    vantor::SetTeamModeRequest off;
    // The reverse direction: an empty payload decodes without error and reads as switched off, so
    // "off" needs no bytes.
    ASSERT_FALSE(decode(Bytes{}, &off));
    EXPECT_FALSE(off.enabled());

    vantor::FormationSetRequest formation;
    formation.set_team_id("a");
    EXPECT_EQ(encode(formation), golden("profiles.formation.set_team_id"));
}

TEST(VantorExtraMessages, SeedEncodingIgnoresTheRollPitchFlag) {
    vantor::RelocalizationSeedRequest seed;
    seed.set_roll(0.5);
    // Only the roll is set, and it is written all the same. 0x31 is field 6 with an eight-byte
    // value (6 * 8 + 1 = 49), and the double 0.5 ends in 0xE0 0x3F because the low bytes come
    // first.
    EXPECT_EQ(encode(seed), (Bytes{0x31, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
}

// Covers the request, item and snapshot forms, then how a response tells a missing snapshot from
// an empty one, and last a round trip with several items.
TEST(VantorExtraMessages, StartupQueueBytes) {
    vantor::StartupQueueRequest get;
    get.set_action("get");
    EXPECT_EQ(encode(get), golden("profiles.startup_queue.get_request"));

    vantor::StartupQueueItem item;
    item.set_auto_start_locked(true);
    EXPECT_EQ(encode(item), golden("profiles.startup_queue.item_auto_start_locked"));

    vantor::StartupQueueSnapshot snapshot;
    ASSERT_FALSE(decode(golden("profiles.startup_queue.snapshot_current_index_minus_one"),
                        &snapshot));
    // The index is signed, and -1 has to survive both decoding and encoding again.
    EXPECT_EQ(snapshot.current_index(), -1);
    EXPECT_EQ(encode(snapshot), golden("profiles.startup_queue.snapshot_current_index_minus_one"));

    // A response without a snapshot, and one with an empty snapshot.
    vantor::StartupQueueResponse response;
    // Field 1 alone, with the value 1, so no snapshot arrives.
    ASSERT_FALSE(decode(Bytes{0x08, 0x01}, &response));
    EXPECT_FALSE(response.has_snapshot());
    // 0x1A is field 3 with a length, and the length is 0. The snapshot is present although it has
    // no content, which a check of its items alone could not show.
    ASSERT_FALSE(decode(Bytes{0x1A, 0x00}, &response));
    ASSERT_TRUE(response.has_snapshot());
    EXPECT_TRUE(response.snapshot().items().empty());

    // A request's size is the sum of its items'; items keep their order.
    vantor::StartupQueueRequest save;
    save.set_action("save");
    for (const char* name : {"a", "b"}) {
        auto* entry = save.add_items();
        entry->set_feature_name(name);
        entry->set_completion_mode("delay");
        entry->set_delay_sec(1.5);
    }
    const Bytes bytes = encode(save);
    // The size counts the nested items with their tags and lengths, and must match the bytes
    // actually written.
    EXPECT_EQ(bytes.size(), encoded_size(save));
    vantor::StartupQueueRequest back;
    ASSERT_FALSE(decode(bytes, &back));
    // Stops before items(1) is read if fewer than two items came back.
    ASSERT_EQ(back.items_size(), 2);
    EXPECT_EQ(back.items(1).feature_name(), "b");
}

TEST(VantorExtraMessages, FeatureResponsesDecode) {
    vantor::FeatureListResponse list;
    ASSERT_FALSE(decode(Bytes{0x08, 0x01}, &list));
    EXPECT_TRUE(list.features().empty());

    // Two descriptors "a" and "b"; the second with health_state 7, a number without a name.
    const Bytes two = {0x1A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x05, 0x0A, 0x01, 0x62, 0x40, 0x07};
    ASSERT_FALSE(decode(two, &list));
    // The two entries are 3 and 5 bytes long. The extra two bytes in the second are 0x40 0x07,
    // which is field 8 with the value 7.
    ASSERT_EQ(list.features_size(), 2);
    EXPECT_EQ(list.features(0).name(), "a");
    EXPECT_EQ(list.features(1).name(), "b");
    // A number without a name is kept as it came instead of being refused or reset to 0, and the
    // next line shows that it is also written back unchanged.
    EXPECT_EQ(static_cast<int>(list.features(1).health_state()), 7);
    EXPECT_EQ(encode(list), two);
    // With no name to print, the text falls back to the number.
    EXPECT_NE(diagnostic_text(list.features(1)).find("health_state: 7"), std::string::npos);

    vantor::FeatureGetResponse get;
    // Sets the message to "k" (0x6B) with no feature. The refused decode below relies on this
    // value still being there.
    ASSERT_FALSE(decode(Bytes{0x08, 0x01, 0x12, 0x01, 0x6B}, &get));
    EXPECT_FALSE(get.has_feature());

    // Invalid UTF-8 in a descriptor text refuses the whole response and keeps the output.
    const auto error = decode(Bytes{0x08, 0x01, 0x1A, 0x03, 0x12, 0x01, 0xFF}, &get);
    // The byte 0xFF cannot occur in UTF-8. It sits in field 2 of the nested descriptor, after a
    // field that is valid in itself.
    ASSERT_TRUE(error);
    // The path names the innermost field first and then the field that contains it.
    EXPECT_EQ(error->text(),
              "failed to decode Protobuf message: FeatureDescriptor.display_name: "
              "FeatureGetResponse.feature: invalid string value: data is not UTF-8 encoded");
    // The "k" from the earlier decode is still there, so a failed decode leaves the old content
    // alone even though the bytes began well.
    EXPECT_EQ(get.message(), "k");
}

TEST(VantorExtraMessages, FormationStateSkipsTheUnusedNumbers) {
    // state_sequence 5 (field 19) with fields 17, 18, 20 and 21 in between.
    const Bytes bytes = {0x88, 0x01, 0x01, 0x90, 0x01, 0x02, 0x98, 0x01, 0x05,
                         0xA0, 0x01, 0x03, 0xA8, 0x01, 0x04};
    // The tags take two bytes each: 17 * 8 = 136 is 0x88 0x01, and 19 * 8 = 152 is 0x98 0x01,
    // followed by the value 5.
    vantor::FormationState state;
    ASSERT_FALSE(decode(bytes, &state));
    EXPECT_EQ(state.state_sequence(), 5u);
    // The four other numbers are not kept, so encoding again yields field 19 alone.
    EXPECT_EQ(encode(state), (Bytes{0x98, 0x01, 0x05}));
}

TEST(VantorExtraMessages, RelocalizationSnapshotKeepsNaN) {
    vantor::RelocalizationStateSnapshot snapshot;
    snapshot.set_confidence(std::numeric_limits<double>::quiet_NaN());
    vantor::RelocalizationStateSnapshot back;
    ASSERT_FALSE(decode(encode(snapshot), &back));
    // NaN is not equal to itself, so an equality check would fail here even when the value came
    // through intact.
    EXPECT_TRUE(std::isnan(back.confidence()));
}

// The printed names follow two patterns: the category and the phase lose their enum's prefix, as
// in "Basic" and "DynamicStopped", while the others keep the full name. The comma in the searched
// text marks the end of the name, so a longer name cannot match.
TEST(VantorExtraMessages, EnumsPrintTheirVariantNames) {
    vantor::FeatureDescriptor feature;
    feature.set_category(vantor::FEATURE_CATEGORY_BASIC);
    feature.set_health_state(vantor::FEATURE_HEALTH_RUNNING_UNHEALTHY);
    feature.set_lifecycle_mode(vantor::TEAM_DEMO_MANAGED_TAKEOFF_THEN_GOAL);
    const std::string text = diagnostic_text(feature);
    EXPECT_NE(text.find("category: Basic,"), std::string::npos) << text;
    EXPECT_NE(text.find("health_state: FeatureHealthRunningUnhealthy,"), std::string::npos);
    EXPECT_NE(text.find("lifecycle_mode: TeamDemoManagedTakeoffThenGoal,"), std::string::npos);

    vantor::FormationState state;
    state.set_phase(vantor::FORMATION_PHASE_DYNAMIC_STOPPED);
    state.set_formation_type(vantor::FORMATION_DYNAMIC_LEMNISCATE);
    const std::string state_text = diagnostic_text(state);
    EXPECT_NE(state_text.find("phase: DynamicStopped,"), std::string::npos) << state_text;
    EXPECT_NE(state_text.find("formation_type: FormationDynamicLemniscate,"), std::string::npos);

    vantor::FormationLeaderTargetRequest target;
    target.set_target_mode(vantor::FORMATION_LEADER_TARGET_ODOM_TOPIC);
    EXPECT_NE(diagnostic_text(target).find("target_mode: FormationLeaderTargetOdomTopic,"),
              std::string::npos);
}

// The declared messages that no exchange carries still reset and print.
TEST(VantorExtraMessages, DeclaredMessagesResetAndPrint) {
    // Fills scalar, text and map fields, so that Clear() has something of each kind to undo.
    vantor::RuntimeDiagnostic diagnostic;
    diagnostic.set_source_stamp_ns(9);
    diagnostic.set_level(2);
    diagnostic.set_component("gnss");
    (*diagnostic.mutable_values())["fix"] = "none";
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins this way. The field order in the text is thereby pinned too.
    EXPECT_EQ(diagnostic_text(diagnostic).rfind("RuntimeDiagnostic { source_stamp_ns: 9", 0), 0u);
    EXPECT_NE(diagnostic_text(diagnostic).find("\"fix\""), std::string::npos)
        << diagnostic_text(diagnostic);
    diagnostic.Clear();
    // A cleared message must print exactly like a new one, which covers fields that have no check
    // of their own here.
    EXPECT_EQ(diagnostic_text(diagnostic), diagnostic_text(vantor::RuntimeDiagnostic{}));
    EXPECT_TRUE(diagnostic.values().empty());
    EXPECT_TRUE(encode(diagnostic).empty());

    vantor::VehicleEvent event;
    event.set_kind("arm");
    (*event.mutable_attributes())["by"] = "rc";
    // Has to empty the map as well as the plain text field, and both are checked.
    event.Clear();
    EXPECT_TRUE(event.attributes().empty());
    EXPECT_TRUE(event.kind().empty());

    vantor::FormationPreviewResponse preview;
    preview.add_slots()->set_agent_id(3);
    preview.add_shape_points()->set_x(1.0);
    // success was never set, yet it is printed as false, so default values appear in the text
    // although they are left out of the encoding.
    EXPECT_EQ(diagnostic_text(preview).rfind("FormationPreviewResponse { success: false", 0), 0u);
    preview.Clear();
    EXPECT_TRUE(preview.slots().empty());

    vantor::SwarmTeamGoalResponse swarm;
    swarm.add_team_ids("t");
    swarm.Clear();
    EXPECT_TRUE(swarm.team_ids().empty());
    EXPECT_EQ(diagnostic_text(vantor::FormationShape{}).rfind("FormationShape { ", 0), 0u);
    // The whole text for a message at its defaults: the fields in order, the empty string in
    // quotes, and no comma after the last one.
    EXPECT_EQ(diagnostic_text(vantor::SetTeamPriorityEnableResponse{}),
              "SetTeamPriorityEnableResponse { success: false, message: \"\", enabled: false }");
}

}  // namespace
}  // namespace tessnet::profiles
