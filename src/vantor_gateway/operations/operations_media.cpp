// Media assets for the desktop commands and the routes alike: the catalog page, the cached
// and published copy, the cancel, and the two exports.

#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "tessnet_monitor/actions/media/asset_transfer.hpp"
#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/actions/media/catalog.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "text/utf8.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/replace_copy.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace media_actions = tessnet_monitor::actions::media;
namespace media_bulk = tessnet_monitor::actions::media_bulk;
using operations_media::CachedMediaFile;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::types::media::TessnetMediaCacheState;
using tessnet_monitor::model::types::media::TessnetMediaExportState;

namespace {

constexpr const char* kMediaPath = "/api/v1/media/";
// The answer when the save job ends in an exception instead of a result.
constexpr const char* kTaskLost = "background task failed";
constexpr const char* kEntryExpired = "verified media cache entry expired";

std::string loopback_url(std::uint16_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + kMediaPath + token;
}

}  // namespace

asio::awaitable<OrError<media_records::TessnetMediaAssetPageSnapshot>> VantorGateway::media_asset_list(
    media_records::TessnetMediaAssetListRequest request) {
  auto listing = media_actions::list_assets(monitor_, std::move(request));
  co_return answer(co_await std::move(listing));
}

// Looks for a copy that can be offered again without a download. It needs three things: the
// monitor knows the asset, a table row matches it, and the file is still on disk. None is not an
// error; it tells the caller to download.
asio::awaitable<std::optional<MediaAssetSnapshot>> VantorGateway::cached_media_asset(std::string vehicle_key,
                                                                                     std::string asset_id) {
  auto snapshot = media_actions::cached_asset(*monitor_, vehicle_key, asset_id);
  if (!snapshot) co_return std::nullopt;
  std::optional<std::pair<std::string, CachedMediaFile>> found;
  {
    auto reading = media_cache_.read();
    auto table = co_await std::move(reading);
    for (const auto& [token, entry] : *table) {
      // Size and hash are compared as well as the ids, so a row for earlier content under the same
      // asset id is not reused. Attachment rows are passed over because they expire soon. If
      // several rows match, the first in token order wins.
      if (entry.vehicle_key == vehicle_key && entry.asset_id == asset_id && entry.size_bytes == snapshot->size_bytes &&
          entry.sha256_hex == snapshot->sha256_hex && !entry.as_attachment) {
        // Copied out so that the read lock is gone before the disk is asked, and before the write
        // lock below is requested on the same table.
        found.emplace(token, entry);
        break;
      }
    }
  }
  if (!found) co_return std::nullopt;
  std::error_code checked;
  // The overload with an error code does not throw, and it keeps "could not tell" apart from "not
  // there". Only the second may drop the row.
  const bool exists = fs::exists(fs::path(found->second.path), checked);
  if (checked) co_return std::nullopt;  // unsure: download again, keep the entry
  if (!exists) {
    auto writing = media_cache_.write();
    auto table = co_await std::move(writing);
    // Erases by token, which does nothing if the row was already removed while no lock was held.
    // Other rows for the same file stay until they are looked at themselves.
    table->erase(found->first);
    co_return std::nullopt;
  }
  // The row stores no URL. The link is built from the port in the present status, so it stays
  // right after the server moves to another port.
  auto reading_status = status();
  const GatewayStatus now = co_await std::move(reading_status);
  snapshot->cache_state = TessnetMediaCacheState::ready;
  snapshot->cached_url = loopback_url(now.port, found->first);
  snapshot->downloaded_bytes = snapshot->size_bytes;
  co_return snapshot;
}

