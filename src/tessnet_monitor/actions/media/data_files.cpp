/*
 * Lists a vehicle's data files and downloads them through a part file. A listing fills the
 * vehicle's `data_files` map, and a download starts from an entry found there, because its size
 * and hash are what the open reply is compared with. The download then runs in a fixed order:
 * open, begin_transfer, chunks, close, rename, finish_transfer. Errors travel as ReplyError values
 * rather than exceptions, so that the steps owed after a failure, closing the vehicle's transfer
 * and clearing the active one here, can still run. No lock is held across an await; state is
 * copied out or changed in short locked calls.
 */
#include "tessnet_monitor/actions/media/data_files.hpp"

#include <filesystem>
#include <optional>

#include "platform/atomic_file.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/media/data_files_transfer.hpp"
#include "tessnet_monitor/actions/media/part_file.hpp"
#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_lifecycle.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::actions::media_data_files {

namespace {

namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
using namespace std::chrono_literals;
using media::decode_media_reply;
using media::media_ok;
using media::media_request;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetDataFileEntryType;
using runtime::media_publishing::kRpcFamily;
using runtime::media_publishing::kTransferFamily;

constexpr auto kListWait = 8000ms;
constexpr auto kOpenWait = 15000ms;
constexpr auto kChunkWait = 15000ms;
constexpr auto kCloseWait = 8000ms;
constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kChunk = 2;
constexpr std::uint8_t kClose = 3;

// Turns either kind of result into an optional error, so that a step can be tested and passed on
// in one `if`; nullopt means that `r` holds a value.
template <class T>
std::optional<ReplyError> failure(const model::ReplyOr<T>& r) {
    if (const auto* e = std::get_if<ReplyError>(&r)) return *e;
    return std::nullopt;
}

// Puts the code and text of a decoded reply through media_ok; nullopt means that the vehicle
// accepted the request.
std::optional<ReplyError> refusal(std::uint32_t code, const std::string& message) {
    return failure(media_ok(code, message));
}

// What a granted open hands to the chunk loop and to the final bookkeeping. The size and hash in
// `entry` are the targets of the download, and for a preview they may differ from the listed ones.
struct Opened {
    std::string transfer_id;
    std::uint32_t chunk_size_bytes = 0;
    TessnetDataFileEntry entry;  // the reply's description of the file
    bool point_cloud_preview = false;
    std::uint32_t point_cloud_target_points = 0;
};

// Copies the entry out under the lock, so the caller can keep it across awaits while the map
// changes. An unknown vehicle and an unknown file both give nullopt.
std::optional<TessnetDataFileEntry> registered(model::MonitorState& state, const std::string& vehicle_key,
                                               const std::string& file_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<TessnetDataFileEntry> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return std::nullopt;
        const auto entry = vehicle->second.camera.data_files.find(file_id);
        if (entry == vehicle->second.camera.data_files.end()) return std::nullopt;
        return entry->second;
    });
}

// Ends the vehicle's side of a transfer, with `cancel` set when its bytes were not used in full.
// The strings come by value, so they live in the coroutine's own frame while the reply is awaited.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> close_transfer(model::SharedMonitorState state,
                                                                           std::string vehicle_key,
                                                                           std::string transfer_id, bool cancel) {
    wire::MediaFileClose close;
    close.set_transfer_id(transfer_id);
    close.set_cancel(cancel);
    auto sent = media::request(state, vehicle_key,
                               media_request(close, "MediaFileCloseResponse", kCloseWait, kTransferFamily, kClose));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaFileCloseResponse>(reply);
    if (auto error = failure(response)) co_return *error;
    const auto& r = std::get<wire::MediaFileCloseResponse>(response);
    co_return media_ok(static_cast<std::uint32_t>(r.error()), r.message());
}

