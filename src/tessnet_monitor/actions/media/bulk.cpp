/*
 * Tracks the local copies of media assets: where their files go, and the record and cancel flag
 * that each transfer has in its vehicle's camera context. begin_download opens a transfer,
 * update_progress follows it, and finish_download ends it, with remember_cached_asset called
 * afterwards on success. A flag's presence in asset_cancel_flags is what marks a transfer as
 * active; its value only says whether cancelling was asked for. The vehicle is looked up anew in
 * each state operation, because it may vanish between two of them.
 */
#include "tessnet_monitor/actions/media/bulk.hpp"

#include <memory>

#include "platform/known_folders.hpp"
#include "platform/sha256.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::actions::media_bulk {

namespace {

using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetMediaCacheState;

}  // namespace

std::filesystem::path station_cache_folder(std::string_view name) {
    auto base = vantor::platform::user_data_home();
    if (!base) {
        std::error_code ignored;
        // This overload reports a failure as an empty path instead of throwing.
        base = std::filesystem::temp_directory_path(ignored);
    }
    return *base / "com.kestrane.vantorgcs" / name;
}

std::filesystem::path cache_root() { return station_cache_folder("media"); }

std::string cache_key(const std::string& text) { return vantor::platform::sha256_hex(text); }

std::filesystem::path vehicle_folder(const std::filesystem::path& root, const std::string& vehicle_key) {
    return root / cache_key(vehicle_key);
}

std::filesystem::path final_path(const std::filesystem::path& folder, const TessnetMediaAssetSnapshot& asset) {
    // The stem depends on the asset id alone, so a repeated download of an asset with the same
    // type lands on the same file.
    return folder / (cache_key(asset.asset_id) + (asset.mime_type == "video/mp4" ? ".mp4" : ".png"));
}

std::filesystem::path part_path(const std::filesystem::path& final_path) {
    // Appended to the whole name, not put in place of the extension: "<digest>.mp4" becomes
    // "<digest>.mp4.part". Both names share a folder, so the final move stays within one
    // directory.
    return std::filesystem::path(final_path.string() + ".part");
}

model::ReplyOr<CancelFlag> begin_download(model::MonitorState& state, const std::string& vehicle_key,
                                          const TessnetMediaAssetSnapshot& asset) {
    // The check for an existing flag and the insertion of the new one happen in one locked step;
    // split in two, both of two simultaneous requests could pass the check.
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<CancelFlag> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle"};
        model::CameraContext& camera = vehicle->second.camera;
        if (camera.asset_cancel_flags.contains(asset.asset_id)) {
            return ReplyError{"media asset transfer is already active"};
        }
        // Shared between the map and the running copy, so the copy can still read it after
        // finish_download has erased the map's entry.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        camera.asset_cancel_flags.insert_or_assign(asset.asset_id, flag);
        TessnetMediaAssetSnapshot downloading = asset;
        downloading.cache_state = TessnetMediaCacheState::downloading;
        downloading.downloaded_bytes = 0;
        camera.assets.insert_or_assign(asset.asset_id, std::move(downloading));
        return flag;
    });
}

void update_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& asset_id,
                     std::uint64_t downloaded_bytes) {
    // The count is the running total, not an increment: after two chunks of 262144 bytes the
    // caller passes 524288. A vehicle or asset that is no longer recorded is skipped, not created
    // again.
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        const auto asset = vehicle->second.camera.assets.find(asset_id);
        if (asset == vehicle->second.camera.assets.end()) return;
        asset->second.cache_state = TessnetMediaCacheState::downloading;
        asset->second.downloaded_bytes = downloaded_bytes;
        asset->second.error.reset();
    });
}

void finish_download(model::MonitorState& state, const std::string& vehicle_key, const TessnetMediaAssetSnapshot& asset,
                     const std::optional<std::string>& error, bool opened) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        model::CameraContext& camera = vehicle->second.camera;
        // Erased before the error is looked at, so success and failure both free the asset for a
        // new transfer. On success the record still reads "downloading" until
        // remember_cached_asset replaces it.
        camera.asset_cancel_flags.erase(asset.asset_id);
        if (!error) return;
        if (!opened) {
            // Puts back the listed snapshot that begin_download had overwritten with
            // "downloading".
            camera.assets.insert_or_assign(asset.asset_id, asset);
            return;
        }
        // Starts from the caller's snapshot, so the byte count returns to the listed value and
        // does not keep the progress reached.
        TessnetMediaAssetSnapshot failed = asset;
        failed.cache_state = TessnetMediaCacheState::failed;
        failed.error = *error;
        camera.assets.insert_or_assign(asset.asset_id, std::move(failed));
    });
}

model::ReplyOr<TessnetMediaAssetSnapshot> remember_cached_asset(model::MonitorState& state,
                                                                const std::string& vehicle_key,
                                                                TessnetMediaAssetSnapshot asset,
                                                                const std::filesystem::path& final_path) {
    // Works on the by-value parameter before taking the lock. Setting the downloaded bytes to the
    // full size relies on the caller having verified the file first.
    asset.cache_state = TessnetMediaCacheState::ready;
    asset.downloaded_bytes = asset.size_bytes;
    asset.local_path = vantor::text::decode_utf8_lossy(final_path.native());
    asset.error.reset();
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<TessnetMediaAssetSnapshot> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"vehicle disappeared while caching media"};
        vehicle->second.camera.assets.insert_or_assign(asset.asset_id, asset);
        return asset;
    });
}

model::ReplyOr<model::Acknowledged> cancel_download(model::MonitorState& state, const std::string& vehicle_key,
                                                    const std::string& asset_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<model::Acknowledged> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle != inner.vehicles.end()) {
            const auto flag = vehicle->second.camera.asset_cancel_flags.find(asset_id);
            if (flag != vehicle->second.camera.asset_cancel_flags.end()) {
                // Only a signal: the copy loop reads it before each chunk request, so a chunk
                // already asked for is still received and written. If that chunk was the last one,
                // the transfer completes in spite of the flag. The entry stays in the map until
                // finish_download.
                flag->second->store(true);
                return model::Acknowledged{};
            }
        }
        // Reached both for an unknown vehicle and for an asset without a running transfer, so
        // callers cannot tell the two apart.
        return ReplyError{"media asset has no active transfer"};
    });
}

}  // namespace tessnet_monitor::actions::media_bulk
