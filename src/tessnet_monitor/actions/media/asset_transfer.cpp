#include "tessnet_monitor/actions/media/asset_transfer.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/atomic_file.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/actions/media/part_file.hpp"
#include "tessnet_monitor/actions/media/request.hpp"

namespace tessnet_monitor::actions::media {

namespace {

namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
using namespace std::chrono_literals;
using model::ReplyError;
using runtime::media_publishing::kTransferFamily;

constexpr auto kOpenWait = 15000ms;
constexpr auto kChunkWait = 15000ms;
constexpr auto kCloseWait = 8000ms;
constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kChunk = 2;
constexpr std::uint8_t kClose = 3;
constexpr const char* kVerificationFailed = "media asset size or SHA-256 verification failed";

// The catalog's record and the vehicle's open reply must describe the same bytes.
bool same_asset(const TessnetMediaAssetSnapshot& listed, const TessnetMediaAssetSnapshot& opened) {
    return listed.asset_id == opened.asset_id && listed.size_bytes == opened.size_bytes &&
           listed.sha256_hex == opened.sha256_hex;
}

struct Opened {
    std::string transfer_id;
    std::uint32_t chunk_size_bytes = 0;
};

// The open step. `transfer_id` is set as soon as the vehicle accepted the open, so that
// every later failure, the checks of the open reply included, closes the vehicle's side.
boost::asio::awaitable<model::ReplyOr<Opened>> open_transfer(model::SharedMonitorState state, std::string vehicle_key,
                                                             TessnetMediaAssetSnapshot listed,
                                                             std::optional<std::string>& transfer_id) {
    wire::MediaAssetOpen open;
    open.set_asset_id(listed.asset_id);
    auto sent = request(state, vehicle_key, media_request(open, "MediaAssetOpenResponse", kOpenWait, kTransferFamily, kOpen));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaAssetOpenResponse>(reply);
    if (auto* error = std::get_if<ReplyError>(&response)) co_return *error;
    const auto& r = std::get<wire::MediaAssetOpenResponse>(response);
    if (auto ok = media_ok(static_cast<std::uint32_t>(r.error()), r.message()); std::holds_alternative<ReplyError>(ok)) {
        co_return std::get<ReplyError>(ok);
    }
    transfer_id = r.transfer_id();
    if (!r.has_asset()) co_return ReplyError{"media open response has no asset"};
    auto opened = model::types::media::media_asset_snapshot(r.asset());
    if (!opened) co_return ReplyError{opened.error()};
    if (!same_asset(listed, opened.value())) co_return ReplyError{"media asset changed after registration"};
    co_return Opened{r.transfer_id(), r.chunk_size_bytes()};
}

boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> close_transfer(model::SharedMonitorState state,
                                                                           std::string vehicle_key,
                                                                           std::string transfer_id, bool cancel) {
    wire::MediaAssetClose close;
    close.set_transfer_id(transfer_id);
    close.set_cancel(cancel);
    auto sent = request(state, vehicle_key,
                        media_request(close, "MediaAssetCloseResponse", kCloseWait, kTransferFamily, kClose));
    auto reply = co_await std::move(sent);
    auto response = decode_media_reply<wire::MediaAssetCloseResponse>(reply);
    if (auto* error = std::get_if<ReplyError>(&response)) co_return *error;
    const auto& r = std::get<wire::MediaAssetCloseResponse>(response);
    co_return media_ok(static_cast<std::uint32_t>(r.error()), r.message());
}

// The chunk loop up to the vehicle's end of file, then the size and digest check.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> download_chunks(model::SharedMonitorState state,
                                                                            std::string vehicle_key,
                                                                            TessnetMediaAssetSnapshot listed,
                                                                            Opened opened, model::CancelFlag cancelled,
                                                                            PartFile& file) {
    if (opened.chunk_size_bytes == 0) co_return ReplyError{"media transfer returned a zero chunk size"};
    if (auto failed = file.open()) co_return ReplyError{*failed};
    const std::uint32_t max_bytes = std::min(opened.chunk_size_bytes, kMaxChunkBytes);
    std::uint64_t offset = 0;
    for (;;) {
        if (cancelled->load()) co_return ReplyError{"media transfer cancelled"};
        wire::MediaAssetChunk chunk;
        chunk.set_transfer_id(opened.transfer_id);
        chunk.set_offset(offset);
        chunk.set_max_bytes(max_bytes);
        auto sent = request(state, vehicle_key,
                            media_request(chunk, "MediaAssetChunkResponse", kChunkWait, kTransferFamily, kChunk));
        auto reply = co_await std::move(sent);
        auto response = decode_media_reply<wire::MediaAssetChunkResponse>(reply);
        if (auto* error = std::get_if<ReplyError>(&response)) co_return *error;
        const auto& r = std::get<wire::MediaAssetChunkResponse>(response);
        if (auto checked = check_chunk(r, {opened.transfer_id, offset, listed.size_bytes, max_bytes});
            std::holds_alternative<ReplyError>(checked)) {
            co_return std::get<ReplyError>(checked);
        }
        if (auto failed = file.write(r.data())) co_return ReplyError{*failed};
        offset += r.data().size();
        media_bulk::update_progress(*state, vehicle_key, listed.asset_id, offset);
        if (r.eof()) break;
    }
    if (auto failed = file.finish()) co_return ReplyError{*failed};
    if (offset != listed.size_bytes || file.sha256_hex() != listed.sha256_hex) co_return ReplyError{kVerificationFailed};
    co_return model::Acknowledged{};
}

// Open and copy; `transfer_id` tells whether the vehicle's side is open.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> open_and_copy(model::SharedMonitorState state,
                                                                          std::string vehicle_key,
                                                                          TessnetMediaAssetSnapshot listed,
                                                                          model::CancelFlag cancelled, fs::path final,
                                                                          PartFile& file,
                                                                          std::optional<std::string>& transfer_id) {
    auto opening = open_transfer(state, vehicle_key, listed, transfer_id);
    auto opened = co_await std::move(opening);
    if (auto* error = std::get_if<ReplyError>(&opened)) co_return *error;
    std::error_code made;
    fs::create_directories(final.parent_path(), made);
    if (made) co_return ReplyError{made.message()};
    auto copying = download_chunks(state, vehicle_key, listed, std::get<Opened>(opened), cancelled, file);
    co_return co_await std::move(copying);
}