// The open request and the reply's checks; the transfer id of a granted open comes back in
// `granted` even when a later check refuses it, so that it can be closed.
boost::asio::awaitable<model::ReplyOr<Opened>> open_transfer(model::SharedMonitorState state,
                                                             TessnetDataFileDownloadRequest request,
                                                             TessnetDataFileEntry listed,
                                                             std::optional<std::string>& granted) {
    wire::MediaFileOpen open;
    open.set_file_id(request.file_id);
    // A request without a point count goes out as 0.
    open.set_point_cloud_target_points(request.point_cloud_target_points.value_or(0));
    open.set_desired_window_size(0);
    auto sent = media::request(state, request.vehicle_key,
                               media_request(open, "MediaFileOpenResponse", kOpenWait, kTransferFamily, kOpen));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaFileOpenResponse>(reply);
    if (auto error = failure(response)) co_return *error;
    const auto& r = std::get<wire::MediaFileOpenResponse>(response);
    if (auto error = refusal(static_cast<std::uint32_t>(r.error()), r.message())) co_return *error;
    // Set before the checks below, since any of them can still refuse a transfer that the vehicle
    // already holds open. An empty id leaves `granted` unset, and the caller then sends no close.
    if (!r.transfer_id().empty()) granted = r.transfer_id();
    if (!r.has_file()) co_return ReplyError{"data file open response has no file"};
    auto opened = entry_snapshot(r.file());
    if (auto error = failure(opened)) co_return *error;
    const auto& entry = std::get<TessnetDataFileEntry>(opened);
    // A plain file must still have the size and hash it was listed with: listed at 1000 bytes and
    // opened at 1200, it is refused here before a byte is fetched. A preview is exempt, as its
    // description need not match that of the listed file.
    if (!r.point_cloud_preview() && (entry.size_bytes != listed.size_bytes || entry.sha256_hex != listed.sha256_hex)) {
        co_return ReplyError{"data file changed after registration"};
    }
    co_return Opened{r.transfer_id(), r.chunk_size_bytes(), entry, r.point_cloud_preview(),
                     r.point_cloud_target_points()};
}

// The chunk loop up to the declared size or the vehicle's end of file, then the check of
// what was written against what the open reply declared.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> download_chunks(model::SharedMonitorState state,
                                                                            std::string vehicle_key, Opened opened,
                                                                            model::CancelFlag cancelled,
                                                                            media::PartFile& file) {
    // Checked before file.open(), so this refusal leaves no part file to clean up.
    if (opened.chunk_size_bytes == 0) co_return ReplyError{"data file transfer returned a zero chunk size"};
    if (auto failed = file.open()) co_return ReplyError{*failed};
    const std::uint64_t size_bytes = opened.entry.size_bytes;
    std::uint64_t offset = 0;
    // A declared size of 0 skips the loop and sends no chunk request, yet the part file is still
    // opened, finished and verified.
    while (offset < size_bytes) {
        // The flag is read between chunks, so a cancel set while a request is out takes effect
        // after that reply, which can take up to kChunkWait.
        if (cancelled->load()) co_return ReplyError{"data file transfer cancelled"};
        wire::MediaFileChunk chunk;
        chunk.set_transfer_id(opened.transfer_id);
        chunk.set_offset(offset);
        // For 600000 bytes in chunks of 262144 the full requests start at 0 and 262144, and the
        // last one, at 524288, asks for the remaining 75712.
        chunk.set_max_bytes(media::next_chunk_bytes(offset, size_bytes, opened.chunk_size_bytes));
        auto sent = media::request(state, vehicle_key,
                                   media_request(chunk, "MediaFileChunkResponse", kChunkWait, kTransferFamily, kChunk));
        auto reply = co_await std::move(sent);
        auto response = decode_media_reply<wire::MediaFileChunkResponse>(reply);
        if (auto error = failure(response)) co_return *error;
        const auto& r = std::get<wire::MediaFileChunkResponse>(response);
        // Ties the reply to this transfer, offset and size before its bytes reach the file; a
        // chunk that belongs elsewhere would otherwise be written at the current position.
        if (auto error = failure(media::check_file_chunk(r, {opened.transfer_id, offset, size_bytes}))) co_return *error;
        if (auto failed = file.write(r.data())) co_return ReplyError{*failed};
        // Advances by the bytes received, not by those asked for, so the next request starts
        // exactly where the file ends.
        offset += r.data().size();
        transfer::mark_download_progress(*state, vehicle_key, opened.entry.file_id, offset);
        // An end of file before the declared size leaves `offset` short; it is not an error here
        // but is left to verify_download, which gets both numbers.
        if (r.eof()) break;
    }
    if (auto failed = file.finish()) co_return ReplyError{*failed};
    co_return transfer::verify_download(offset, opened.entry, file.sha256_hex());
}

}  // namespace

