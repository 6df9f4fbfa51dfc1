/*
 * Checks the feature records from conversion to table upkeep. The first tests compare the written
 * JSON of a full and an empty descriptor and run the enumeration texts over named and unnamed
 * numbers. The table tests then merge a list reply into earlier records and apply a start or stop
 * message. They share mapping_descriptor as the fully filled example.
 */
#include "tessnet_monitor/model/features/feature_detail.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model {
namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using ::vantor::record::testing::expect_written;

// Sets each field to something other than its default, so that a field feature_detail fails to
// copy shows up as a difference in the written text.
vantor_v2::FeatureDescriptor mapping_descriptor() {
    vantor_v2::FeatureDescriptor descriptor;
    descriptor.set_name("mapping");
    descriptor.set_display_name("建图");
    descriptor.set_group_name("perception");
    descriptor.set_group_display_name("Perception");
    descriptor.set_description("Builds a point-cloud map");
    descriptor.set_category(vantor_v2::FEATURE_CATEGORY_CORE);
    descriptor.set_check_health(true);
    descriptor.set_health_state(vantor_v2::FEATURE_HEALTH_RUNNING_UNHEALTHY);
    descriptor.set_health_message("lidar stalled");
    descriptor.set_auto_start(true);
    descriptor.set_start_preview_command("ros2 launch mapping.launch.py");
    descriptor.set_demo_id("demo-1");
    descriptor.set_lifecycle_mode(vantor_v2::TEAM_DEMO_REQUIRES_AIRBORNE);
    descriptor.set_target_scope("entity");
    return descriptor;
}

TEST(FeatureDetail, WritesTheDescriptorInKeyOrder) {
    expect_written(feature_detail(mapping_descriptor(), "started", 1700000000500u),
                   R"({"name":"mapping","title":"建图","group":"perception","groupName":"Perception",)"
                   R"("description":"Builds a point-cloud map","category":"core","autoStart":true,)"
                   R"("checkHealth":true,"healthState":"running_unhealthy","healthMessage":"lidar stalled",)"
                   R"("startPreviewCommand":"ros2 launch mapping.launch.py","demoId":"demo-1",)"
                   R"("lifecycleMode":"requiresAirborne","targetScope":"entity","lastMessage":"started",)"
                   R"("updatedAtMs":1700000000500})");
    // An empty descriptor has number 0 in all three enumerations, which gives "unknown" for the
    // category and "unspecified" for the lifecycle but "stopped" for the health state.
    expect_written(feature_detail(vantor_v2::FeatureDescriptor{}, "", 0),
                   R"({"name":"","title":"","group":"","groupName":"","description":"","category":"unknown",)"
                   R"("autoStart":false,"checkHealth":false,"healthState":"stopped","healthMessage":"",)"
                   R"("startPreviewCommand":"","demoId":"","lifecycleMode":"unspecified","targetScope":"",)"
                   R"("lastMessage":"","updatedAtMs":0})");
}

TEST(FeatureDetail, EnumerationTexts) {
    // Each row feeds one number to all three functions. Number 3 shows that their ranges differ:
    // it is named for category and lifecycle, but already past the end for health.
    const struct {
        int number;
        const char* category;
        const char* health;
        const char* lifecycle;
    } rows[] = {
        {0, "unknown", "stopped", "unspecified"},
        {1, "core", "running", "managedTakeoffLand"},
        {2, "example", "running_unhealthy", "requiresAirborne"},
        {3, "basic", "unavailable", "managedTakeoffThenGoal"},
        {4, "unknown", "unavailable", "unspecified"},
        {-1, "unknown", "unavailable", "unspecified"},
        {2147483647, "unknown", "unavailable", "unspecified"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(feature_category_text(row.number), row.category) << row.number;
        EXPECT_EQ(feature_health_state_text(row.number), row.health) << row.number;
        EXPECT_EQ(feature_lifecycle_mode_text(row.number), row.lifecycle) << row.number;
    }
    // Numbers the generated enums do not name still arrive in a decoded descriptor.
    vantor_v2::FeatureDescriptor descriptor;
    // The casts stand in for numbers without an enumerator: 4 is the first one past the named
    // categories, and 7 lies well past the named health states.
    descriptor.set_category(static_cast<vantor_v2::FeatureCategory>(4));
    descriptor.set_health_state(static_cast<vantor_v2::FeatureHealthState>(7));
    const auto detail = feature_detail(descriptor, "", 0);
    EXPECT_EQ(detail.category, "unknown");
    EXPECT_EQ(detail.health_state, "unavailable");
}

TEST(FeatureTable, ListReplyMergesWithTheEarlierRecords) {
    FeatureTable previous;
    previous["mapping"] = feature_detail(mapping_descriptor(), "started", 100);
    previous["gone"] = feature_detail(vantor_v2::FeatureDescriptor{}, "old", 100);
    // The descriptor was empty, so the name is set by hand to agree with the key.
    previous["gone"].name = "gone";

    vantor_v2::FeatureListResponse reply;
    // A sparse second listing of a known feature: description and health message are empty and
    // must come from the earlier record, while the title and the preview command are new and must
    // replace it.
    auto* repeated = reply.add_features();
    repeated->set_name("mapping");
    repeated->set_display_name("Mapping");
    repeated->set_health_message("");
    repeated->set_description("");
    repeated->set_start_preview_command("new preview");
    auto* fresh = reply.add_features();
    fresh->set_name("relocalization");
    fresh->set_description("first");
    // Adding an element leaves the fresh pointer valid, since a repeated message field holds its
    // elements by pointer. The copy gives the reply two descriptors with the same name.
    reply.add_features()->CopyFrom(*fresh);
    // Index 2 is the copy just added, so the two relocalization entries now differ only in their
    // description.
    reply.mutable_features(2)->set_description("second");

    const FeatureTable table = feature_table_from_list(reply, previous, 200);
    // Three descriptors leave two records: the repeated name counts once, and "gone" is dropped
    // because the reply does not list it.
    ASSERT_EQ(table.size(), 2u);
    const auto& mapping = table.at("mapping");
    EXPECT_EQ(mapping.title, "Mapping");
    EXPECT_EQ(mapping.description, "Builds a point-cloud map");
    EXPECT_EQ(mapping.health_message, "lidar stalled");
    EXPECT_EQ(mapping.start_preview_command, "new preview");
    EXPECT_EQ(mapping.last_message, "started");
    EXPECT_EQ(mapping.category, "unknown");  // what the endpoint sends now, not the earlier
    EXPECT_EQ(mapping.updated_at_ms, 200u);
    EXPECT_EQ(table.at("relocalization").description, "second");
    // No earlier record exists under this name, so there is no message to carry over.
    EXPECT_EQ(table.at("relocalization").last_message, "");
}

TEST(FeatureTable, StartOrStopReplyNotesItsMessage) {
    FeatureTable table;
    table["mapping"] = feature_detail(mapping_descriptor(), "", 100);
    // A full copy taken beforehand lets the whole table be compared after the refused operation,
    // not just its size.
    const FeatureTable before = table;
    EXPECT_FALSE(apply_feature_operation(table, "unknown", "stopped", 300));
    EXPECT_EQ(table, before);

    EXPECT_TRUE(apply_feature_operation(table, "mapping", "stopped", 300));
    // The expected record starts from the earlier one and changes two fields, so a change to any
    // other field would fail the comparison.
    TessnetFeatureDetail expected = before.at("mapping");
    expected.last_message = "stopped";
    expected.updated_at_ms = 300;
    EXPECT_EQ(table.at("mapping"), expected);
}

}  // namespace
}  // namespace tessnet_monitor::model
