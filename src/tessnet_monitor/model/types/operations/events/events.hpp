#pragma once

// What the monitor reports of the operator's vehicle operations: its own log, its event
// list, the last state of each vehicle action, and the acknowledgement that a command was
// sent. All only written.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations::events {

// One entry of the monitor's log (the snapshot writes the newest 300 under "logs").
struct TessnetMonitorLogEntry {
    std::uint64_t id = 0;
    std::string level;   // "info", "warn", "warning", "error"
    std::string source;  // "discovery", "localization", "direct-control", ...
    std::string message;
    std::uint64_t timestamp_ms = 0;

    bool operator==(const TessnetMonitorLogEntry&) const = default;
};

// One entry of the monitor's event list (the newest 200 under "events"). The only record
// that leaves absent optional keys out instead of writing null.
struct TessnetMonitorEventEntry {
    std::uint64_t id = 0;
    std::string event_type;
    std::string summary;
    std::uint64_t timestamp_ms = 0;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> command_phase;
    std::optional<std::uint16_t> result_code;
    std::optional<std::uint8_t> progress_percent;
    std::optional<std::string> detail;

    bool operator==(const TessnetMonitorEventEntry&) const = default;
};

// The last known state of one vehicle action, kept per correlation id.
struct TessnetActionStateSnapshot {
    std::uint64_t correlation_id = 0;
    std::string command_kind;  // "action" when the monitor does not know it
    std::string phase;         // "received" ... "expired", or "unknown"
    std::uint16_t result_code = 0;
    std::uint8_t progress_percent = 0;
    std::string detail;
    std::uint64_t updated_at_ms = 0;

    bool operator==(const TessnetActionStateSnapshot&) const = default;
};

// The answer of every operation that hands a command to a vehicle.
struct TessnetMonitorCommandAck {
    std::string connection_id;
    std::string vehicle_key;
    std::uint64_t session_id = 0;  // a number here, a text in the team results
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
    std::uint64_t root_action_id = 0;

    bool operator==(const TessnetMonitorCommandAck&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetMonitorLogEntry>) {
    using R = TessnetMonitorLogEntry;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMonitorLogEntry",
                                     field("id", &R::id),
                                     field("level", &R::level),
                                     field("source", &R::source),
                                     field("message", &R::message),
                                     field("timestampMs", &R::timestamp_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetMonitorEventEntry>) {
    using R = TessnetMonitorEventEntry;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMonitorEventEntry",
        field("id", &R::id),
        field("eventType", &R::event_type),
        field("summary", &R::summary),
        field("timestampMs", &R::timestamp_ms),
        field("correlationId", &R::correlation_id).omitted_when_none(),
        field("commandPhase", &R::command_phase).omitted_when_none(),
        field("resultCode", &R::result_code).omitted_when_none(),
        field("progressPercent", &R::progress_percent).omitted_when_none(),
        field("detail", &R::detail).omitted_when_none());
}

constexpr auto describe(vantor::record::type_tag<TessnetActionStateSnapshot>) {
    using R = TessnetActionStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetActionStateSnapshot",
                                     field("correlationId", &R::correlation_id),
                                     field("commandKind", &R::command_kind),
                                     field("phase", &R::phase),
                                     field("resultCode", &R::result_code),
                                     field("progressPercent", &R::progress_percent),
                                     field("detail", &R::detail),
                                     field("updatedAtMs", &R::updated_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetMonitorCommandAck>) {
    using R = TessnetMonitorCommandAck;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMonitorCommandAck",
                                     field("connectionId", &R::connection_id),
                                     field("vehicleKey", &R::vehicle_key),
                                     field("sessionId", &R::session_id),
                                     field("messageId", &R::message_id),
                                     field("correlationId", &R::correlation_id),
                                     field("rootActionId", &R::root_action_id));
}

}  // namespace tessnet_monitor::model::types::operations::events

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorLogEntry);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorEventEntry);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::events::TessnetActionStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorCommandAck);