// Converts one wire entry and turns the model's error into the ReplyError used throughout; shared
// by the listing, the open reply and the close reply of an upload.
model::ReplyOr<TessnetDataFileEntry> entry_snapshot(const wire::MediaFileEntry& file) {
    auto entry = model::types::media::data_file_entry(file);
    if (!entry) return ReplyError{entry.error()};
    return std::move(entry).value();
}

// The page goes in under one lock, so another user of the state sees all of its entries or none.
bool remember_listed(model::MonitorState& state, const std::string& vehicle_key,
                     const std::vector<TessnetDataFileEntry>& entries) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return false;
        for (const auto& entry : entries) vehicle->second.camera.data_files.insert_or_assign(entry.file_id, entry);
        return true;
    });
}

boost::asio::awaitable<model::ReplyOr<TessnetDataFilePageSnapshot>> list_files(model::SharedMonitorState state,
                                                                             TessnetDataFileListRequest request) {
    wire::MediaFileListRequest list;
    list.set_storage_id(request.query.storage_id);
    list.set_path_prefix(request.query.path_prefix);
    list.set_page_size(request.query.page_size);
    list.set_page_token(request.query.page_token);
    // The query is checked before it is sent, so a bad one costs no round trip.
    if (auto invalid = tessnet::profiles::validate_media_file_list_request(list)) {
        co_return ReplyError{std::string(*invalid)};
    }
    auto sent = media::request(state, request.vehicle_key,
                               media_request(list, "MediaFileListResponse", kListWait, kRpcFamily, 1));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaFileListResponse>(reply);
    if (auto error = failure(response)) co_return *error;
    const auto& r = std::get<wire::MediaFileListResponse>(response);
    if (auto invalid = tessnet::profiles::validate_media_file_list_response(r)) {
        co_return ReplyError{std::string(*invalid)};
    }
    if (auto error = refusal(static_cast<std::uint32_t>(r.error()), r.message())) co_return *error;
    TessnetDataFilePageSnapshot page;
    for (const auto& file : r.entries()) {
        auto entry = entry_snapshot(file);
        // Conversion finishes for the whole page before remember_listed runs, so one bad entry
        // refuses the page and nothing of it is recorded.
        if (auto error = failure(entry)) co_return *error;
        page.entries.push_back(std::move(std::get<TessnetDataFileEntry>(entry)));
    }
    page.next_page_token = r.next_page_token();
    page.catalog_revision = r.catalog_revision();
    // A page no vehicle holds any more would be a listing nobody can download from.
    if (!remember_listed(*state, request.vehicle_key, page.entries)) {
        co_return ReplyError{"vehicle disappeared while applying data catalog"};
    }
    co_return page;
}

