/*
 * Serves the session routes: defaults, snapshots, the telemetry stream, discovery, connections and
 * selection. Handlers without a body are coroutines themselves, while those with one are built by
 * json_route around a record type. Most start a gateway operation, await it and pass the result to
 * one of two shared answer functions, which the endpoint and stop routes use as well. Operations
 * that can fail go through the one that knows errors; the rest answer 200 directly.
 */
#include "vantor_gateway/http/handlers/session/monitor_routes.hpp"

#include "record/record.hpp"
#include "vantor_gateway/http/events/sse.hpp"
#include "vantor_gateway/http/gzip_body.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway::http::session {

namespace asio = boost::asio;

HttpResponse snapshot_answer(const TessnetMonitorSnapshot& snapshot) {
  // Built under the monitor lock, written here after it was released.
  return json_text(200, vantor::record::to_text(snapshot));
}

// The value is read only after the error branch has returned. The success path reuses
// snapshot_answer, so both kinds of route send the same JSON.
HttpResponse monitor_answer(const MonitorAnswer& answer) {
  if (!answer.ok()) return api_error(400, answer.error());
  return snapshot_answer(answer.value());
}

asio::awaitable<HttpResponse> tessnet_defaults(SharedGateway gateway, HttpRequest, std::string) {
  co_return json_text(200, vantor::record::to_text(gateway->defaults()));
}

// The console polls this one while a fleet is connected: some 7 KB a vehicle, mostly the
// same keys again, so it goes out gzipped to a client that takes gzip.
asio::awaitable<HttpResponse> snapshot(SharedGateway gateway, HttpRequest request, std::string) {
  // The pointer is null when the header is absent, so it is tested before use and such a client
  // gets the plain body.
  const std::string* accepted = request.header("Accept-Encoding");
  const bool gzip = accepted && accepts_gzip(*accepted);
  // The same flag picks the body and the Content-Encoding below. They must agree, or the client
  // would misread the bytes.
  HttpResponse answer = json_text(200, gateway->snapshot_body(gzip));
  // Set for the plain body too, so a shared cache keeps the two forms apart and does not hand gzip
  // to a client that cannot read it.
  answer.with_header("Vary", "Accept-Encoding");
  if (gzip) answer.with_header("Content-Encoding", "gzip");
  co_return answer;
}

// The first lambda accepts every event, so the stream is not narrowed to one vehicle; the second
// writes an event as JSON text.
asio::awaitable<HttpResponse> telemetry_stream(SharedGateway gateway, HttpRequest, std::string) {
  // Subscribed now: the stream carries the events published after the request arrived.
  co_return events::sse_stream<TessnetTelemetrySnapshotEvent>(
      gateway->subscribe_telemetry(), events::sse_source(*gateway, "telemetry stream"),
      [](const TessnetTelemetrySnapshotEvent&) { return true; },
      [](const TessnetTelemetrySnapshotEvent& event) { return vantor::record::to_text(event); });
}

// The scan yields a bare snapshot, not a result that may hold an error, so this route has no 400
// of its own.
asio::awaitable<HttpResponse> start_discovery(SharedGateway gateway, HttpRequest, std::string) {
  auto scanning = gateway->start_discovery();
  co_return snapshot_answer(co_await std::move(scanning));
}

asio::awaitable<HttpResponse> connect(SharedGateway gateway, HttpRequest, std::string) {
  auto connecting = gateway->connect();
  co_return monitor_answer(co_await std::move(connecting));
}

// The config is moved into the operation; the frame's copy must not be used after that.
RouteHandler start_monitor() {
  return json_route<TessnetMonitorConfig>(
      [](SharedGateway gateway, TessnetMonitorConfig config) -> asio::awaitable<HttpResponse> {
        auto starting = gateway->start_monitor(std::move(config));
        co_return monitor_answer(co_await std::move(starting));
      });
}

RouteHandler connect_endpoint() {
  return json_route<EndpointConnectRequest>(
      [](SharedGateway gateway, EndpointConnectRequest request) -> asio::awaitable<HttpResponse> {
        // The address goes on as received, with no trimming here, since the connect does that.
        auto connecting = gateway->connect_endpoint(std::move(request.remote_ip), request.remote_tcp_port);
        co_return monitor_answer(co_await std::move(connecting));
      });
}

RouteHandler connect_discovered() {
  return json_route<SelectDeviceRequest>(
      [](SharedGateway gateway, SelectDeviceRequest request) -> asio::awaitable<HttpResponse> {
        auto connecting = gateway->connect_discovered(std::move(request.device_id));
        co_return monitor_answer(co_await std::move(connecting));
      });
}

// Uses snapshot_answer because the operation yields a snapshot without an error alternative,
// unlike the connect routes.
RouteHandler disconnect() {
  return json_route<ConnectionRequest>(
      [](SharedGateway gateway, ConnectionRequest request) -> asio::awaitable<HttpResponse> {
        auto disconnecting = gateway->disconnect(std::move(request.connection_id));
        co_return snapshot_answer(co_await std::move(disconnecting));
      });
}

// Can answer 400, so the result goes through monitor_answer although the request has the same
// shape as a disconnect.
RouteHandler retry_clock() {
  return json_route<ConnectionRequest>(
      [](SharedGateway gateway, ConnectionRequest request) -> asio::awaitable<HttpResponse> {
        auto retrying = gateway->retry_clock(std::move(request.connection_id));
        co_return monitor_answer(co_await std::move(retrying));
      });
}

// The selection returns its result directly, so nothing is awaited. The lambda is still a
// coroutine, as its declared return type is an awaitable.
RouteHandler select_discovered_device() {
  return json_route<SelectDeviceRequest>(
      [](SharedGateway gateway, SelectDeviceRequest request) -> asio::awaitable<HttpResponse> {
        co_return monitor_answer(gateway->select_discovered_device(request.device_id));
      });
}

RouteHandler select_vehicle() {
  return json_route<VehicleRequest>([](SharedGateway gateway, VehicleRequest request) -> asio::awaitable<HttpResponse> {
    // Completes without suspending, so the key can be passed from `request` without a move.
    co_return monitor_answer(gateway->select_vehicle(request.vehicle_key));
  });
}

}  // namespace vantor_gateway::http::session
