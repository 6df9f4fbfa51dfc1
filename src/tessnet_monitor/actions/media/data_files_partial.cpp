/*
 * Answers a partial read from a copy of the file's entry, so a listing or a transfer can change
 * the entry while the disk is being read.
 */
#include "tessnet_monitor/actions/media/data_files_partial.hpp"

#include <optional>

#include "tessnet_monitor/actions/media/data_files_transfer.hpp"

namespace tessnet_monitor::actions::media_data_files_partial {

model::ReplyOr<TessnetDataFilePartialSnapshot> read_partial(model::MonitorState& state,
                                                            const TessnetDataFilePartialRequest& request) {
    using model::types::media::TessnetDataFileEntry;
    const auto entry = model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        std::optional<TessnetDataFileEntry> found;
        const auto vehicle = inner.vehicles.find(request.vehicle_key);
        if (vehicle == inner.vehicles.end()) return found;
        const auto listed = vehicle->second.camera.data_files.find(request.file_id);
        if (listed != vehicle->second.camera.data_files.end()) found = listed->second;
        return found;
    });
    // A missing entry is passed on as null rather than refused here, since it has an answer of its
    // own. The pointer refers to the local copy, which outlives the call.
    auto read = model::types::media::read_partial(request, entry ? &*entry : nullptr,
                                                  media_data_files::transfer::cache_root());
    if (!read) return model::ReplyError{read.error()};
    return std::move(read).value();
}

}  // namespace tessnet_monitor::actions::media_data_files_partial
