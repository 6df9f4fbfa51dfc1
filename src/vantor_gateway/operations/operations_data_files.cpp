// The vehicle's data files as the gateway serves them: one page of the listing, the copy into
// the local data-file cache published under a fresh download token, cancel, the two exports,
// the upload and the partial read. A desktop command and its route run the same operation.

#include <limits>

#include "tessnet_monitor/actions/media/data_files.hpp"
#include "tessnet_monitor/actions/media/data_files_partial.hpp"
#include "tessnet_monitor/actions/media/data_files_put.hpp"
#include "text/utf8.hpp"
#include "vantor_gateway/operations/blocking_work.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/published_data_file.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/replace_copy.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace data_files = tessnet_monitor::actions::media_data_files;
using file_records::TessnetDataFileDownloadRequest;
using file_records::TessnetDataFileEntry;
using file_records::TessnetDataFileExportResult;
using file_records::TessnetDataFileListQuery;
using file_records::TessnetDataFilePageSnapshot;
using file_records::TessnetDataFilePartialRequest;
using file_records::TessnetDataFilePartialSnapshot;
using file_records::TessnetDataFileUploadRequest;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::ReplyOr;
using tessnet_monitor::model::TessnetMonitorInner;

namespace {

// A result record carries text, but a file name may hold bytes that are not UTF-8. Lossy decoding
// makes such a name printable, so the text is for display and must not be used to open the file
// again.
std::string shown(const fs::path& path) { return vantor::text::decode_utf8_lossy(path.native()); }

}  // namespace

// The expiry saturates instead of wrapping. The test subtracts from the maximum, so the sum is
// computed only when it fits: at exactly the maximum minus the lifetime the addition gives the
// maximum, and one millisecond later the clamp takes over. A wrapped sum would be a tiny number,
// which is a time long past.
std::uint64_t export_expiry_ms(std::uint64_t now_ms) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return now_ms > kMax - kDataFileExportLifetimeMs ? kMax : now_ms + kDataFileExportLifetimeMs;
}

asio::awaitable<OrError<TessnetDataFilePageSnapshot>> VantorGateway::data_file_list(std::string vehicle_key,
                                                                                   TessnetDataFileListQuery query) {
  // The listing checks the query before sending and records the page's entries under their
  // file ids ("remote"), which is what a download needs.
  auto listing = data_files::list_files(monitor_, {std::move(vehicle_key), std::move(query)});
  co_return answer(co_await std::move(listing));
}

// The step shared by caching and both exports: download through the monitor, then file the local
// copy in the token table. Each call makes a fresh token, so publishing one file twice leaves two
// rows. A failure returns before the insert and leaves the table as it was.
asio::awaitable<OrError<VantorGateway::PublishedDataFile>> VantorGateway::publish_data_file(
    TessnetDataFileDownloadRequest request, CachedUrlForm form) {
  using Answer = OrError<PublishedDataFile>;
  // Copied before the request is moved into the download, because the table row needs the key
  // afterwards.
  const std::string vehicle_key = request.vehicle_key;
  auto downloading = data_files::download_file(monitor_, std::move(request));
  auto downloaded = answer(co_await std::move(downloading));
  if (!downloaded.ok()) co_return Answer::failure(downloaded.error());
  TessnetDataFileEntry entry = std::move(downloaded).value();
  if (!entry.local_path) co_return Answer::failure("verified data file has no cache path");
  const fs::path path = *entry.local_path;
  // The local path moves out of the entry that callers receive and stays only in the table row. It
  // must be copied out first, as above.
  entry.local_path.reset();
  auto token = operations_media::random_media_token();
  if (!token.ok()) co_return Answer::failure(token.error());
  // The fields are given by position, so their order must follow the struct's. The leading empty
  // value leaves the row without an expiry; only the gateway export sets one, on its own copy.
  CachedDataFile cached{std::nullopt,   vehicle_key,     entry.file_id, entry.sha256_hex,
                        path,           entry.mime_type, entry.name,    entry.size_bytes};
  {
    auto locking = data_file_cache_.write();
    auto table = co_await std::move(locking);
    // The row is copied in, not moved, because it is also returned to the caller below.
    table->insert_or_assign(token.value(), cached);
  }
  // The server record's lock only after the table's was released: never both at once.
  std::string url = kDataFilePathPrefix + token.value();
  if (form == CachedUrlForm::loopback) {
    auto reading = status();
    const GatewayStatus now = co_await std::move(reading);
    url = "http://127.0.0.1:" + std::to_string(now.port) + url;
  }
  // The link and the ready state are set only once the row is in the table, so a caller that sees
  // them can look the token up at once.
  entry.cached_url = std::move(url);
  entry.cache_state = file_records::TessnetDataFileCacheState::ready;
  co_return PublishedDataFile{std::move(entry), std::move(token).value(), std::move(cached)};
}

// Keeps only the entry of what was published. The token is not lost: it is the tail of the entry's
// cached URL.
asio::awaitable<OrError<TessnetDataFileEntry>> VantorGateway::cache_data_file(TessnetDataFileDownloadRequest request,
                                                                              CachedUrlForm form) {
  auto publishing = publish_data_file(std::move(request), form);
  auto published = co_await std::move(publishing);
  if (!published.ok()) co_return OrError<TessnetDataFileEntry>::failure(published.error());
  co_return std::move(published).value().entry;
}

