/*
 * Maps the shell requests onto the gateway's shell operations and streams shell output as events.
 * Opening, writing, resizing and closing each read a JSON record, move its ids into the operation
 * and await the outcome. The event route reads its query instead, subscribes to the gateway's
 * shell output and filters it for the connection and session asked for. The session id is what
 * ties these calls together: writing, resizing and closing must name it.
 */
#include "vantor_gateway/http/handlers/shell/shell_routes.hpp"

#include "record/record.hpp"
#include "vantor_gateway/http/events/sse.hpp"
#include "vantor_gateway/http/handlers/shell/shell_requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::http::shell {

namespace asio = boost::asio;

namespace {

// Here a set optional means failure, even if its text is empty; an empty optional is success and
// answers 204 without a body.
HttpResponse no_content_or(const std::optional<std::string>& error) {
  if (error) return api_error(400, *error);
  HttpResponse response;
  response.status = 204;
  return response;
}

}  // namespace

RouteHandler shell_open() {
  return json_route<ShellOpenRequest>([](SharedGateway gateway, ShellOpenRequest r) -> asio::awaitable<HttpResponse> {
    // The size goes on unchecked at this point; a body without cols and rows arrives as 80 x 24.
    auto opening = gateway->shell_open(std::move(r.connection_id), r.cols, r.rows);
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return api_error(400, opened.error());
    co_return json_text(200, vantor::record::to_text(opened.value()));
  });
}

RouteHandler shell_write() {
  return json_route<ShellWriteRequest>([](SharedGateway gateway, ShellWriteRequest r) -> asio::awaitable<HttpResponse> {
    // The data is handed over still in base64; this route does not decode it.
    auto writing = gateway->shell_write(std::move(r.connection_id), std::move(r.session_uid), std::move(r.data_base64));
    auto written = co_await std::move(writing);
    if (!written.ok()) co_return api_error(400, written.error());
    // The JSON can be put together by hand because the value is a number and needs no escaping.
    co_return json_text(200, "{\"bytesWritten\":" + std::to_string(written.value()) + "}");
  });
}

RouteHandler shell_resize() {
  return json_route<ShellResizeRequest>(
      [](SharedGateway gateway, ShellResizeRequest r) -> asio::awaitable<HttpResponse> {
        auto resizing = gateway->shell_resize(std::move(r.connection_id), std::move(r.session_uid), r.cols, r.rows);
        co_return no_content_or(co_await std::move(resizing));
      });
}

RouteHandler shell_close() {
  return json_route<ShellSessionRequest>(
      [](SharedGateway gateway, ShellSessionRequest r) -> asio::awaitable<HttpResponse> {
        auto closing = gateway->shell_close(std::move(r.connection_id), std::move(r.session_uid));
        co_return no_content_or(co_await std::move(closing));
      });
}

asio::awaitable<HttpResponse> shell_events(SharedGateway gateway, HttpRequest request, std::string) {
  std::optional<std::string_view> query;
  // The view points into `request`, which lives in this coroutine's frame; the query read from it
  // holds its own strings.
  if (request.query) query = *request.query;
  auto read = read_shell_events_query(query);
  if (!read.ok()) co_return plain_text(400, "Failed to deserialize query string: " + read.error());
  ShellEventsQuery wanted = std::move(read).value();
  // Subscribed now: the stream carries the output sent after the request arrived. The
  // connection is not checked: a stream may wait for a session not opened yet.
  co_return events::sse_stream<TessnetShellOutputEvent>(
      gateway->subscribe_shell(), events::sse_source(*gateway, "shell stream"),
      [wanted = std::move(wanted)](const TessnetShellOutputEvent& event) {
        if (event.connection_id != wanted.connection_id) return false;
        // Without a sessionUid every session of the connection passes. An empty "sessionUid=" is
        // still a filter and matches only events whose session id is empty.
        return !wanted.session_uid || event.session_uid == *wanted.session_uid;
      },
      [](const TessnetShellOutputEvent& event) { return vantor::record::to_text(event); });
}

}  // namespace vantor_gateway::http::shell
