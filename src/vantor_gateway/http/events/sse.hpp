#pragma once

// Server-sent event streams: one "data:" message per broadcast event, written as one chunk,
// and the comment ": keep-alive" after 10 s without one. Each stream takes its channel's
// events as they come into a line of its own (`ClientEvents`), so a client that reads slowly
// gets the newest telemetry block of each vehicle instead of the old ones the channel kept,
// and loses the oldest shell lines past its bounds (counted), while the producer and the
// other clients go on.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/broadcast.hpp"
#include "async/wait_clock.hpp"
#include "vantor_gateway/http/events/client_events.hpp"
#include "vantor_gateway/http/request.hpp"

namespace vantor_gateway {
class VantorGateway;
}

namespace vantor_gateway::http::events {

inline constexpr auto kKeepAlivePeriod = std::chrono::seconds(10);
inline constexpr std::string_view kKeepAliveText = ": keep-alive\n\n";

// "data: " + text + "\n\n"; the text must hold no line end (compact JSON holds none).
std::string sse_message(std::string_view text);

// The head of an event stream: 200, "text/event-stream", "no-cache", and the small kernel
// buffer of `send_buffer_bytes` (TransportLimits::event_send_buffer_bytes).
HttpResponse sse_head(std::size_t send_buffer_bytes);

// Where a stream's parts come from: the gateway's count of what clients lose, the clock of
// the keep-alive and of the loss lines, the name its loss lines give it, and its kernel buffer.
struct SseSource {
  std::shared_ptr<StreamLosses> losses;
  vantor::async::WaitClock clock;
  std::string name;
  std::size_t send_buffer_bytes = 0;
};
// The gateway's, for a stream named `name`.
SseSource sse_source(const VantorGateway& gateway, std::string name);

// Streams `receiver`'s events until the channel closes or the client goes: those `keep`
// takes, each as `text` writes it on one line.
template <class T>
HttpResponse sse_stream(vantor::async::BroadcastReceiver<T> receiver, SseSource source,
                        std::function<bool(const T&)> keep, std::function<std::string(const T&)> text) {
  using Events = ClientEvents<vantor::async::SharedValue<T>>;
  struct Stream {
    Stream(vantor::async::BroadcastReceiver<T> r, std::shared_ptr<Events> e) : receiver(std::move(r)), events(std::move(e)) {}
    vantor::async::BroadcastReceiver<T> receiver;
    std::shared_ptr<Events> events;
    boost::asio::cancellation_signal stop;
  };
  // Made when the body starts, on the connection's strand.
  HttpResponse response = sse_head(source.send_buffer_bytes);
  auto receiving = std::make_shared<std::optional<vantor::async::BroadcastReceiver<T>>>(std::move(receiver));
  response.stream = [receiving, source = std::move(source), keep = std::move(keep), text = std::move(text)](
                        BodyStream& out) -> boost::asio::awaitable<void> {
    using vantor::async::RecvStatus;
    if (!*receiving) co_return;
    auto stream = std::make_shared<Stream>(std::move(**receiving),
                                           std::make_shared<Events>(source.losses, source.name, source.clock));
    receiving->reset();
    // The channel's side: every event as it comes, whatever the writes wait for.
    auto drain = [](std::shared_ptr<Stream> s, std::function<bool(const T&)> wanted) -> boost::asio::awaitable<void> {
      for (;;) {
        auto r = co_await vantor::async::async_recv(s->receiver, boost::asio::use_awaitable);
        if (r.status == RecvStatus::lagged) {
          s->events->lost(r.missed);
          continue;
        }
        if (r.status != RecvStatus::value) break;
        const T& event = **r.value;
        if (wanted(event)) s->events->push(std::move(*r.value), event);
      }
      s->events->close();
    };
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, drain(stream, keep),
                          boost::asio::bind_cancellation_slot(stream->stop.slot(), boost::asio::detached));
    // However the body ends (the client gone cancels it), the channel's side ends with it.
    struct StopDrain {
      std::shared_ptr<Stream> s;
      ~StopDrain() { s->stop.emit(boost::asio::cancellation_type::all); }
    } stop_drain{stream};
    Events& events = *stream->events;
    auto quiet_until = vantor::async::clock_now(source.clock) + kKeepAlivePeriod;
    for (;;) {
      if (auto next = events.pop()) {
        // Named: the write only views its text, and runs after this statement.
        const std::string message = sse_message(text(**next));
        auto writing = out.write(message);
        if (!co_await std::move(writing)) co_return;
        quiet_until = vantor::async::clock_now(source.clock) + kKeepAlivePeriod;
        continue;
      }
      if (events.closed()) co_return;
      auto waiting = events.wait_until(quiet_until);
      const auto woke = co_await std::move(waiting);
      if (woke == Events::Woke::cancelled) co_return;
      if (woke == Events::Woke::deadline) {
        auto writing = out.write(kKeepAliveText);
        if (!co_await std::move(writing)) co_return;
        quiet_until = vantor::async::clock_now(source.clock) + kKeepAlivePeriod;
      }
    }
  };
  return response;
}

}  // namespace vantor_gateway::http::events
