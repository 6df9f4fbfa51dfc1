/*
 * Uploads a local file into a vehicle's storage: it checks and hashes the file, asks for free
 * space, opens a put, sends one acknowledged chunk after another and closes. While it runs, the
 * monitor shows a provisional entry keyed by the transfer id, because the vehicle describes the
 * stored file only in its close reply. begin_upload creates that entry with its cancel flag,
 * mark_upload_progress moves it, and finish_upload drops it or marks it failed. Once the vehicle
 * has named a transfer, every handled failure still sends it a cancelling close before the error
 * is returned.
 */
#include "tessnet_monitor/actions/media/data_files_put.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "async/wait_clock.hpp"
#include "platform/sha256.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/media/data_files.hpp"
#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/model/saturating.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_lifecycle.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::actions::media_data_files::put {

namespace {

namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
using namespace std::chrono_literals;
using media::decode_media_reply;
using media::media_ok;
using media::media_request;
using model::ReplyError;
using model::TessnetMonitorInner;
using runtime::media_publishing::kRpcFamily;
using runtime::media_publishing::kTransferFamily;

constexpr auto kStatWait = 8000ms;
constexpr auto kPutWait = 15000ms;
// The one error code of a chunk reply that is waited out and retried; other refusals end the
// upload.
constexpr std::uint32_t kBusy = 5;
// One text for three cases: a flag found set, a pause that was cut short, and a close sent to
// cancel.
constexpr const char* kCancelled = "data file upload cancelled";

// Gives the error of a step or nullopt, so the steps below can stop at the first failure.
template <class T>
std::optional<ReplyError> failure(const model::ReplyOr<T>& r) {
    if (const auto* e = std::get_if<ReplyError>(&r)) return *e;
    return std::nullopt;
}

std::optional<ReplyError> refusal(std::uint32_t code, const std::string& message) {
    return failure(media_ok(code, message));
}

// Owns one read-only descriptor for the length of the chunk loop. Copying is off, since two owners
// would close the same descriptor twice.
class ReadFile {
  public:
    // A failed open does not throw: fd_ stays negative and errno holds the reason, which the
    // caller has to read before another call overwrites it.
    explicit ReadFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }
    // One read of at most `bytes` at `offset`: what it returned, or -1 with errno.
    ssize_t read_at(char* out, std::size_t bytes, std::uint64_t offset) const {
        ssize_t got = 0;
        // A read interrupted by a signal is tried again. pread takes its offset as an argument and
        // keeps no position, so the retry reads the same bytes.
        do {
            got = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        return got;
    }

  private:
    int fd_;
};

boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> query_storage(model::SharedMonitorState state,
                                                                          std::string vehicle_key,
                                                                          std::uint64_t size_bytes) {
    wire::MediaFileStorageStatRequest stat;
    stat.set_storage_id(kUploadStorage);
    auto sent = media::request(state, vehicle_key,
                               media_request(stat, "MediaFileStorageStatResponse", kStatWait, kRpcFamily, 1));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaFileStorageStatResponse>(reply);
    if (auto error = failure(response)) co_return *error;
    const auto& r = std::get<wire::MediaFileStorageStatResponse>(response);
    if (auto error = refusal(static_cast<std::uint32_t>(r.error()), r.message())) co_return *error;
    // The headroom has to stay free on top of the file itself. The sum saturates: with a size of
    // 2^64-1 a plain addition would wrap to the headroom minus 1, and a nearly full storage would
    // pass.
    if (r.free_bytes() < saturating_add(size_bytes, kUploadHeadroomBytes)) {
        co_return ReplyError{"data storage does not have enough free space"};
    }
    co_return model::Acknowledged{};
}

// What the chunk loop needs from the open reply. upload_file refuses an empty id or a zero chunk
// size before either is used.
struct PutOpened {
    std::string transfer_id;
    std::uint32_t chunk_size_bytes = 0;
};

// Ends the put and succeeds only when the vehicle describes the file it stored. `stored` may be
// null when the caller does not want that description; otherwise it must outlive the await.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> send_close(model::SharedMonitorState state,
                                                                       std::string vehicle_key,
                                                                       std::string transfer_id, bool cancel,
                                                                       std::optional<TessnetDataFileEntry>* stored) {
    wire::MediaFilePutClose close;
    close.set_transfer_id(transfer_id);
    close.set_cancel(cancel);
    auto sent = media::request(state, vehicle_key,
                               media_request(close, "MediaFilePutCloseResponse", kPutWait, kTransferFamily, 3));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaFilePutCloseResponse>(reply);
    if (auto error = failure(response)) co_return *error;
    const auto& r = std::get<wire::MediaFilePutCloseResponse>(response);
    if (auto error = refusal(static_cast<std::uint32_t>(r.error()), r.message())) co_return *error;
    // An accepted cancel is still reported as an error, so it can't pass for a stored file. It
    // comes before the has_file check because a cancelled put has no file to describe.
    if (cancel) co_return ReplyError{kCancelled};
    if (!r.has_file()) co_return ReplyError{"data file put close response has no file"};
    auto entry = entry_snapshot(r.file());
    if (auto error = failure(entry)) co_return *error;
    if (stored != nullptr) *stored = std::get<TessnetDataFileEntry>(entry);
    co_return model::Acknowledged{};
}

