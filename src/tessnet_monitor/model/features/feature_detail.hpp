#pragma once

// One optional software feature of an endpoint, as its feature service describes it, with
// the monitor's last result for it. Only written.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "record/record.hpp"

namespace com::kestrane::vantor::v2 {
class FeatureDescriptor;
class FeatureListResponse;
}

namespace tessnet_monitor::model {

struct TessnetFeatureDetail {
    std::string name;  // the key in the connection's feature table
    std::string title;
    std::string group;
    std::string group_name;
    std::string description;
    std::string category;
    bool auto_start = false;
    bool check_health = false;
    std::string health_state;
    std::string health_message;
    std::string start_preview_command;
    std::string demo_id;
    std::string lifecycle_mode;
    std::string target_scope;  // as sent; "entity" marks a feature run per vehicle
    std::string last_message;  // of the last feature reply that concerned this feature
    std::uint64_t updated_at_ms = 0;

    bool operator==(const TessnetFeatureDetail&) const = default;
};

using FeatureTable = std::map<std::string, TessnetFeatureDetail>;

// The descriptor's enumerations, by number so that values a newer endpoint sends map to the
// fallback text. Category and lifecycle name 1 to 3 (0 is unknown); health names 0 to 2.
std::string_view feature_category_text(int category);
std::string_view feature_health_state_text(int health_state);
std::string_view feature_lifecycle_mode_text(int lifecycle_mode);

TessnetFeatureDetail feature_detail(const com::kestrane::vantor::v2::FeatureDescriptor& descriptor,
                                    std::string last_message, std::uint64_t now_ms);

// A listed feature keeps what a list reply leaves empty (description, health message,
// preview command) from the earlier record of its name, and always its last message.
TessnetFeatureDetail merge_feature_summary(TessnetFeatureDetail fresh, const TessnetFeatureDetail& previous);

// The table a successful list reply leaves: one merged record per listed feature (a later
// descriptor of a repeated name wins); features no longer listed are gone.
FeatureTable feature_table_from_list(const com::kestrane::vantor::v2::FeatureListResponse& reply,
                                     const FeatureTable& previous, std::uint64_t now_ms);

// A start or stop reply: notes its message on the feature of that name. False, and nothing
// changed, when the table has no such feature.
bool apply_feature_operation(FeatureTable& table, std::string_view name, std::string_view message,
                             std::uint64_t now_ms);

constexpr auto describe(vantor::record::type_tag<TessnetFeatureDetail>) {
    using R = TessnetFeatureDetail;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFeatureDetail", field("name", &R::name), field("title", &R::title), field("group", &R::group),
        field("groupName", &R::group_name), field("description", &R::description),
        field("category", &R::category), field("autoStart", &R::auto_start),
        field("checkHealth", &R::check_health), field("healthState", &R::health_state),
        field("healthMessage", &R::health_message), field("startPreviewCommand", &R::start_preview_command),
        field("demoId", &R::demo_id), field("lifecycleMode", &R::lifecycle_mode),
        field("targetScope", &R::target_scope), field("lastMessage", &R::last_message),
        field("updatedAtMs", &R::updated_at_ms));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetFeatureDetail);
VANTOR_RECORD_EXTERN_WRITERS(std::vector<tessnet_monitor::model::TessnetFeatureDetail>);