// Only raises the transfer's flag and returns, without waiting for the transfer to end. None means
// the flag was raised; otherwise the error text comes back.
std::optional<std::string> VantorGateway::cancel_data_file(const std::string& vehicle_key,
                                                          const std::string& file_id) {
  const bool raised = tessnet_monitor::model::with_monitor_state(*monitor_, [&](TessnetMonitorInner& inner) {
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return false;
    const auto& flags = vehicle->second.camera.data_file_cancel_flags;
    const auto flag = flags.find(file_id);
    // An unknown vehicle, a file without a flag and an empty flag pointer all give the same
    // answer. A flag that is already raised counts as success, so cancelling twice is harmless
    // while the flag is listed.
    if (flag == flags.end() || !flag->second) return false;
    flag->second->store(true);
    return true;
  });
  if (!raised) return std::string("data file has no active transfer");
  return std::nullopt;
}

// Works with two tokens: the one from publishing, whose row has no expiry, and a second one for a
// copy of that row that does expire. The result names the second, so the URL form asked of the
// publishing does not matter.
asio::awaitable<OrError<TessnetDataFileExportResult>> VantorGateway::export_data_file_for_gateway(
    TessnetDataFileDownloadRequest request) {
  using Answer = OrError<TessnetDataFileExportResult>;
  auto publishing = publish_data_file(std::move(request), CachedUrlForm::relative);
  auto published = co_await std::move(publishing);
  if (!published.ok()) co_return Answer::failure(published.error());
  // The entry of the token just made: another token of the same file id may be another
  // vehicle's file.
  std::optional<CachedDataFile> found;
  {
    // The row is copied out and the read lock dropped at the end of this block. The write lock on
    // the same table is taken further down and could not be had while this one was held.
    auto locking = data_file_cache_.read();
    auto table = co_await std::move(locking);
    const auto it = table->find(published.value().token);
    if (it != table->end()) found = it->second;
  }
  // The table is unlocked between the publishing and this lookup, so the row may have been removed
  // meanwhile.
  if (!found) co_return Answer::failure("cached data file disappeared");
  auto token = operations_media::random_media_token();
  if (!token.ok()) co_return Answer::failure(token.error());
  // Counted from here, after the download, so a slow transfer takes nothing off the link's
  // lifetime.
  found->expires_at_ms = export_expiry_ms(operations_media::now_ms());
  {
    auto locking = data_file_cache_.write();
    auto table = co_await std::move(locking);
    table->insert_or_assign(token.value(), *found);
  }
  co_return file_records::export_served(found->name, token.value());
}

OrError<TessnetDataFilePartialSnapshot> VantorGateway::read_data_file_partial(
    const TessnetDataFilePartialRequest& request) {
  return answer(tessnet_monitor::actions::media_data_files_partial::read_partial(*monitor_, request));
}

// The file is downloaded and published before the operator is asked for a place, so cancelling the
// dialog still leaves the cached copy and its token behind.
asio::awaitable<OrError<TessnetDataFileExportResult>> VantorGateway::export_data_file_native(
    TessnetDataFileDownloadRequest request) {
  using Answer = OrError<TessnetDataFileExportResult>;
  auto publishing = publish_data_file(std::move(request), CachedUrlForm::loopback);
  auto published = co_await std::move(publishing);
  if (!published.ok()) co_return Answer::failure(published.error());
  const CachedDataFile cached = published.value().cached;
  auto dialogs = options_.file_dialogs;
  if (!dialogs) co_return Answer::failure(kNoDialogs);
  auto asking = on_blocking_pool(tasks_, [dialogs, name = cached.name] { return dialogs->save_file(name); });
  auto asked = co_await std::move(asking);
  // Two layers of failure: the outer answer is that of the pool's work, the inner one that of the
  // dialog. An inner answer without a path means the operator cancelled, which is a result here
  // and not an error.
  if (!asked.ok()) co_return Answer::failure(asked.error());
  const vantor::platform::DialogAnswer& chosen = asked.value();
  if (!chosen.ok()) co_return Answer::failure(chosen.error());
  if (!chosen.value()) co_return file_records::export_cancelled(cached.name);
  const fs::path target = *chosen.value();
  auto copying = on_blocking_pool(tasks_, [source = cached.path, target] { return replace_with_copy(source, target); });
  auto copied = co_await std::move(copying);
  if (!copied.ok()) co_return Answer::failure(copied.error());
  // The copy reports in reverse: a value is its error text, and none means it worked.
  if (copied.value()) co_return Answer::failure(*copied.value());
  co_return file_records::export_saved(cached.name, shown(target));
}

// The file comes from the dialog alone; the request supplies just the vehicle. Unlike in the
// export, closing the dialog is reported as the failure "cancelled", since there is no entry to
// return.
asio::awaitable<OrError<TessnetDataFileEntry>> VantorGateway::upload_data_file_native(
    TessnetDataFileUploadRequest request) {
  using Answer = OrError<TessnetDataFileEntry>;
  auto dialogs = options_.file_dialogs;
  if (!dialogs) co_return Answer::failure(kNoDialogs);
  auto asking = on_blocking_pool(tasks_, [dialogs] {
    return dialogs->open_file(vantor::platform::FileFilter{"Point Cloud", {"pcd", "ply", "las", "laz"}});
  });
  auto asked = co_await std::move(asking);
  if (!asked.ok()) co_return Answer::failure(asked.error());
  const vantor::platform::DialogAnswer& chosen = asked.value();
  if (!chosen.ok()) co_return Answer::failure(chosen.error());
  if (!chosen.value()) co_return Answer::failure("cancelled");
  auto uploading = data_files::put::upload_file(monitor_, std::move(request.vehicle_key), *chosen.value());
  co_return answer(co_await std::move(uploading));
}

}  // namespace vantor_gateway