// Reuses a published copy when there is one, and otherwise downloads and publishes. Both ways end
// with a snapshot whose cached URL carries a token of the table; the exports depend on that to
// find the row again.
asio::awaitable<OrError<MediaAssetSnapshot>> VantorGateway::cache_media_asset(std::string vehicle_key,
                                                                              std::string asset_id) {
  auto reusing = cached_media_asset(vehicle_key, asset_id);
  if (auto reused = co_await std::move(reusing)) co_return OrError<MediaAssetSnapshot>(std::move(*reused));

  auto downloading = media_actions::cache_asset(monitor_, vehicle_key, asset_id);
  auto downloaded = answer(co_await std::move(downloading));
  // The failure already has this method's return type, so it is passed on unchanged.
  if (!downloaded) co_return downloaded;
  MediaAssetSnapshot snapshot = std::move(downloaded).value();
  if (!snapshot.local_path) co_return OrError<MediaAssetSnapshot>::failure("verified media file has no cache path");
  auto token = operations_media::random_media_token();
  if (!token) co_return OrError<MediaAssetSnapshot>::failure(token.error());
  {
    auto writing = media_cache_.write();
    auto table = co_await std::move(writing);
    // No expiry and no attachment mark: this is the kind of row the lookup above may hand out
    // again. The name is sanitized once here, and the exports and the save dialog use the stored
    // result.
    table->insert_or_assign(token.value(), CachedMediaFile{std::nullopt, vehicle_key, snapshot.asset_id,
                                                           snapshot.sha256_hex, *snapshot.local_path, snapshot.mime_type,
                                                           operations_media::sanitize_file_name(snapshot.display_name,
                                                                                                snapshot.mime_type),
                                                           snapshot.size_bytes, false});
  }
  auto reading_status = status();
  const GatewayStatus now = co_await std::move(reading_status);
  snapshot.cached_url = loopback_url(now.port, token.value());
  // Called after the URL is set, so the monitor is given a snapshot that includes the link, and
  // before the snapshot is moved into the answer.
  media_actions::remember_cached_asset(*monitor_, vehicle_key, snapshot);
  co_return OrError<MediaAssetSnapshot>(std::move(snapshot));
}

// Turns the monitor's reply into the optional error text: a reply error gives its text, and any
// other reply gives none.
std::optional<std::string> VantorGateway::cancel_media_asset_transfer(const std::string& vehicle_key,
                                                                      const std::string& asset_id) {
  auto cancelled = media_bulk::cancel_download(*monitor_, vehicle_key, asset_id);
  if (auto* error = std::get_if<ReplyError>(&cancelled)) return error->text;
  return std::nullopt;
}

namespace {

// The entry of the token the caching just handed out, for the same vehicle and asset: never
// another entry that merely shares the asset id (another vehicle's file).
asio::awaitable<OrError<CachedMediaFile>> published_entry(VantorGateway& gateway, const MediaAssetSnapshot& snapshot,
                                                          const std::string& vehicle_key, const std::string& asset_id) {
  // The snapshot carries the link but not the token, so the token is read back from the end of the
  // URL. A missing or malformed URL stops here.
  const auto token = operations_media::token_of_url(snapshot.cached_url);
  if (!token) co_return OrError<CachedMediaFile>::failure("media cache URL is invalid");
  auto reading = gateway.media_cache().read();
  auto table = co_await std::move(reading);
  const auto found = table->find(*token);
  // A missing row and a row of another vehicle or asset get the same answer, so a wrong file is
  // never exported.
  if (found == table->end() || found->second.vehicle_key != vehicle_key || found->second.asset_id != asset_id) {
    co_return OrError<CachedMediaFile>::failure(kEntryExpired);
  }
  co_return OrError<CachedMediaFile>(found->second);
}

}  // namespace

