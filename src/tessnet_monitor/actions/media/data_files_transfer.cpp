/*
 * Keeps the record of data-file transfers in the monitor state and works out where their files go
 * on disk. A transfer starts in begin_transfer, which registers a cancel flag and a "downloading"
 * entry under one lock; progress calls then update that entry. verify_download compares the result
 * with the declared size and digest, remember_ready stores the finished entry, and finish_transfer
 * removes the flag and, on an error, stores a failed entry. The flag's presence in the map is what
 * blocks a second transfer of the same file, so a transfer that does not reach finish_transfer
 * keeps its file blocked.
 */
#include "tessnet_monitor/actions/media/data_files_transfer.hpp"

#include <memory>

#include "tessnet_monitor/model/types/data_files/data_file_lifecycle.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::actions::media_data_files::transfer {

namespace {

using model::ReplyError;
using model::TessnetMonitorInner;

// Works on bytes with fixed ASCII ranges, so the result does not change with the locale.
bool kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The bytes one character takes, read from its lead byte; a stray byte counts alone.
std::size_t character_bytes(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Lead bytes from 0xF5 up also arrive here and count as one byte, because UTF-8 has no such
    // leads.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they count alone, as do the continuation
    // bytes 0x80 to 0xBF.
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::filesystem::path cache_root() { return media_bulk::station_cache_folder("data-files"); }

std::string sanitize(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (kept(c)) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // For "é", bytes C3 A9, the length is 2 and one "_" is written. A lone C3 at the end of
        // the name is not valid UTF-8, so the length falls back to 1 and the index does not run
        // past the end.
        std::size_t length = character_bytes(c);
        // A cut-short sequence is one "_" per byte it actually has.
        if (length > 1 && !vantor::text::is_valid_utf8(std::string_view(name).substr(i, length))) length = 1;
        out.push_back('_');
        i += length;
    }
    return out;
}

// The digest of the file id keeps apart two files whose names become equal once sanitised, such as
// "a b" and "a?b".
std::filesystem::path final_path(const std::filesystem::path& folder, const std::string& file_id,
                                 const std::string& name) {
    return folder / (cache_key(file_id) + "-" + sanitize(name));
}


model::ReplyOr<CancelFlag> begin_transfer(model::MonitorState& state, const std::string& vehicle_key,
                                          const TessnetDataFileEntry& entry, const std::filesystem::path& part) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<CancelFlag> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle"};
        model::CameraContext& camera = vehicle->second.camera;
        // The check and the insertion below share one lock, so two downloads of the same file
        // cannot both pass.
        if (camera.data_file_cancel_flags.contains(entry.file_id)) {
            return ReplyError{"data file transfer is already active"};
        }
        // The map and the caller share ownership, so the flag stays valid for a running transfer
        // even after the map entry is erased.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        camera.data_file_cancel_flags.insert_or_assign(entry.file_id, flag);
        TessnetDataFileEntry downloading = entry;
        model::types::media::start_download(downloading, vantor::text::decode_utf8_lossy(part.native()));
        camera.data_files.insert_or_assign(entry.file_id, std::move(downloading));
        return flag;
    });
}

// Progress for a vehicle or entry that is gone is dropped silently; this does not create an entry.
void mark_download_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& file_id,
                            std::uint64_t downloaded_bytes) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        const auto entry = vehicle->second.camera.data_files.find(file_id);
        if (entry == vehicle->second.camera.data_files.end()) return;
        entry->second.cache_state = model::types::media::TessnetDataFileCacheState::downloading;
        entry->second.downloaded_bytes = downloaded_bytes;
        entry->second.error.reset();
    });
}

void finish_transfer(model::MonitorState& state, const std::string& vehicle_key, const TessnetDataFileEntry& entry,
                     const std::optional<std::string>& error) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        model::CameraContext& camera = vehicle->second.camera;
        // The flag goes before the error is looked at, so success and failure both free the file
        // for another transfer. On success the stored entry is left as it is.
        camera.data_file_cancel_flags.erase(entry.file_id);
        if (!error) return;
        TessnetDataFileEntry failed = entry;
        model::types::media::fail_transfer(failed, *error);
        camera.data_files.insert_or_assign(entry.file_id, std::move(failed));
    });
}

model::ReplyOr<model::Acknowledged> remember_ready(model::MonitorState& state, const std::string& vehicle_key,
                                                   const std::string& file_id, const TessnetDataFileEntry& entry) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<model::Acknowledged> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        // Here a missing vehicle is an error, unlike in the progress update, because the caller
        // would otherwise report a file as ready that no entry records.
        if (vehicle == inner.vehicles.end()) return ReplyError{"vehicle disappeared while caching data file"};
        vehicle->second.camera.data_files.insert_or_assign(file_id, entry);
        return model::Acknowledged{};
    });
}

model::ReplyOr<model::Acknowledged> verify_download(std::uint64_t bytes_written, const TessnetDataFileEntry& entry,
                                                    const std::string& sha256_hex) {
    if (bytes_written != entry.size_bytes || sha256_hex != entry.sha256_hex) {
        return ReplyError{"downloaded data file digest mismatch"};
    }
    return model::Acknowledged{};
}

}  // namespace tessnet_monitor::actions::media_data_files::transfer
