/*
 * Turns an endpoint's progress report into the snapshot for the console, and instantiates the JSON
 * readers and writers that the header declares extern.
 */
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"

#include <cmath>

namespace tessnet_monitor::model::types::endpoint_business {

std::optional<TessnetRelocalizationSnapshot> relocalization_snapshot(
    const RelocalizationReport& report, std::uint64_t received_at_ms) {
    // JSON has no number for NaN or infinity.
    if (!std::isfinite(report.confidence)) return std::nullopt;
    // The comparison is exact, so "Active" does not count.
    const bool pose_state = report.state == "active" || report.state == "degraded";
    // Filled by position: the order must follow the struct's members, as two swapped counters
    // would still compile.
    return TessnetRelocalizationSnapshot{
        report.state,      report.map_path,         report.point_count,
        report.detail,     report.seed_id_accepted, pose_state && report.pose_valid,
        report.confidence, report.source_stamp_ns,  received_at_ms};
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSeedRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSeedResult);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationActivateMapResult);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSnapshot);
