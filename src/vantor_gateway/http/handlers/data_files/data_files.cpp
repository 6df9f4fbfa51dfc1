/*
 * Answers the data file routes: typed JSON requests are passed to gateway operations and their
 * results turned into answers, while cached files are streamed by token. The two sides meet in the
 * gateway's data file cache, a table behind a read/write lock that maps a token to a path, name,
 * type and optional expiry. Serving a token looks it up, checks its expiry, opens the file on the
 * blocking pool and leaves status, range and body to `ranged_file_answer`.
 */
#include "vantor_gateway/http/handlers/data_files/data_files.hpp"

#include <memory>

#include "tessnet_monitor/actions/media/data_files_transfer.hpp"
#include "vantor_gateway/http/file_body.hpp"
#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/operations/blocking_work.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

namespace vantor_gateway::http::data_files {

namespace asio = boost::asio;
namespace records = tessnet_monitor::model::types::media;

namespace {

HttpResponse empty(unsigned status) {
  HttpResponse response;
  response.status = status;
  return response;
}

}  // namespace

RouteHandler list() {
  return json_route<records::TessnetDataFileListRequest>(
      [](SharedGateway gateway, records::TessnetDataFileListRequest request) -> asio::awaitable<HttpResponse> {
        auto listing = gateway->data_file_list(std::move(request.vehicle_key), std::move(request.query));
        co_return record_answer(co_await std::move(listing));
      });
}

RouteHandler download() {
  return json_route<records::TessnetDataFileDownloadRequest>(
      [](SharedGateway gateway, records::TessnetDataFileDownloadRequest request) -> asio::awaitable<HttpResponse> {
        // A browser on the LAN cannot reach the gateway's loopback address: the URL is the
        // path alone, joined to the address the caller used.
        auto caching = gateway->cache_data_file(std::move(request), CachedUrlForm::relative);
        co_return record_answer(co_await std::move(caching));
      });
}

RouteHandler cancel() {
  return json_route<records::TessnetDataFileDownloadRequest>(
      [](SharedGateway gateway, records::TessnetDataFileDownloadRequest request) -> asio::awaitable<HttpResponse> {
        // A returned text means the cancel failed and becomes the 400's message; nothing is
        // awaited, so the call runs to its end on the thread that took the request.
        if (auto error = gateway->cancel_data_file(request.vehicle_key, request.file_id)) {
          co_return api_error(400, *error);
        }
        co_return empty(204);
      });
}

RouteHandler export_file() {
  return json_route<records::TessnetDataFileDownloadRequest>(
      [](SharedGateway gateway, records::TessnetDataFileDownloadRequest request) -> asio::awaitable<HttpResponse> {
        auto exporting = gateway->export_data_file_for_gateway(std::move(request));
        co_return record_answer(co_await std::move(exporting));
      });
}

RouteHandler partial() {
  return json_route<records::TessnetDataFilePartialRequest>(
      [](SharedGateway gateway, records::TessnetDataFilePartialRequest request) -> asio::awaitable<HttpResponse> {
        // At most 262144 bytes from the local copy: one short read, on the pool all the same.
        auto reading = on_blocking_pool(gateway->task_executor(),
                                        [gateway, request] { return gateway->read_data_file_partial(request); });
        // The job holds its own copies of the gateway and the request, so it does not lean on this
        // coroutine's frame while it runs.
        auto read = co_await std::move(reading);
        if (!read.ok()) co_return api_error(400, read.error());
        co_return record_answer(read.value());
      });
}

// Request and token are taken by value because they are used again after the coroutine has been
// suspended.
asio::awaitable<HttpResponse> file(SharedGateway gateway, HttpRequest request, std::string token) {
  // The entry is copied out so that the read lock ends with the block and is not held while the
  // file is opened and sent.
  std::optional<CachedDataFile> entry;
  {
    auto locking = gateway->data_file_cache().read();
    auto table = co_await std::move(locking);
    const auto found = table->find(token);
    if (found != table->end()) entry = found->second;
  }
  if (!entry) co_return empty(404);
  // An entry without an expiry is served for as long as it is in the table. The limit itself still
  // counts as valid: an expiry of 5000 is served at 5000 and refused at 5001.
  if (entry->expires_at_ms && *entry->expires_at_ms < operations_media::now_ms()) {
    {
      // The read lock must be gone by here, or this wait for the write lock would wait on the
      // request's own read lock. With the entry erased, a later request for the token gets 404
      // instead of 410.
      auto locking = gateway->data_file_cache().write();
      auto table = co_await std::move(locking);
      table->erase(token);
    }
    co_return empty(410);
  }
  auto opening = open_file_on_pool(gateway->task_executor(), entry->path);
  OpenedFile opened = co_await std::move(opening);
  // A copy that has vanished from disk, or is not a regular file, gets the same 404 as an unknown
  // token; its entry stays in the table.
  if (!opened.file) co_return empty(404);

  // Only the headers of this response are used: they are moved into the ranged answer and so go
  // out with 200, 206 and 416 alike, but not with the 404 and 410 above.
  HttpResponse head;
  const bool passive = media::is_passive_media_type(entry->mime_type);
  head.with_header("Content-Type", passive ? entry->mime_type : "application/octet-stream");
  if (!passive) {
    // The name ends up inside a quoted header value, where a stray quote would end it early; if
    // sanitizing leaves nothing, a fixed name stands in.
    std::string name = tessnet_monitor::actions::media_data_files::transfer::sanitize(entry->name);
    if (name.empty()) name = "data-file";
    head.with_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  }
  head.with_header("X-Content-Type-Options", "nosniff");
  // Should a browser open the answer as a page, it gets an origin of its own and runs no scripts.
  head.with_header("Content-Security-Policy", "sandbox");
  // Only origins the gateway let through reach this far: its own and the desktop window's.
  if (const std::string* origin = request.header("Origin")) {
    head.with_header("Access-Control-Allow-Origin", *origin);
    // The answer names one origin, so a cache must not reuse it for a request from another.
    head.with_header("Vary", "Origin");
  }
  // 64 KiB at a time, each read on the blocking pool: the whole file is never in memory.
  // One "bytes=" range is answered 206, as the media files are.
  co_return ranged_file_answer(gateway->task_executor(), std::move(opened), range_header(request),
                               std::move(head.headers));
}

}  // namespace vantor_gateway::http::data_files
