#include "vantor_gateway/http/events/events.hpp"

#include <type_traits>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "async/async_recv.hpp"
#include "async/wait_clock.hpp"
#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/events/client_events.hpp"
#include "vantor_gateway/http/events/event_texts.hpp"
#include "vantor_gateway/http/write_progress.hpp"
#include "visual_event_forwarder/visual_coalesce.hpp"

namespace vantor_gateway::http::events {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using vantor::async::RecvStatus;
using vantor::async::SharedValue;

namespace {


using Item = std::variant<SharedValue<TessnetTelemetrySnapshotEvent>, SharedValue<TessnetVisualSampleEvent>,
                          SharedValue<TessnetShellOutputEvent>>;

struct Client : std::enable_shared_from_this<Client> {
  Client(tcp::socket socket, std::chrono::milliseconds stall, std::shared_ptr<StreamLosses> losses,
         vantor::async::WaitClock clock)
      : ws(std::move(socket)),
        events(std::move(losses), "event socket", std::move(clock)),
        write_stall(stall),
        progress_timer(ws.get_executor()) {}

  websocket::stream<tcp::socket> ws;
  // What waits for this client's socket; point clouds wait in `pending` until the next tick.
  ClientEvents<Item> events;
  vantor::visual_event_forwarder::LatestPointCloudEvents pending;
  std::array<asio::cancellation_signal, 4> cancel;  // three channels and the timer
  // A reader that takes nothing of the bytes waiting for it for this long is dropped; one
  // that reads slowly keeps its socket however long a message takes.
  std::chrono::milliseconds write_stall;
  asio::steady_timer progress_timer;
  bool stopped = false;

  // On the client's strand.
  void stop() {
    if (stopped) return;
    stopped = true;
    events.close();
    for (auto& signal : cancel) signal.emit(asio::cancellation_type::all);
    progress_timer.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).close(ec);
  }

  template <class T>
  void take(SharedValue<T> event) {
    if constexpr (std::is_same_v<T, TessnetVisualSampleEvent>) {
      if (vantor::visual_event_forwarder::is_point_cloud(*event)) return pending.push(std::move(event));
    }
    const T& value = *event;
    events.push(Item{std::move(event)}, value);
  }

