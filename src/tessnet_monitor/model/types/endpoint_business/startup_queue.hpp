#pragma once

// The endpoint's start-up queue: the ordered features it starts one after another, the
// operations on it, and the queue as the endpoint answers. The monitor keeps no copy;
// every result carries the queue exactly as reported.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::endpoint_business {

// One feature of the queue; read inside requests, written inside snapshots. The first five
// members are its configuration, which a save sends; the endpoint reports the rest.
struct TessnetStartupQueueItem {
    std::string feature_name;
    bool enabled = false;
    std::string completion_mode;  // "delay" or "health"
    double delay_sec = 0.0;
    double timeout_sec = 0.0;
    std::string display_name;
    std::vector<std::string> depends_on;
    bool health_supported = false;
    bool pinned = false;
    bool is_protected = false;
    bool auto_start_locked = false;
    std::string status;
    std::string message;
    double started_at = 0.0;  // clock and unit are the endpoint's
    double finished_at = 0.0;
    double elapsed_sec = 0.0;

    bool operator==(const TessnetStartupQueueItem&) const = default;
};

// One operation: "get", "save", "start", "retry", "skip" or "stop" (checked by the
// service, not here). Only read.
struct TessnetStartupQueueRequest {
    std::string action;
    // Decimal text as the caller last saw it; parsed by the service, which also takes a
    // leading "+", so it stays text here.
    std::string expected_revision;
    std::string expected_run_id;
    std::vector<TessnetStartupQueueItem> items;  // the whole new queue, for "save" only

    bool operator==(const TessnetStartupQueueRequest&) const = default;
};

// Only written.
struct TessnetStartupQueueSnapshot {
    std::uint32_t schema_version = 0;
    std::uint64_t revision = 0;  // written as decimal text
    std::string run_id;
    std::string state;  // "IDLE", "RUNNING", "PAUSED", ... as reported
    std::int32_t current_index = -1;
    std::string config_warning;
    std::vector<TessnetStartupQueueItem> items;

    bool operator==(const TessnetStartupQueueSnapshot&) const = default;
};

// Only written. A refusal by the endpoint (success false) is still a successful answer.
struct TessnetStartupQueueResult {
    bool success = false;
    std::string message;
    std::optional<TessnetStartupQueueSnapshot> snapshot;  // null when the answer had none

    bool operator==(const TessnetStartupQueueResult&) const = default;
};

// The item as a save sends it: its configuration only, everything the endpoint reports
// cleared, whatever the request held.
TessnetStartupQueueItem configuration_only(const TessnetStartupQueueItem& item);

constexpr auto describe(vantor::record::type_tag<TessnetStartupQueueItem>) {
    using R = TessnetStartupQueueItem;
    using vantor::record::field;
    const auto no_text = [] { return std::string(); };
    return vantor::record::record<R>(
        "TessnetStartupQueueItem", field("featureName", &R::feature_name),
        field("enabled", &R::enabled), field("completionMode", &R::completion_mode),
        field("delaySec", &R::delay_sec), field("timeoutSec", &R::timeout_sec),
        field("displayName", &R::display_name).or_default(no_text),
        field("dependsOn", &R::depends_on).or_default([] { return std::vector<std::string>(); }),
        field("healthSupported", &R::health_supported).or_default(false),
        field("pinned", &R::pinned).or_default(false),
        field("isProtected", &R::is_protected).or_default(false),
        field("autoStartLocked", &R::auto_start_locked).or_default(false),
        field("status", &R::status).or_default(no_text),
        field("message", &R::message).or_default(no_text),
        field("startedAt", &R::started_at).or_default(0.0),
        field("finishedAt", &R::finished_at).or_default(0.0),
        field("elapsedSec", &R::elapsed_sec).or_default(0.0));
}

constexpr auto describe(vantor::record::type_tag<TessnetStartupQueueRequest>) {
    using R = TessnetStartupQueueRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetStartupQueueRequest", field("action", &R::action),
                                     field("expectedRevision", &R::expected_revision),
                                     field("expectedRunId", &R::expected_run_id),
                                     field("items", &R::items).or_default([] {
                                         return std::vector<TessnetStartupQueueItem>();
                                     }));
}

constexpr auto describe(vantor::record::type_tag<TessnetStartupQueueSnapshot>) {
    using R = TessnetStartupQueueSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetStartupQueueSnapshot", field("schemaVersion", &R::schema_version),
        field("revision", &R::revision).written_as_decimal_text(), field("runId", &R::run_id),
        field("state", &R::state), field("currentIndex", &R::current_index),
        field("configWarning", &R::config_warning), field("items", &R::items));
}

constexpr auto describe(vantor::record::type_tag<TessnetStartupQueueResult>) {
    using R = TessnetStartupQueueResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetStartupQueueResult", field("success", &R::success),
                                     field("message", &R::message),
                                     field("snapshot", &R::snapshot));
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueItem);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueItem);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueRequest);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueResult);
