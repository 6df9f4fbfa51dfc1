/*
 * Answers the desktop's flight-controller log commands as coroutines that await monitor actions or
 * blocking jobs and pass failures on as text. Listing and reading are one round trip each. A pull
 * is a chain in which each step needs the result of the one before: the vehicle pulls the log, its
 * data-file listing is polled until find_ready_log sees the finished file, the file is published
 * into the local cache, and the cached copy is written into the requested directory.
 */
#include "vantor_gateway/fc_log/operations_fc_log.hpp"

#include "async/wait_clock.hpp"
#include "tessnet_monitor/actions/fc_log.hpp"
#include "text/utf8.hpp"
#include "vantor_gateway/fc_log/fc_log_files.hpp"
#include "vantor_gateway/operations/blocking_work.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/published_data_file.hpp"
#include "vantor_gateway/operations/replace_copy.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"
#include "vantor_gateway/fc_log/fc_log_read_result.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace vantor_v2 = com::kestrane::vantor::v2;
namespace actions_fc_log = tessnet_monitor::actions::fc_log;
using file_records::TessnetDataFileEntryType;
using file_records::TessnetFcLogListResult;
using file_records::TessnetFcLogPullRequest;
using file_records::TessnetFcLogPullResult;
using fc_log::TessnetFcLogReadResult;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::TessnetMonitorInner;

namespace operations_fc_log {

namespace {
// The result is a view into the caller's text, so it lives no longer than that. "//fc_logs/a.ulg"
// gives "fc_logs/a.ulg", and a text of slashes alone gives an empty view.
std::string_view without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}
}  // namespace

// Only the entry's side is stripped here, so the caller must pass `wanted_path` without leading
// slashes: "/fc_logs/a.ulg" would match nothing.
std::optional<TessnetDataFileEntry> find_ready_log(const std::vector<TessnetDataFileEntry>& entries,
                                                   std::string_view wanted_path, std::uint64_t expected_size) {
  for (const auto& entry : entries) {
    if (without_leading_slashes(entry.relative_path) != wanted_path) continue;
    if (entry.entry_type != TessnetDataFileEntryType::file) continue;
    if (entry.name.ends_with(".partial")) continue;
    // With 1000 bytes expected, an entry listed at 600 is passed over, and a later listing may
    // show it whole.
    if (expected_size != 0 && entry.size_bytes != expected_size) continue;
    // A copy, because the pull drops the listing page at the end of each turn but keeps the entry.
    return entry;
  }
  return std::nullopt;
}

}  // namespace operations_fc_log

asio::awaitable<OrError<TessnetFcLogListResult>> VantorGateway::fc_log_list(std::string vehicle_key) {
  auto listing = actions_fc_log::list(monitor_, std::move(vehicle_key));
  auto listed = co_await std::move(listing);
  // The error alternative is tested first: std::get on a variant that holds the other one throws.
  if (auto* error = std::get_if<ReplyError>(&listed)) co_return OrError<TessnetFcLogListResult>::failure(error->text);
  co_return std::get<TessnetFcLogListResult>(std::move(listed));
}

// A read can fail in two ways, and both end as failure text: the action yields a ReplyError, or
// the vehicle answers with success unset.
asio::awaitable<OrError<TessnetFcLogReadResult>> VantorGateway::fc_log_read(std::string vehicle_key, std::int32_t id,
                                                                           std::uint64_t offset,
                                                                           std::uint32_t max_bytes) {
  using Answer = OrError<TessnetFcLogReadResult>;
  // The action records the read's progress for a successful chunk.
  auto reading = actions_fc_log::read(monitor_, std::move(vehicle_key), id, offset, max_bytes);
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<ReplyError>(&read)) co_return Answer::failure(error->text);
  const auto& chunk = std::get<vantor_v2::FcLogReadResponse>(read);
  if (!chunk.success()) {
    co_return Answer::failure(chunk.message().empty() ? operations_fc_log::kReadFailed : chunk.message());
  }
  // Offset, end mark and total come from the vehicle's answer, not from the request, so they
  // describe the bytes really delivered.
  co_return TessnetFcLogReadResult{chunk.offset(), std::vector<std::uint8_t>(chunk.data().begin(), chunk.data().end()),
                                   chunk.eof(), chunk.total_bytes()};
}

