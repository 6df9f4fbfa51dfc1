#pragma once

// The latest host-system measurement of an endpoint: processor and memory load and the
// components running on its computer. Only written.

#include <cstdint>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::model {

struct TessnetHostSystemSnapshot {
    std::uint32_t source_id = 0;  // endpoints report a single host
    std::uint64_t source_stamp_ms = 0;
    std::uint64_t received_at_ms = 0;
    float cpu_percent = 0;
    float memory_percent = 0;
    std::uint32_t sample_period_ms = 0;
    std::string component_kind;
    std::vector<std::string> active_components;

    bool operator==(const TessnetHostSystemSnapshot&) const = default;
};

// The record of a sample the host-system codec accepted, projected at `now_ms`.
TessnetHostSystemSnapshot host_system_snapshot(const protocol::HostSystemSample& sample, std::uint64_t now_ms);

constexpr auto describe(vantor::record::type_tag<TessnetHostSystemSnapshot>) {
    using R = TessnetHostSystemSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetHostSystemSnapshot", field("sourceId", &R::source_id), field("sourceStampMs", &R::source_stamp_ms),
        field("receivedAtMs", &R::received_at_ms), field("cpuPercent", &R::cpu_percent),
        field("memoryPercent", &R::memory_percent), field("samplePeriodMs", &R::sample_period_ms),
        field("componentKind", &R::component_kind), field("activeComponents", &R::active_components));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetHostSystemSnapshot);