// One chunk until the vehicle takes it, waiting out busy answers.
boost::asio::awaitable<model::ReplyOr<std::uint64_t>> send_one_chunk(model::SharedMonitorState state,
                                                                     const std::string& vehicle_key,
                                                                     const wire::MediaFilePutChunk& chunk,
                                                                     const model::CancelFlag& cancelled,
                                                                     vantor::async::WaitClock busy_waits) {
    // Made anew for each chunk, so the time allowed for busy answers starts with that chunk's
    // first send and not with the upload.
    BusyRetry retry(vantor::async::clock_now(busy_waits));
    std::optional<std::string> busy_message;
    for (;;) {
        // Read before each send, so a cancel that arrives during a pause prevents the repeat.
        if (cancelled->load()) co_return ReplyError{kCancelled};
        auto sent = media::request(state, vehicle_key,
                                   media_request(chunk, "MediaFilePutChunkResponse", kPutWait, kTransferFamily, 2));
        auto reply = co_await std::move(sent);
        auto response = decode_media_reply<wire::MediaFilePutChunkResponse>(reply);
        if (auto error = failure(response)) co_return *error;
        const auto& r = std::get<wire::MediaFilePutChunkResponse>(response);
        if (static_cast<std::uint32_t>(r.error()) == kBusy) {
            // Kept after the retry, so that a later refusal can also tell what the vehicle was
            // busy with.
            busy_message = r.message();
            const auto pause = retry.next_pause(vantor::async::clock_now(busy_waits));
            if (!pause) co_return ReplyError{"data file upload remained busy: " + r.message()};
            // The deadline is taken from the clock that the sleep uses; a time read from another
            // clock could make the pause end at once or far too late.
            const auto deadline = vantor::async::clock_now(busy_waits) + *pause;
            auto sleeping = vantor::async::async_sleep_until(busy_waits, deadline);
            // A sleep that reports false did not run to its deadline, and the upload ends as
            // cancelled.
            if (!co_await std::move(sleeping)) co_return ReplyError{kCancelled};
            continue;
        }
        if (auto error = refusal(static_cast<std::uint32_t>(r.error()), r.message())) {
            // After a busy answer "a", a refusal "b" is reported as "a; b"; without one it is "b"
            // alone.
            co_return busy_message ? ReplyError{*busy_message + "; " + error->text} : *error;
        }
        // Checked before bytes_received is returned, because the caller uses that number as its
        // next offset.
        if (auto error = failure(validate_put_ack(r, chunk.transfer_id(), chunk.offset(), chunk.data().size()))) {
            co_return *error;
        }
        co_return r.bytes_received();
    }
}

boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> send_chunks(model::SharedMonitorState state,
                                                                        std::string vehicle_key, fs::path path,
                                                                        PutOpened opened, std::uint64_t size_bytes,
                                                                        model::CancelFlag cancelled,
                                                                        vantor::async::WaitClock busy_waits) {
    const ReadFile file(path);
    if (!file.is_open()) co_return ReplyError{std::strerror(errno)};
    // The vehicle can ask for smaller chunks than kMaxChunkBytes but not for larger ones. The
    // result also sizes the buffer, which is reused for the whole file.
    const std::uint32_t chunk_bytes = std::min(opened.chunk_size_bytes, media::kMaxChunkBytes);
    std::vector<char> buffer(chunk_bytes);
    std::uint64_t offset = 0;
    // With 250 bytes and a chunk size of 100, full reads send 100 bytes at 0, 100 at 100 and 50 at
    // 200; the acknowledged offset is then 250 and the loop ends.
    while (offset < size_bytes) {
        if (cancelled->load()) co_return ReplyError{kCancelled};
        // Never past the declared size, even when the file has grown since.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, size_bytes - offset));
        const ssize_t got = file.read_at(buffer.data(), want, offset);
        if (got < 0) co_return ReplyError{std::strerror(errno)};
        // The file has become shorter than when it was measured. Without this stop the loop would
        // go on with empty chunks and never reach size_bytes.
        if (got == 0) co_return ReplyError{"upload source ended before the declared size"};
        wire::MediaFilePutChunk chunk;
        chunk.set_transfer_id(opened.transfer_id);
        chunk.set_offset(offset);
        // Sends what the read returned, which may be less than `want`; the next read continues
        // behind it. The message copies the bytes, so the buffer is free for the next chunk.
        chunk.set_data(buffer.data(), static_cast<std::size_t>(got));
        if (auto invalid = tessnet::profiles::validate_media_file_put_chunk(chunk)) {
            co_return ReplyError{std::string(*invalid)};
        }
        auto sending = send_one_chunk(state, vehicle_key, chunk, cancelled, busy_waits);
        auto acknowledged = co_await std::move(sending);
        if (auto error = failure(acknowledged)) co_return *error;
        // The vehicle's count becomes the next offset. validate_put_ack has already held it to the
        // old offset plus the bytes sent, so it moves forward with each chunk.
        offset = std::get<std::uint64_t>(acknowledged);
        mark_upload_progress(*state, vehicle_key, opened.transfer_id, offset);
    }
    co_return model::Acknowledged{};
}

}  // namespace

// Gives the pause before the next try, or nullopt once 15 s have passed since the first send. The
// pause is not cut to fit: one granted at 14.9 s may end after 15 s, and the chunk is then sent
// once more before the retry gives up.
std::optional<std::chrono::milliseconds> BusyRetry::next_pause(vantor::async::SteadyTime now) {
    // A time before the first send counts as zero elapsed rather than as a negative duration.
    const auto elapsed = now > first_sent_ ? now - first_sent_ : vantor::async::SteadyTime::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= 15s) return std::nullopt;
    const auto pause = delay_;
    // Doubles for the next call and stops at one second: a delay of 600 ms is returned as 600 and
    // becomes 1000, not 1200.
    delay_ = std::min<std::chrono::milliseconds>(delay_ * 2, 1000ms);
    return pause;
}

// Reads the whole file and blocks until done. A system error gives the system's text; a digest
// that could not be started has no errno, hence its own message.
model::ReplyOr<std::string> file_sha256(const fs::path& path) {
    const auto file = vantor::platform::sha256_of_file(path);
    if (file.error != 0) return ReplyError{std::strerror(file.error)};
    if (!file.started) return ReplyError{"cannot compute SHA-256"};
    return vantor::text::lower_hex(file.digest);
}

