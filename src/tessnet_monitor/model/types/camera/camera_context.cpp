/*
 * Assembles one camera snapshot for the console from the parts kept for a vehicle and the live
 * sessions passed in. It copies the parts and leaves them unchanged.
 */
#include "tessnet_monitor/model/types/camera/camera_context.hpp"

#include <algorithm>
#include <utility>

#include "tessnet_monitor/model/freshness.hpp"

namespace tessnet_monitor::model::types::media {

TessnetCameraContextSnapshot camera_context_snapshot(
    const CameraContextParts& parts, std::vector<TessnetLiveSessionDiagnostics> live_sessions,
    bool local_live_available, std::uint64_t now_ms) {
    TessnetCameraContextSnapshot out;
    // Without a catalog, the three catalog fields keep their defaults.
    if (parts.catalog) {
        out.catalog = *parts.catalog;
        // Both values come from one reading at the same `now_ms`, so they cannot disagree.
        const Freshness freshness = freshness_at(parts.catalog->received_at_ms, now_ms);
        out.catalog_fresh = freshness.fresh;
        out.catalog_age_ms = freshness.age_ms;
    }
    out.local_live_available = local_live_available;
    // Gives an order independent of how the sessions arrived; equal ids keep their incoming order.
    // The vector is the function's own, so it can be sorted and then moved.
    std::stable_sort(live_sessions.begin(), live_sessions.end(), [](const auto& a, const auto& b) {
        return a.live_session_id < b.live_session_id;
    });
    out.live_sessions = std::move(live_sessions);
    out.assets.reserve(parts.assets.size());
    for (const auto& [id, asset] : parts.assets) out.assets.push_back(asset);
    // A listed entry stays out until a transfer gives it a local side.
    for (const auto& [id, entry] : parts.data_files) {
        if (entry.cache_state != TessnetDataFileCacheState::remote) out.data_files.push_back(entry);
    }
    out.operation = parts.operation;
    out.operation_error = parts.operation_error;
    return out;
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetCameraContextSnapshot);
