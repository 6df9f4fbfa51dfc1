/*
 * Converts a decoded host sample into the record that is written out, cutting its nanosecond stamp
 * down to whole milliseconds.
 */
#include "tessnet_monitor/model/features/host_system.hpp"

namespace tessnet_monitor::model {

TessnetHostSystemSnapshot host_system_snapshot(const protocol::HostSystemSample& sample, std::uint64_t now_ms) {
    constexpr std::uint64_t ns_per_ms = 1'000'000;
    // Values are matched to members by position, so this order must follow the struct; the leading
    // 0 is source_id.
    return {0,
            sample.source_stamp_ns / ns_per_ms,
            now_ms,
            sample.cpu_percent,
            sample.memory_percent,
            sample.sample_period_ms,
            sample.component_kind,
            sample.active_components};
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetHostSystemSnapshot);