// Every failure before the last step returns before the copy into the request's directory begins.
asio::awaitable<OrError<TessnetFcLogPullResult>> VantorGateway::fc_log_pull(TessnetFcLogPullRequest request) {
  using Answer = OrError<TessnetFcLogPullResult>;
  namespace rules = operations_fc_log;
  // Checked before the vehicle is asked, so a faulty request starts no pull.
  if (auto fault = file_records::pull_request_fault(request)) co_return Answer::failure(*fault);
  auto pulling = actions_fc_log::pull(monitor_, request.vehicle_key, request.id);
  auto pulled = co_await std::move(pulling);
  if (auto* error = std::get_if<ReplyError>(&pulled)) co_return Answer::failure(error->text);
  // A reference into `pulled`, which stays in the coroutine frame, so the reply can still be read
  // after the later awaits.
  const auto& reply = std::get<vantor_v2::FcLogPullResponse>(pulled);
  if (!reply.success()) co_return file_records::refused_pull(request, reply);

  // Stripped as find_ready_log strips the listed paths, or the two would never compare equal.
  std::string_view reported = reply.relative_path();
  while (reported.starts_with('/')) reported.remove_prefix(1);
  const std::string wanted_path(reported);
  // The vehicle's name becomes a local file name only by the same rule as a name the
  // operator saves under: one component, no "..", ending in ".ulg".
  const auto file_name = file_records::pulled_log_file_name(wanted_path);
  if (!file_name || !fc_log_files::valid_log_file_name(*file_name)) {
    co_return Answer::failure(std::string(file_records::invalid_log_path_text));
  }

  // The wait clock is fetched once, so the pauses below do not go back to the monitor state.
  const auto waits = tessnet_monitor::model::with_monitor_state(
      *monitor_, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
  std::optional<file_records::TessnetDataFileEntry> ready;
  // At most eight listings with a pause of 250 ms after each miss, so about 2 s of pauses plus the
  // time the listings take.
  for (int listing = 0; listing < rules::kPulledLogListings && !ready; ++listing) {
    // Built anew each turn, since the call below moves it away.
    file_records::TessnetDataFileListQuery query{rules::kPulledLogStorage, rules::kPulledLogPrefix,
                                                 rules::kPulledLogPageSize, ""};
    auto asking = data_file_list(request.vehicle_key, std::move(query));
    auto page = co_await std::move(asking);
    // Only a log that is not there yet is waited for; a listing that fails ends the pull at once.
    if (!page.ok()) co_return Answer::failure(page.error());
    // A reported size of 0 switches the size check off, and the first finished file at that path
    // is taken.
    ready = rules::find_ready_log(page.value().entries, wanted_path, reply.size_bytes());
    if (!ready) {
      auto pausing = vantor::async::async_sleep_until(waits, vantor::async::clock_now(waits) + rules::kPulledLogPause);
      co_await std::move(pausing);
    }
  }
  if (!ready) co_return Answer::failure(rules::kNotYetListed);

  auto publishing = publish_data_file({request.vehicle_key, ready->file_id, std::nullopt}, CachedUrlForm::loopback);
  auto published = co_await std::move(publishing);
  if (!published.ok()) co_return Answer::failure(published.error());
  // The copy of the token just made: another token of the same file id may hold another
  // vehicle's log.
  std::optional<CachedDataFile> cached;
  {
    auto locking = data_file_cache_.read();
    auto table = co_await std::move(locking);
    const auto it = table->find(published.value().token);
    // The entry is copied out so that `table` can go at the end of this block, before the file
    // copy starts.
    if (it != table->end()) cached = it->second;
  }
  // The cache is read only after publishing has returned, so the entry may be missing by now.
  if (!cached) co_return Answer::failure(rules::kCacheGone);
  const fs::path target = fs::path(request.directory) / *file_name;
  // The job owns both paths by value and does its file work on the blocking pool, away from the
  // coroutine's thread.
  auto copying = on_blocking_pool(tasks_, [source = cached->path, target] { return replace_with_copy(source, target); });
  auto copied = co_await std::move(copying);
  if (!copied.ok()) co_return Answer::failure(copied.error());
  // Two layers: `copied` itself fails when the job could not deliver a result, while a text inside
  // it is the copy's own error.
  if (copied.value()) co_return Answer::failure(*copied.value());
  co_return file_records::saved_pull(request, reply, *file_name, cached->size_bytes);
}

// Success has two forms: a path, or an empty optional when the dialog ended without a choice.
// Callers must not treat the empty one as an error.
asio::awaitable<OrError<std::optional<std::string>>> VantorGateway::pick_fc_log_directory() {
  using Answer = OrError<std::optional<std::string>>;
  auto dialogs = options_.file_dialogs;
  if (!dialogs) co_return Answer::failure("file dialogs are not available");
  auto asking = on_blocking_pool(tasks_, [dialogs] { return dialogs->pick_folder(); });
  auto asked = co_await std::move(asking);
  if (!asked.ok()) co_return Answer::failure(asked.error());
  const vantor::platform::DialogAnswer& chosen = asked.value();
  if (!chosen.ok()) co_return Answer::failure(chosen.error());
  if (!chosen.value()) co_return Answer(std::optional<std::string>());
  // The path leaves as UTF-8 text; a folder name that is not valid UTF-8 may therefore not come
  // back as the same path.
  co_return Answer(std::optional<std::string>(vantor::text::decode_utf8_lossy(chosen.value()->native())));
}

}  // namespace vantor_gateway