// Gives out a link that expires. The cached row is copied under a second token with an expiry and
// the attachment mark, while the first row stays reusable.
asio::awaitable<OrError<MediaExportResult>> VantorGateway::export_media_asset_for_gateway(
    media_records::TessnetMediaAssetDownloadRequest request) {
  auto caching = cache_media_asset(request.vehicle_key, request.asset_id);
  auto cached = co_await std::move(caching);
  if (!cached) co_return OrError<MediaExportResult>::failure(cached.error());
  auto finding = published_entry(*this, cached.value(), request.vehicle_key, request.asset_id);
  auto entry = co_await std::move(finding);
  if (!entry) co_return OrError<MediaExportResult>::failure(entry.error());
  auto token = operations_media::random_media_token();
  if (!token) co_return OrError<MediaExportResult>::failure(token.error());
  const std::uint64_t now = operations_media::now_ms();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  CachedMediaFile exported = entry.value();
  // Saturates at the largest value. With the 60000 ms lifetime, a time of 1000000 gives 1060000,
  // and a time less than 60000 below the maximum gives the maximum instead of wrapping to the
  // past.
  exported.expires_at_ms = now > kMax - operations_media::kExportLifetimeMs ? kMax
                                                                            : now + operations_media::kExportLifetimeMs;
  // The mark also keeps this row out of the search for reusable copies, which would otherwise hand
  // out a link about to expire.
  exported.as_attachment = true;
  {
    auto writing = media_cache_.write();
    auto table = co_await std::move(writing);
    table->insert_or_assign(token.value(), exported);
  }
  // The link is a bare path, because an HTTP caller may have reached the gateway at an address
  // other than loopback.
  co_return OrError<MediaExportResult>(
      MediaExportResult{TessnetMediaExportState::ready, exported.file_name, std::nullopt, kMediaPath + token.value()});
}

// Caches first and asks for a place afterwards, so a missing executor, missing dialogs or a
// cancelled dialog still leave the asset cached for the next call.
asio::awaitable<OrError<MediaExportResult>> VantorGateway::export_media_asset_native(
    media_records::TessnetMediaAssetDownloadRequest request) {
  auto caching = cache_media_asset(request.vehicle_key, request.asset_id);
  auto cached = co_await std::move(caching);
  if (!cached) co_return OrError<MediaExportResult>::failure(cached.error());
  auto finding = published_entry(*this, cached.value(), request.vehicle_key, request.asset_id);
  auto found = co_await std::move(finding);
  if (!found) co_return OrError<MediaExportResult>::failure(found.error());
  const CachedMediaFile entry = found.value();
  if (tasks_ == nullptr) co_return OrError<MediaExportResult>::failure(kNoExecutor);
  if (!options_.file_dialogs) co_return OrError<MediaExportResult>::failure(kNoDialogs);

  // The dialog and every file operation on the blocking pool: no task thread waits on the
  // operator or the disk.
  using Saved = OrError<std::optional<fs::path>>;
  // The job owns copies of the dialogs handle and the row, as it runs on another thread. Its
  // answer has three forms: a failure, no path for a cancelled dialog, or the path that was
  // written.
  auto saving = tasks_->run_blocking([dialogs = options_.file_dialogs, entry]() -> Saved {
    try {
      auto chosen = dialogs->save_file(entry.file_name);
      if (!chosen) return Saved::failure(chosen.error());
      if (!chosen.value()) return Saved(std::nullopt);
      const fs::path target = *chosen.value();
      if (auto failed = replace_with_copy(fs::path(entry.path), target)) return Saved::failure(*failed);
      return Saved(std::optional<fs::path>(target));
    } catch (const std::exception&) {
      // Turns an exception from the dialog or the path handling into an ordinary failure, so the
      // awaiting side has one kind of error to handle.
      return Saved::failure(kTaskLost);
    }
  });
  auto saved = co_await std::move(saving);
  if (!saved) co_return OrError<MediaExportResult>::failure(saved.error());
  if (!saved.value()) {
    co_return OrError<MediaExportResult>(
        MediaExportResult{TessnetMediaExportState::cancelled, entry.file_name, std::nullopt, std::nullopt});
  }
  // The last two fields are the saved path and the download link. A save fills the first, the
  // gateway export the second, and a cancelled dialog neither.
  co_return OrError<MediaExportResult>(MediaExportResult{TessnetMediaExportState::saved, entry.file_name,
                                                         vantor::text::decode_utf8_lossy(saved.value()->native()),
                                                         std::nullopt});
}

}  // namespace vantor_gateway
