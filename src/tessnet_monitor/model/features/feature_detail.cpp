/*
 * Turns the feature descriptors an endpoint sends into the records kept in a connection's feature
 * table. A list reply builds a whole new table: each descriptor is converted by feature_detail
 * and, if its name was known before, completed by merge_feature_summary from the earlier record. A
 * start or stop reply instead edits one existing record in place. The caller supplies the time in
 * both cases.
 */
#include "tessnet_monitor/model/features/feature_detail.hpp"

#include <utility>

#include "com/kestrane/vantor/v2/features.pb.h"

namespace tessnet_monitor::model {

std::string_view feature_category_text(int category) {
    switch (category) {
        case 1: return "core";
        case 2: return "example";
        case 3: return "basic";
        default: return "unknown";
    }
}

// Zero is a named state here, unlike in the other two mappings, so a descriptor whose health state
// is 0 reads as stopped and not as unavailable.
std::string_view feature_health_state_text(int health_state) {
    switch (health_state) {
        case 0: return "stopped";
        case 1: return "running";
        case 2: return "running_unhealthy";
        default: return "unavailable";
    }
}

std::string_view feature_lifecycle_mode_text(int lifecycle_mode) {
    switch (lifecycle_mode) {
        case 1: return "managedTakeoffLand";
        case 2: return "requiresAirborne";
        case 3: return "managedTakeoffThenGoal";
        default: return "unspecified";
    }
}

TessnetFeatureDetail feature_detail(const com::kestrane::vantor::v2::FeatureDescriptor& descriptor,
                                    std::string last_message, std::uint64_t now_ms) {
    TessnetFeatureDetail detail;
    detail.name = descriptor.name();
    detail.title = descriptor.display_name();
    // The names shift by one here: the record's group holds the descriptor's group_name, while the
    // record's group_name holds the display name.
    detail.group = descriptor.group_name();
    detail.group_name = descriptor.group_display_name();
    detail.description = descriptor.description();
    detail.category = feature_category_text(descriptor.category());
    detail.auto_start = descriptor.auto_start();
    detail.check_health = descriptor.check_health();
    detail.health_state = feature_health_state_text(descriptor.health_state());
    detail.health_message = descriptor.health_message();
    detail.start_preview_command = descriptor.start_preview_command();
    detail.demo_id = descriptor.demo_id();
    detail.lifecycle_mode = feature_lifecycle_mode_text(descriptor.lifecycle_mode());
    detail.target_scope = descriptor.target_scope();
    detail.last_message = std::move(last_message);
    detail.updated_at_ms = now_ms;
    return detail;
}

// An empty string counts as not sent, so an empty description in a list reply cannot clear the
// earlier one. Title, category, flags, health state and update time stay as in the fresh record.
TessnetFeatureDetail merge_feature_summary(TessnetFeatureDetail fresh, const TessnetFeatureDetail& previous) {
    if (fresh.description.empty()) fresh.description = previous.description;
    if (fresh.health_message.empty()) fresh.health_message = previous.health_message;
    if (fresh.start_preview_command.empty()) fresh.start_preview_command = previous.start_preview_command;
    fresh.last_message = previous.last_message;
    return fresh;
}

FeatureTable feature_table_from_list(const com::kestrane::vantor::v2::FeatureListResponse& reply,
                                     const FeatureTable& previous, std::uint64_t now_ms) {
    FeatureTable table;
    for (const auto& descriptor : reply.features()) {
        TessnetFeatureDetail detail = feature_detail(descriptor, {}, now_ms);
        // The lookup goes to the previous table, not the one being built, so a second descriptor
        // of the same name is merged with the old record and takes nothing from the first.
        if (const auto old = previous.find(detail.name); old != previous.end()) {
            detail = merge_feature_summary(std::move(detail), old->second);
        }
        // The key needs its own copy because the record holding the name is moved into the table
        // by the same call.
        std::string name = detail.name;
        // Assigning over an existing entry is what lets the later of two equal names win; a plain
        // insert would keep the first.
        table.insert_or_assign(std::move(name), std::move(detail));
    }
    return table;
}

bool apply_feature_operation(FeatureTable& table, std::string_view name, std::string_view message,
                             std::uint64_t now_ms) {
    const auto found = table.find(std::string(name));
    if (found == table.end()) return false;
    found->second.last_message = message;
    found->second.updated_at_ms = now_ms;
    return true;
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetFeatureDetail);
VANTOR_RECORD_INSTANTIATE_WRITERS(std::vector<tessnet_monitor::model::TessnetFeatureDetail>);