// Turns the 64 hex digits of a SHA-256 into the 32 raw bytes that the open request carries;
// another length or a character that is no hex digit is refused.
model::ReplyOr<std::string> hex_to_bytes(const std::string& text) {
    if (text.size() != 64) return ReplyError{"upload digest is invalid"};
    std::string bytes(32, '\0');
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = vantor::text::hex_digit_value(text[2 * i]);
        const int low = vantor::text::hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return ReplyError{"upload digest is invalid"};
        // The first digit of a pair is the high half: "a3" gives 10 * 16 + 3 = 163.
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Chooses the type by the text after the last dot, in lower case: "scan.v2.PCD" counts as "pcd". A
// name without a dot is compared as a whole, so a file called just "las" gets that type too, and a
// name ending in a dot falls through to the general one.
std::string mime_type_for(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    const std::string extension =
        vantor::text::ascii_lower(dot == std::string::npos ? std::string_view(file_name) : std::string_view(file_name).substr(dot + 1));
    if (extension == "pcd") return "application/vnd.pcl.pcd";
    if (extension == "ply") return "application/vnd.ply";
    if (extension == "las") return "application/vnd.las";
    if (extension == "laz") return "application/vnd.laszip";
    return "application/octet-stream";
}

// The acknowledgement has to name this transfer and offset and cover the whole chunk: for 50 bytes
// sent at 200 it must report 250. A chunk taken in part is refused, not continued from the middle.
model::ReplyOr<model::Acknowledged> validate_put_ack(const wire::MediaFilePutChunkResponse& ack,
                                                     const std::string& transfer_id, std::uint64_t offset,
                                                     std::uint64_t sent_bytes) {
    if (ack.transfer_id() != transfer_id || ack.offset() != offset ||
        ack.bytes_received() != saturating_add(offset, sent_bytes)) {
        return ReplyError{"invalid data file put chunk acknowledgement"};
    }
    return model::Acknowledged{};
}

// Looks for a running transfer and registers the new one under a single lock, so two callers can't
// both claim the same id.
model::ReplyOr<CancelFlag> begin_upload(model::MonitorState& state, const std::string& vehicle_key,
                                        const std::string& transfer_id, const std::string& file_name,
                                        std::uint64_t size_bytes) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<CancelFlag> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle"};
        model::CameraContext& camera = vehicle->second.camera;
        if (camera.data_file_cancel_flags.contains(transfer_id)) {
            return ReplyError{"data file transfer is already active"};
        }
        // Shared by the state and the uploading coroutine: code that finds the flag in the map can
        // set it, and the uploader's copy stays valid after finish_upload erases it from there.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        camera.data_file_cancel_flags.insert_or_assign(transfer_id, flag);
        TessnetDataFileEntry entry = model::types::media::provisional_upload_entry(transfer_id, file_name, size_bytes);
        entry.mime_type = mime_type_for(file_name);
        camera.data_files.insert_or_assign(transfer_id, std::move(entry));
        return flag;
    });
}

// A vehicle or entry that has gone meanwhile is passed over without an error, so the upload itself
// carries on.
void mark_upload_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& transfer_id,
                          std::uint64_t acknowledged_bytes) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        const auto entry = vehicle->second.camera.data_files.find(transfer_id);
        if (entry == vehicle->second.camera.data_files.end()) return;
        entry->second.cache_state = model::types::media::TessnetDataFileCacheState::uploading;
        // The entry has one byte counter for both directions; during an upload it holds the bytes
        // that the vehicle has acknowledged.
        entry->second.downloaded_bytes = acknowledged_bytes;
        entry->second.error.reset();
    });
}

// The flag goes in both cases, which frees the transfer id. After a success the provisional entry
// goes too, and the stored file's own entry is handed to the caller; after a failure it stays, so
// that the error can be seen.
void finish_upload(model::MonitorState& state, const std::string& vehicle_key, const std::string& transfer_id,
                   const std::optional<std::string>& error) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        model::CameraContext& camera = vehicle->second.camera;
        camera.data_file_cancel_flags.erase(transfer_id);
        if (!error) {
            camera.data_files.erase(transfer_id);
            return;
        }
        const auto entry = camera.data_files.find(transfer_id);
        if (entry != camera.data_files.end()) model::types::media::fail_transfer(entry->second, *error);
    });
}

