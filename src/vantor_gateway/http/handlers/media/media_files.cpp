#include "vantor_gateway/http/handlers/media/media_files.hpp"

#include "vantor_gateway/http/file_body.hpp"
#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/operations_media.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::http::media {

namespace {

namespace asio = boost::asio;
using operations_media::CachedMediaFile;

// Every answer of the route: the body is never sniffed into something else, and a page
// that is opened anyway runs without scripts or its origin.
HttpResponse& with_guards(HttpResponse& response) {
  response.with_header("X-Content-Type-Options", "nosniff");
  response.with_header("Content-Security-Policy", "sandbox");
  return response;
}

HttpResponse bare(unsigned status) {
  HttpResponse response;
  response.status = status;
  return std::move(with_guards(response));
}

}  // namespace

RouteHandler media_file() {
  return [](SharedGateway gateway, HttpRequest request, std::string token) -> asio::awaitable<HttpResponse> {
    std::optional<CachedMediaFile> entry;
    {
      auto reading = gateway->media_cache().read();
      auto table = co_await std::move(reading);
      if (const auto found = table->find(token); found != table->end()) entry = found->second;
    }
    if (!entry) co_return bare(404);
    if (entry->expires_at_ms && *entry->expires_at_ms < operations_media::now_ms()) {
      auto writing = gateway->media_cache().write();
      auto table = co_await std::move(writing);
      table->erase(token);
      co_return bare(410);
    }
    // Opened per request on the blocking pool, and read there 64 KiB at a time.
    auto opening = open_file_on_pool(gateway->task_executor(), entry->path);
    OpenedFile opened = co_await std::move(opening);
    if (!opened.file || opened.size == 0) co_return bare(404);
    const std::optional<std::string> range = range_header(request);
    if (answer_range(range, opened.size).kind == RangeAnswer::unsatisfiable) {
      HttpResponse refused = bare(416);
      refused.with_header("Content-Range", "bytes */" + std::to_string(opened.size));
      co_return refused;
    }

    // Only passive types are shown inline; anything else is handed over as a download.
    const bool passive = is_passive_media_type(entry->mime_type);
    const bool attachment = entry->as_attachment || !passive;
    HttpResponse head;
    head.with_header("Content-Type", passive ? entry->mime_type : "application/octet-stream");
    head.with_header("Cache-Control", "private, max-age=3600");
    if (attachment) {
      head.with_header("Content-Disposition", "attachment; filename=\"" + attachment_file_name(entry->file_name) + "\"");
    }
    with_guards(head);
    // The desktop window and the gateway's own pages may read the body from script; the
    // router has already refused every other origin.
    if (const std::string* origin = request.header("Origin")) {
      head.with_header("Access-Control-Allow-Origin", *origin);
    }
    head.with_header("Vary", "Origin");
    for (const auto& [name, value] : head.headers) {
      if (!acceptable_header_value(value)) co_return bare(500);
    }
    co_return ranged_file_answer(gateway->task_executor(), std::move(opened), range, std::move(head.headers));
  };
}

}  // namespace vantor_gateway::http::media
