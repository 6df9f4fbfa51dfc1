/*
 * Moves visual samples from a broadcast channel to the application's windows in a single
 * coroutine. Each pass either flushes the pending point clouds, when the tick is due, or handles
 * one received message, which is emitted at once or put in the pending store. As only this
 * coroutine touches the store, it needs no lock.
 */
#include "visual_event_forwarder/visual_event_forwarder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <random>
#include <string>

#include "async/wait_clock.hpp"
#include "record/record.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "visual_event_forwarder/visual_coalesce.hpp"

namespace vantor::visual_event_forwarder {
namespace {

namespace asio = boost::asio;
using async::RecvStatus;
using async::SteadyTime;
using Received = VisualReceiver::Result;

// False once the application exits: the loop then ends after its one line.
bool flush(webview_host::Application& app, LatestPointCloudEvents& pending,
           const webview_host::ForwarderOptions& options) {
  // drain has emptied the store before the first emit, so an event that fails is reported and not
  // tried again.
  for (const auto& event : pending.drain()) {
    if (auto failed = app.emit(kVisualEvent, record::to_value(*event), tessnet_monitor::model::latest_key(*event))) {
      options.line("Point-cloud event delivery failed: " + *failed);
      if (app.exiting()) return false;
    }
  }
  return true;
}

}  // namespace

asio::awaitable<void> run(webview_host::Application& app, VisualReceiver receiver,
                          webview_host::ForwarderOptions options) {
  // Runs when the coroutine is first resumed, not when run is called.
  if (options.started) options.started();
  // A given seed makes the order of ticks and messages repeatable.
  std::mt19937 coin(options.seed ? *options.seed : std::random_device{}());
  LatestPointCloudEvents pending;
  SteadyTime due = async::clock_now(options.clock);
  // A receive taken while the tick was due, and handled on a later pass when the coin chose
  // the tick.
  std::optional<Received> held;
  for (;;) {
    const SteadyTime now = async::clock_now(options.clock);
    if (now >= due) {
      if (!held) {
        Received ready = receiver.try_recv();
        // try_recv has already taken the message off the channel, so it must be kept here in case
        // the tick goes first. Lag and close results are held too.
        if (ready.status != RecvStatus::empty) held = std::move(ready);
      }
      // With no message waiting the tick always runs; otherwise an even draw picks it. On an odd
      // draw due stays as it is, so the tick competes again on the next pass.
      if (!held || (coin() & 1u) == 0) {
        if (!flush(app, pending, options)) co_return;
        due = next_flush(due, now);
        continue;
      }
    }
    Received received;
    if (held) {
      received = std::move(*held);
      // Moving out of an optional leaves it engaged; without the reset the next pass would handle
      // an emptied message.
      held.reset();
    } else {
      // Waits no longer than due, so a quiet channel cannot hold back a flush.
      auto waiting = async::async_recv_until(receiver, options.clock, due, asio::use_awaitable);
      received = co_await std::move(waiting);
    }
    switch (received.status) {
      case RecvStatus::empty:
        continue;  // the tick is due
      case RecvStatus::lagged:
        options.line("Visual event forwarder dropped " + std::to_string(received.missed) + " stale frame(s)");
        continue;
      case RecvStatus::closed:
      case RecvStatus::cancelled:
        co_return;
      case RecvStatus::value:
        break;
    }
    VisualEvent event = std::move(*received.value);
    if (is_point_cloud(*event)) {
      pending.push(std::move(event));
    } else if (auto failed = app.emit(kVisualEvent, record::to_value(*event), tessnet_monitor::model::latest_key(*event))) {
      // While the application is still running, a failed delivery costs only this event and the
      // loop goes on.
      options.line("Visual sample event delivery failed: " + *failed);
      if (app.exiting()) co_return;
    }
  }
}

void start(webview_host::Application& app, webview_host::ForwarderOptions options) {
  auto& gateway = app.state<vantor_gateway::SharedGateway>();
  // The subscription is made here, before the task is spawned. The coroutine keeps app by
  // reference, so app must outlive the detached task.
  auto task = run(app, gateway->subscribe_visual(), std::move(options));
  asio::co_spawn(app.executor(), std::move(task), asio::detached);
}

}  // namespace vantor::visual_event_forwarder