boost::asio::awaitable<model::ReplyOr<TessnetDataFileEntry>> upload_file(model::SharedMonitorState state,
                                                                       std::string vehicle_key, fs::path path,
                                                                       vantor::async::WaitClock busy_waits) {
    // A caller may bring its own clock for the busy pauses; without one the monitor's is used.
    if (!busy_waits) {
        busy_waits = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
    }
    const std::string file_name = path.filename().native();
    // The name becomes the last part of the path on the vehicle, so it has to be a real one: a
    // path ending in a slash has an empty file name and is refused here.
    if (file_name.empty() || file_name == "." || file_name == ".." || !vantor::text::is_valid_utf8(file_name)) {
        co_return ReplyError{"upload file name is invalid"};
    }
    const std::string relative_path = "uploads/" + file_name;
    std::error_code looked;
    const fs::file_status status = fs::status(path, looked);
    if (looked) co_return ReplyError{looked.message()};
    // The size is asked for a regular file alone; anything else gets 0 and meets the same refusal
    // as an empty file two lines on.
    const std::uint64_t size_bytes = fs::is_regular_file(status) ? fs::file_size(path, looked) : 0;
    if (looked) co_return ReplyError{looked.message()};
    if (!fs::is_regular_file(status) || size_bytes == 0) co_return ReplyError{"upload source is not a regular file"};
    // The hash has to be known before the put is opened, as it is part of the open request.
    const auto digest = file_sha256(path);
    if (auto error = failure(digest)) co_return *error;
    const std::string mime_type = mime_type_for(file_name);
    const auto digest_bytes = hex_to_bytes(std::get<std::string>(digest));
    if (auto error = failure(digest_bytes)) co_return *error;

    // Asked after the local checks and before the open, so a full storage is reported without a
    // transfer that would have to be cancelled.
    auto querying = query_storage(state, vehicle_key, size_bytes);
    auto room = co_await std::move(querying);
    if (auto error = failure(room)) co_return *error;

    wire::MediaFilePutOpen open;
    open.set_storage_id(kUploadStorage);
    open.set_relative_path(relative_path);
    open.set_size_bytes(size_bytes);
    open.set_sha256(std::get<std::string>(digest_bytes));
    open.set_mime_type(mime_type);
    // Matches send_chunks, which waits for one acknowledgement before it sends the next chunk.
    open.set_desired_window_size(1);
    if (auto invalid = tessnet::profiles::validate_media_file_put_open(open)) co_return ReplyError{std::string(*invalid)};
    auto opening = media::request(state, vehicle_key,
                                  media_request(open, "MediaFilePutOpenResponse", kPutWait, kTransferFamily, 1));
    auto open_reply = co_await std::move(opening);
    auto open_response = decode_media_reply<wire::MediaFilePutOpenResponse>(open_reply);
    if (auto error = failure(open_response)) co_return *error;
    const auto& opened_reply = std::get<wire::MediaFilePutOpenResponse>(open_response);
    if (auto error = refusal(static_cast<std::uint32_t>(opened_reply.error()), opened_reply.message())) {
        co_return *error;
    }
    const PutOpened opened{opened_reply.transfer_id(), opened_reply.chunk_size_bytes()};
    // The vehicle has accepted the open by now, so a refusal is held back until the transfer has
    // been given its cancelling close.
    std::optional<ReplyError> refused;
    model::CancelFlag cancelled;
    if (opened.transfer_id.empty() || opened.chunk_size_bytes == 0) {
        refused = ReplyError{"data file put open returned an invalid transfer"};
    } else {
        // The transfer id is the key of both the flag and the entry, which is why an empty one is
        // refused first.
        auto flag = begin_upload(*state, vehicle_key, opened.transfer_id, file_name, size_bytes);
        if (auto error = failure(flag)) {
            refused = *error;
        } else {
            cancelled = std::get<CancelFlag>(flag);
        }
    }
    if (refused) {
        // A transfer the vehicle opened and this station will not use: best effort, it frees
        // its side (and the partial file it would keep); the upload has failed either way.
        if (!opened.transfer_id.empty()) {
            auto closing = send_close(state, vehicle_key, opened.transfer_id, true, nullptr);
            (void)co_await std::move(closing);
        }
        co_return *refused;
    }

    auto sending = send_chunks(state, vehicle_key, path, opened, size_bytes, cancelled, busy_waits);
    auto sent = co_await std::move(sending);
    const std::optional<ReplyError> send_error = failure(sent);
    std::optional<TessnetDataFileEntry> stored;
    // Sent whether or not the chunks went through. After a good send this reply decides the
    // upload, as it carries the description of the stored file.
    auto closing = send_close(state, vehicle_key, opened.transfer_id, send_error.has_value(), &stored);
    auto closed = co_await std::move(closing);
    // The sending error is the cause and wins: the cancelling close that follows it returns an
    // error of its own, even when the vehicle accepts it, and would hide the reason.
    std::optional<ReplyError> error = send_error;
    if (!error) error = failure(closed);
    finish_upload(*state, vehicle_key, opened.transfer_id,
                  error ? std::optional<std::string>(error->text) : std::nullopt);
    if (error) co_return *error;
    // Filled whenever this line is reached: without an error the close ran with `cancel` false and
    // got as far as storing the entry.
    co_return *stored;
}

}  // namespace tessnet_monitor::actions::media_data_files::put