// Open, copy, close; on failure the caller removes the file. The close is sent after every
// outcome of the copy once the vehicle accepted the open, with cancel when the copy failed.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> transfer(model::SharedMonitorState state,
                                                                     std::string vehicle_key,
                                                                     TessnetMediaAssetSnapshot listed,
                                                                     model::CancelFlag cancelled, fs::path final,
                                                                     PartFile& file, bool& opened) {
    std::optional<std::string> transfer_id;
    auto copying = open_and_copy(state, vehicle_key, listed, cancelled, final, file, transfer_id);
    auto copied = co_await std::move(copying);
    opened = transfer_id.has_value();
    if (!transfer_id) co_return copied;
    const bool failed = std::holds_alternative<ReplyError>(copied);
    auto closing = close_transfer(state, vehicle_key, *transfer_id, failed);
    auto closed = co_await std::move(closing);
    if (failed) co_return copied;
    co_return closed;
}

}  // namespace

boost::asio::awaitable<model::ReplyOr<TessnetMediaAssetSnapshot>> cache_asset(model::SharedMonitorState state,
                                                                              std::string vehicle_key,
                                                                              std::string asset_id) {
    auto listed = cached_asset(*state, vehicle_key, asset_id);
    if (!listed) co_return ReplyError{"unknown media asset"};
    // Claimed before anything goes to the vehicle, so a second request for the asset is
    // refused at once instead of opening a transfer it cannot use.
    auto flag = media_bulk::begin_download(*state, vehicle_key, *listed);
    if (auto* error = std::get_if<ReplyError>(&flag)) co_return *error;
    const fs::path final = media_bulk::final_path(media_bulk::vehicle_folder(media_bulk::cache_root(), vehicle_key), *listed);
    PartFile file(media_bulk::part_path(final));

    bool opened = false;
    auto running = transfer(state, vehicle_key, *listed, std::get<model::CancelFlag>(flag), final, file, opened);
    auto outcome = co_await std::move(running);
    if (!std::holds_alternative<ReplyError>(outcome)) {
        if (auto failed = vantor::platform::move_into_place(file.path(), final)) outcome = ReplyError{*failed};
    }
    if (auto* error = std::get_if<ReplyError>(&outcome)) {
        // A failed rename too: the asset reads "failed" and no ".part" stays behind. An open
        // the vehicle did not accept began no transfer: the asset is left as it was listed.
        file.remove();
        media_bulk::finish_download(*state, vehicle_key, *listed, error->text, opened);
        co_return *error;
    }
    // The flag goes only now that the file has its final name: a new transfer of the asset
    // would otherwise truncate the same ".part" while this one still renames it.
    media_bulk::finish_download(*state, vehicle_key, *listed, std::nullopt);
    co_return media_bulk::remember_cached_asset(*state, vehicle_key, *listed, final);
}

}  // namespace tessnet_monitor::actions::media
