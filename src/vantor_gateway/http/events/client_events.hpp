#pragma once

// What waits for one client of the gateway's event streams (the event socket, a server-sent
// event stream) between the broadcast channels and its socket. The channels are read as
// fast as they fill, so a slow reader never falls behind on them and never gets a value
// the channel had kept for it long after newer ones came; instead its events wait here, in
// a `LatestQueue` (async/latest_queue.hpp, the rule the window's events keep too): bounded
// in count and bytes, a vehicle's telemetry block and a visual stream's frame replaced by
// their newer value while they wait, shell output never replaced (every line counts) but
// dropped oldest first past the bounds. What a client loses is counted on the gateway
// (`StreamLosses`) and summarised in the log, one line per client and 10 s at most, and one
// when it ends.
//
// One owner: everything here runs on the client's strand, so nothing takes a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/broadcast.hpp"
#include "async/latest_queue.hpp"
#include "async/wait_clock.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

namespace vantor_gateway::http::events {

// Every client's losses since the program started, read by whoever wants them; each client
// adds its own as they happen.
class StreamLosses {
 public:
  // Events replaced by a newer one of their key before they were sent.
  std::uint64_t coalesced() const { return coalesced_.load(std::memory_order_relaxed); }
  // Events dropped at a client's bounds, or lost on a channel before the client took them.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  void add(std::uint64_t coalesced, std::uint64_t dropped) {
    coalesced_.fetch_add(coalesced, std::memory_order_relaxed);
    dropped_.fetch_add(dropped, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t> coalesced_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// One client's bounds: room for every line the shell channel (256) holds at once beside
// one value of each telemetry block and stream.
inline constexpr vantor::async::LatestQueueLimits kClientEventLimits{1024, std::size_t{16} << 20};
inline constexpr auto kLossReportInterval = std::chrono::seconds(10);

// The latest-value key of an event on a client's line ("" for shell output: every line
// counts), and the bytes it keeps alive.
std::string client_event_key(const tessnet_monitor::model::TessnetTelemetrySnapshotEvent& event);
std::string client_event_key(const tessnet_monitor::model::TessnetVisualSampleEvent& event);
std::string client_event_key(const tessnet_monitor::model::TessnetShellOutputEvent& event);
std::size_t client_event_bytes(const tessnet_monitor::model::TessnetTelemetrySnapshotEvent& event);
std::size_t client_event_bytes(const tessnet_monitor::model::TessnetVisualSampleEvent& event);
std::size_t client_event_bytes(const tessnet_monitor::model::TessnetShellOutputEvent& event);

// The summary line of a client's losses ("gateway.events.client_losses"): `stream` names
// the kind of client, the counts are those since its last line.
void log_client_losses(std::string_view stream, std::uint64_t coalesced, std::uint64_t dropped, bool ended);

template <class Item>
class ClientEvents {
 public:
  ClientEvents(std::shared_ptr<StreamLosses> totals, std::string stream, vantor::async::WaitClock clock,
               vantor::async::LatestQueueLimits limits = kClientEventLimits)
      : totals_(std::move(totals)),
        stream_(std::move(stream)),
        clock_(std::move(clock)),
        queue_(limits),
        bell_(vantor::async::broadcast<char>(1)) {}
  ~ClientEvents() { report(true); }
  ClientEvents(const ClientEvents&) = delete;
  ClientEvents& operator=(const ClientEvents&) = delete;

  template <class T>
  void push(Item item, const T& event) {
    queue_.push(std::move(item), client_event_key(event), client_event_bytes(event));
    wake();
  }
  // Events the channel dropped before this client took them.
  void lost(std::uint64_t count) { lagged_ += count; }

  std::optional<Item> pop() {
    report(false);
    return queue_.pop();
  }
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  std::size_t bytes() const { return queue_.bytes(); }

  enum class Woke { pushed, deadline, cancelled };

  // Until something is pushed (or the line closes) or `deadline` passes on the client's
  // clock; at once when something waits already.
  boost::asio::awaitable<Woke> wait_until(vantor::async::SteadyTime deadline) { return wait_for_ring(deadline); }
  // The same without a deadline.
  boost::asio::awaitable<Woke> wait() { return wait_for_ring(std::nullopt); }

  // Nothing more comes (the channel closed, the client goes): a waiting writer wakes.
  void close() {
    closed_ = true;
    wake();
  }
  bool closed() const { return closed_; }

 private:
  boost::asio::awaitable<Woke> wait_for_ring(std::optional<vantor::async::SteadyTime> deadline) {
    using vantor::async::RecvStatus;
    if (!queue_.empty() || closed_) co_return Woke::pushed;
    waiting_ = true;
    auto& bell = bell_.second;
    // Two statements, not one conditional expression with a co_await in each branch: gcc 12
    // destroys such an expression's result twice when the coroutine resumes (a use after
    // free of the ring's value that AddressSanitizer shows).
    vantor::async::RecvResult<vantor::async::SharedValue<char>> r;
    if (deadline) {
      r = co_await vantor::async::async_recv_until(bell, clock_, *deadline, boost::asio::use_awaitable);
    } else {
      r = co_await vantor::async::async_recv(bell, boost::asio::use_awaitable);
    }
    waiting_ = false;
    if (r.status == RecvStatus::value || r.status == RecvStatus::lagged) co_return Woke::pushed;
    co_return r.status == RecvStatus::empty ? Woke::deadline : Woke::cancelled;
  }

  void wake() {
    // A ring only for a writer that waits: one that writes looks again before it waits.
    if (waiting_) bell_.first.send(0);
  }

  // At most one line per interval while the client loses events, and the rest at its end.
  void report(bool ended) {
    const std::uint64_t coalesced = queue_.coalesced() - reported_coalesced_;
    const std::uint64_t dropped = queue_.dropped() + lagged_ - reported_dropped_;
    if (coalesced != 0 || dropped != 0) {
      totals_->add(coalesced, dropped);
      reported_coalesced_ += coalesced;
      reported_dropped_ += dropped;
      unlogged_coalesced_ += coalesced;
      unlogged_dropped_ += dropped;
    }
    if (unlogged_coalesced_ == 0 && unlogged_dropped_ == 0) return;
    const auto now = vantor::async::clock_now(clock_);
    if (!ended && now < next_line_) return;
    log_client_losses(stream_, unlogged_coalesced_, unlogged_dropped_, ended);
    unlogged_coalesced_ = 0;
    unlogged_dropped_ = 0;
    next_line_ = now + kLossReportInterval;
  }

  std::shared_ptr<StreamLosses> totals_;
  std::string stream_;
  vantor::async::WaitClock clock_;
  vantor::async::LatestQueue<Item> queue_;
  // Rung when something is pushed for a writer that waits (capacity 1: rings merge).
  std::pair<vantor::async::BroadcastSender<char>, vantor::async::BroadcastReceiver<char>> bell_;
  bool waiting_ = false;
  bool closed_ = false;
  std::uint64_t lagged_ = 0;
  std::uint64_t reported_coalesced_ = 0;
  std::uint64_t reported_dropped_ = 0;
  std::uint64_t unlogged_coalesced_ = 0;
  std::uint64_t unlogged_dropped_ = 0;
  vantor::async::SteadyTime next_line_{};
};

}  // namespace vantor_gateway::http::events