boost::asio::awaitable<model::ReplyOr<TessnetDataFileEntry>> download_file(model::SharedMonitorState state,
                                                                         TessnetDataFileDownloadRequest request) {
    // A file has to be listed before it can be downloaded. The copy taken here serves the
    // comparison in open_transfer, even if a new listing replaces the entry meanwhile.
    const auto listed = registered(*state, request.vehicle_key, request.file_id);
    if (!listed) co_return ReplyError{"unknown data file"};
    if (listed->entry_type != TessnetDataFileEntryType::file) co_return ReplyError{"directories cannot be downloaded"};

    std::optional<std::string> granted;
    auto opening = open_transfer(state, request, *listed, granted);
    auto opened_or = co_await std::move(opening);
    // From here on a refusal is collected in `refused` instead of returned at once, because a
    // granted transfer has to be closed first.
    std::optional<ReplyError> refused = failure(opened_or);
    fs::path final;
    model::CancelFlag cancelled;
    if (!refused) {
        const Opened& opened = std::get<Opened>(opened_or);
        const fs::path folder = transfer::vehicle_folder(transfer::cache_root(), request.vehicle_key);
        std::error_code made;
        // With the error_code form a failure comes back as a value, so the granted transfer still
        // gets its close. A folder that already exists is no error.
        fs::create_directories(folder, made);
        if (made) {
            refused = ReplyError{made.message()};
        } else {
            final = transfer::final_path(folder, request.file_id, opened.entry.name);
            // The last step that can refuse. Once it succeeds, finish_transfer is owed on both the
            // failing and the succeeding end; the refused path below does not call it, as no
            // transfer was begun.
            auto flag = transfer::begin_transfer(*state, request.vehicle_key, opened.entry, transfer::part_path(final));
            if (auto error = failure(flag)) {
                refused = *error;
            } else {
                cancelled = std::get<model::CancelFlag>(flag);
            }
        }
    }
    if (refused) {
        // The vehicle granted a transfer this station will not use: best effort, it frees
        // its side; the download has failed either way.
        if (granted) {
            auto closing = close_transfer(state, request.vehicle_key, *granted, true);
            (void)co_await std::move(closing);
        }
        co_return *refused;
    }

    const Opened opened = std::get<Opened>(opened_or);
    // The same path that was given to begin_transfer. The object lives in this frame because
    // download_chunks holds a reference to it and the rename comes after that coroutine has ended.
    media::PartFile file(transfer::part_path(final));
    auto copying = download_chunks(state, request.vehicle_key, opened, cancelled, file);
    auto copied = co_await std::move(copying);
    // Sent after success and failure alike; a failed copy sets `cancel`. It is awaited before the
    // rename, so a close that the vehicle refuses fails the download too.
    auto closing = close_transfer(state, request.vehicle_key, opened.transfer_id, failure(copied).has_value());
    auto closed = co_await std::move(closing);
    // The copy's error comes first, since it is the cause; the close's error counts when the copy
    // went well.
    std::optional<ReplyError> error = failure(copied);
    if (!error) error = failure(closed);
    // Renamed while the transfer still counts as active: a second download of the file
    // would otherwise truncate the same ".part" while this one renames it.
    if (!error) {
        if (auto failed = vantor::platform::move_into_place(file.path(), final)) error = ReplyError{*failed};
    }
    if (error) {
        // Removed while the transfer still counts as active: after finish_transfer a new download
        // could already be writing to the same path, and this would delete its file.
        file.remove();
        transfer::finish_transfer(*state, request.vehicle_key, opened.entry, error->text);
        co_return *error;
    }

    // Built from the open reply rather than the listing, so the size and hash describe the bytes
    // that were actually written.
    TessnetDataFileEntry ready = opened.entry;
    ready.local_path = vantor::text::decode_utf8_lossy(final.native());
    model::types::media::finish_download(ready, opened.point_cloud_preview, opened.point_cloud_target_points);
    // The ready entry is recorded before the transfer stops being active. Its result is looked at
    // after finish_transfer, so the active transfer is cleared even when recording fails.
    auto remembered = transfer::remember_ready(*state, request.vehicle_key, request.file_id, ready);
    transfer::finish_transfer(*state, request.vehicle_key, opened.entry, std::nullopt);
    if (auto failed = failure(remembered)) co_return *failed;
    co_return ready;
}

}  // namespace tessnet_monitor::actions::media_data_files
