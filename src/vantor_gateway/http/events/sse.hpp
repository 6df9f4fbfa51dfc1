#pragma once

// Server-sent event streams: one "data:" message per broadcast event, written as one chunk,
// and the comment ": keep-alive" after 10 s without one. Each stream holds its own receiver,
// so a client that reads slowly falls behind on the channel and skips the events lost there
// (without a marker) while the producer and the other clients go on.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "async/broadcast.hpp"
#include "async/wait_clock.hpp"
#include "vantor_gateway/http/request.hpp"

namespace vantor_gateway::http::events {

inline constexpr auto kKeepAlivePeriod = std::chrono::seconds(10);
inline constexpr std::string_view kKeepAliveText = ": keep-alive\n\n";

// "data: " + text + "\n\n"; the text must hold no line end (compact JSON holds none).
std::string sse_message(std::string_view text);

// The head of an event stream: 200, "text/event-stream", "no-cache".
HttpResponse sse_head();

// Streams `receiver`'s events until the channel closes or the client goes; `text` gives an
// event's one-line text, or none to skip it. The keep-alive timer reads `clock`.
template <class T>
HttpResponse sse_stream(vantor::async::BroadcastReceiver<T> receiver, vantor::async::WaitClock clock,
                        std::function<std::optional<std::string>(const T&)> text) {
  HttpResponse response = sse_head();
  auto shared = std::make_shared<vantor::async::BroadcastReceiver<T>>(std::move(receiver));
  response.stream = [shared, clock = std::move(clock), text = std::move(text)](
                        BodyStream& out) -> boost::asio::awaitable<void> {
    using vantor::async::RecvStatus;
    auto quiet_until = vantor::async::clock_now(clock) + kKeepAlivePeriod;
    for (;;) {
      auto receiving = vantor::async::async_recv_until(*shared, clock, quiet_until, boost::asio::use_awaitable);
      auto r = co_await std::move(receiving);
      if (r.status == RecvStatus::lagged) continue;
      if (r.status == RecvStatus::empty) {
        auto writing = out.write(kKeepAliveText);
        if (!co_await std::move(writing)) co_return;
        quiet_until = vantor::async::clock_now(clock) + kKeepAlivePeriod;
        continue;
      }
      if (r.status != RecvStatus::value) co_return;
      std::optional<std::string> line = text(**r.value);
      if (!line) continue;
      // Named: the write only views its text, and runs after this statement.
      const std::string message = sse_message(*line);
      auto writing = out.write(message);
      if (!co_await std::move(writing)) co_return;
      quiet_until = vantor::async::clock_now(clock) + kKeepAlivePeriod;
    }
  };
  return response;
}

}  // namespace vantor_gateway::http::events