  // The text is shared with the other clients; it stays alive until the write ends.
  asio::awaitable<bool> send_text(FrameText text) {
    boost::system::error_code ec;
    ws.text(true);
    co_await ws.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
};

// For the socket's whole life, also between writes: bytes that wait unread in the
// connection's buffers count as much as a write that waits.
asio::awaitable<void> watch_reader(std::shared_ptr<Client> client) {
  const int fd = beast::get_lowest_layer(client->ws).native_handle();
  StallCheck progress;
  progress.restart(fd, StallCheck::Clock::now());
  while (!client->stopped) {
    client->progress_timer.expires_at(progress.next_check(StallCheck::Clock::now(), client->write_stall));
    boost::system::error_code ec;
    co_await client->progress_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (client->stopped) co_return;
    if (progress.stalled(fd, StallCheck::Clock::now(), client->write_stall)) break;
  }
  client->stop();
}

// Takes each event as it comes, however busy the socket is.
template <class T>
asio::awaitable<void> forward(std::shared_ptr<Client> client, vantor::async::BroadcastReceiver<T> rx) {
  for (;;) {
    auto r = co_await vantor::async::async_recv(rx, asio::use_awaitable);
    if (r.status == RecvStatus::lagged) {
      client->events.lost(r.missed);
      continue;
    }
    if (r.status != RecvStatus::value || client->stopped) break;
    client->take(std::move(*r.value));
  }
  client->stop();
}

// Each tick puts the pending point clouds in line, in key order; one still waiting from the
// last tick is replaced by its stream's newer cloud.
asio::awaitable<void> tick(std::shared_ptr<Client> client, vantor::async::WaitClock clock) {
  auto due = vantor::async::clock_now(clock);
  for (;;) {
    if (!co_await vantor::async::async_sleep_until(clock, due) || client->stopped) co_return;
    for (auto& event : client->pending.drain()) {
      const TessnetVisualSampleEvent& value = *event;
      client->events.push(Item{std::move(event)}, value);
    }
    due = vantor::visual_event_forwarder::next_flush(due, vantor::async::clock_now(clock));
  }
}

asio::awaitable<void> read_client(std::shared_ptr<Client> client) {
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    // Pings are answered with their payload by the WebSocket layer while it reads.
    co_await client->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    buffer.consume(buffer.size());
  }
  client->stop();
}

asio::awaitable<void> push_host_events(std::shared_ptr<Client> client, SharedGateway gateway) {
  auto executor = client->ws.get_executor();
  auto spawn = [&](asio::awaitable<void> task, asio::cancellation_signal& signal) {
    asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  };
  spawn(forward(client, gateway->subscribe_telemetry()), client->cancel[0]);
  spawn(forward(client, gateway->subscribe_visual()), client->cancel[1]);
  spawn(forward(client, gateway->subscribe_shell()), client->cancel[2]);
  spawn(tick(client, gateway->event_clock()), client->cancel[3]);
  asio::co_spawn(executor, read_client(client), asio::detached);
  asio::co_spawn(executor, watch_reader(client), asio::detached);

  EventTexts& texts = gateway->event_texts();
  while (!client->stopped) {
    auto next = client->events.pop();
    if (!next) {
      co_await client->events.wait();
      continue;
    }
    const bool sent = co_await std::visit([&](const auto& event) { return client->send_text(texts.text(event)); }, *next);
    if (!sent) break;
  }
  client->stop();
}

bool header_has_token(const std::string* value, std::string_view token) {
  if (value == nullptr) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string host_event_text(const TessnetTelemetrySnapshotEvent& event) { return wrap_event("telemetry", event); }
std::string host_event_text(const TessnetVisualSampleEvent& event) { return wrap_event("visual", event); }
std::string host_event_text(const TessnetShellOutputEvent& event) { return wrap_event("shell", event); }

asio::awaitable<HttpResponse> host_events(SharedGateway gateway, HttpRequest request, std::string) {
  if (request.method != "GET") co_return plain_text(405, "Request method must be `GET`");
  if (!header_has_token(request.header("Connection"), "upgrade")) {
    co_return plain_text(400, "Connection header did not include 'upgrade'");
  }
  if (!header_has_token(request.header("Upgrade"), "websocket")) {
    co_return plain_text(400, "`Upgrade` header did not include 'websocket'");
  }
  const std::string* version = request.header("Sec-WebSocket-Version");
  if (version == nullptr || *version != "13") {
    // The refusal names the version this server speaks, so a client can retry with it.
    co_return plain_text(400, "`Sec-WebSocket-Version` header did not include '13'")
        .with_header("Sec-WebSocket-Version", "13");
  }
  if (request.header("Sec-WebSocket-Key") == nullptr) co_return plain_text(400, "`Sec-WebSocket-Key` header missing");

  HttpResponse r;
  r.status = 101;
  r.takeover = [gateway](tcp::socket socket, HttpRequest opening) -> asio::awaitable<void> {
    const bool loopback = opening.peer && is_loopback_peer(opening.peer->address());
    const auto& limits = gateway->transport_limits();
    limit_send_buffer(socket.native_handle(), limits.event_send_buffer_bytes);
    auto client = std::make_shared<Client>(std::move(socket), limits.write_stall, gateway->event_losses(),
                                           gateway->event_clock());
    beast::http::request<beast::http::empty_body> head{beast::http::verb::get, opening.target, 11};
    for (const auto& [name, value] : opening.headers) head.insert(name, value);
    // Every client message is dropped unread: past the small limit the socket closes (1009).
    client->ws.read_message_max(limits.event_message_limit_bytes);
    // A close code past 4999 is none the protocol defines: the connection fails instead of
    // echoing it (the layer would send it back as it came).
    client->ws.control_callback([raw = &client->ws](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || raw->reason().code <= 4999) return;
      boost::system::error_code ignored;
      beast::get_lowest_layer(*raw).close(ignored);
    });
    boost::system::error_code ec;
    co_await client->ws.async_accept(head, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::weak_ptr<Client> weak = client;
    auto executor = client->ws.get_executor();
    const auto id = gateway->upgraded_sockets().add(loopback, opening.access_generation, [weak, executor] {
      asio::post(executor, [weak] {
        if (auto c = weak.lock()) c->stop();
      });
    });
    // Let in just before its token changed: its right to the stream is gone already.
    if (!id) co_return;
    co_await push_host_events(client, gateway);
    gateway->upgraded_sockets().remove(*id);
  };
  co_return r;
}

}  // namespace vantor_gateway::http::events
