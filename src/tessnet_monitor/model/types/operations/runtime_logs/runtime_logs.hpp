#pragma once

// The runtime-log records: the read request of one runtime's log, and what the connection
// snapshot lists of the endpoint's runtimes and of the text read from them.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations::runtime_logs {

// Input of a runtime-log read. The callers refuse max_bytes 0; the reader does not.
struct TessnetRuntimeLogReadRequest {
    std::string connection_id;
    std::string runtime_id;
    std::uint64_t cursor = 0;
    std::uint32_t max_bytes = 0;

    bool operator==(const TessnetRuntimeLogReadRequest&) const = default;
};

// One runtime as the endpoint lists it. Only written.
struct TessnetRuntimeLogSummary {
    std::string runtime_id;
    std::string feature_name;
    std::string title;
    std::string state;
    std::uint64_t started_at_ns = 0;  // a JSON number, unlike most nanosecond stamps
    std::uint64_t finished_at_ns = 0;
    std::optional<std::int32_t> exit_code;
    std::string message;

    bool operator==(const TessnetRuntimeLogSummary&) const = default;
};

// Text read from one runtime's log, with the cursor the next read continues from. Only
// written.
struct TessnetRuntimeLogContent {
    std::string runtime_id;
    std::string content;
    std::uint64_t next_cursor = 0;
    bool truncated = false;
    bool eof = false;
    std::uint64_t updated_at_ms = 0;

    bool operator==(const TessnetRuntimeLogContent&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetRuntimeLogReadRequest>) {
    using R = TessnetRuntimeLogReadRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetRuntimeLogReadRequest",
                                     field("connectionId", &R::connection_id),
                                     field("runtimeId", &R::runtime_id),
                                     field("cursor", &R::cursor),
                                     field("maxBytes", &R::max_bytes));
}

constexpr auto describe(vantor::record::type_tag<TessnetRuntimeLogSummary>) {
    using R = TessnetRuntimeLogSummary;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetRuntimeLogSummary",
                                     field("runtimeId", &R::runtime_id),
                                     field("featureName", &R::feature_name),
                                     field("title", &R::title),
                                     field("state", &R::state),
                                     field("startedAtNs", &R::started_at_ns),
                                     field("finishedAtNs", &R::finished_at_ns),
                                     field("exitCode", &R::exit_code),
                                     field("message", &R::message));
}

constexpr auto describe(vantor::record::type_tag<TessnetRuntimeLogContent>) {
    using R = TessnetRuntimeLogContent;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetRuntimeLogContent",
                                     field("runtimeId", &R::runtime_id),
                                     field("content", &R::content),
                                     field("nextCursor", &R::next_cursor),
                                     field("truncated", &R::truncated),
                                     field("eof", &R::eof),
                                     field("updatedAtMs", &R::updated_at_ms));
}

}  // namespace tessnet_monitor::model::types::operations::runtime_logs

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogSummary);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogContent);
