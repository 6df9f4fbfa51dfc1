#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "async/async_recv.hpp"
#include "async/broadcast.hpp"
#include "async/manual_steady_clock.hpp"
#include "webview_host/application.hpp"

namespace vantor::webview_host {

// One line for the operator's terminal: a failed delivery or a lag. Nothing a forwarder
// meets reaches the session log or the pages.
using ReportLine = std::function<void(const std::string& line)>;

inline void report_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// What a forwarder runs on: where its lines go (empty: standard error), the clock of its
// timed waits (null: the steady clock), the seed of its coin (none: a random one) and what
// it does once as its first step, before its first receive (a start-up mark).
struct ForwarderOptions {
  ReportLine report;
  async::WaitClock clock;
  std::optional<std::uint32_t> seed;
  std::function<void()> started;

  void line(const std::string& text) const { report ? report(text) : report_to_stderr(text); }
};

// The lines of one pass-through forwarder.
struct PassThroughTexts {
  std::string delivery_failed;                        // followed by the error's text
  std::function<std::string(std::uint64_t)> lagged;  // the line for `count` lost messages
};

// No latest-value key: every value is delivered in turn.
struct EveryValue {
  template <class T>
  std::string operator()(const T&) const {
    return {};
  }
};

// Re-emits every value of `receiver` to all windows as `event`, converted by `to_json`, with
// `latest_key` of the value (Application::emit: only the newest of a key waits). A
// failed emission writes one line and the loop goes on; so does a lag, with the count lost,
// since the next value is still worth showing. Ends when the channel closes, or after the
// one line of the first emission that fails because the application exits (no window will
// see another, and a line per event would flood the terminal during the shutdown).
template <class T, class ToJson, class LatestKey = EveryValue>
boost::asio::awaitable<void> forward_events(Application& app, async::BroadcastReceiver<T> receiver,
                                            std::string event, ToJson to_json, PassThroughTexts texts,
                                            ForwarderOptions options, LatestKey latest_key = {}) {
  if (options.started) options.started();
  for (;;) {
    auto receiving = async::async_recv(receiver, boost::asio::use_awaitable);
    auto received = co_await std::move(receiving);
    if (received.status == async::RecvStatus::lagged) {
      options.line(texts.lagged(received.missed));
      continue;
    }
    if (!received) co_return;
    const T& value = **received.value;
    if (auto failed = app.emit(event, to_json(value), latest_key(value))) {
      options.line(texts.delivery_failed + *failed);
      if (app.exiting()) co_return;
    }
  }
}

// `forward_events` as a task on the application's executor; returns at once.
template <class T, class ToJson>
void start_event_forwarder(Application& app, async::BroadcastReceiver<T> receiver, std::string event,
                           ToJson to_json, PassThroughTexts texts, ForwarderOptions options = {}) {
  auto task = forward_events(app, std::move(receiver), std::move(event), std::move(to_json), std::move(texts),
                             std::move(options));
  boost::asio::co_spawn(app.executor(), std::move(task), boost::asio::detached);
}

}  // namespace vantor::webview_host
