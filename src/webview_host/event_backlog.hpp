#pragma once

// The events waiting for a page, bounded: a `LatestQueue` (async/latest_queue.hpp), the one
// home of the rule. Whatever emits them (a vehicle's telemetry, its camera frames) can make
// them far faster than a page takes them in; what waits here is bounded in count and bytes,
// and an event with a latest-value key replaces the one of the same name and key still
// waiting (only the newest value of a vehicle's state or a stream's frame is worth showing).
// A script (a call's answer) waits in the same line, so the page sees answers and events in
// the order they were made, but it is never coalesced or dropped and counts against no bound:
// the page's own calls bound the answers. No lock: its owner has one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/latest_queue.hpp"

namespace vantor::webview_host {

class EventPayload;

struct PendingEvent {
  std::string event;
  std::string latest_key;  // empty: every one of them counts
  std::shared_ptr<const EventPayload> payload;
  std::size_t bytes = 0;   // the payload's text
  // A script instead of an event: for the window of that serial, or every window (0).
  std::shared_ptr<const std::string> script;
  std::uint64_t window_serial = 0;

  bool is_script() const { return script != nullptr; }
};

// The default count leaves room for every line the gateway's shell channel (256) can hold at
// once, so a burst of a terminal's output within the byte bound loses nothing.
using EventBacklogLimits = async::LatestQueueLimits;

class EventBacklog {
 public:
  explicit EventBacklog(EventBacklogLimits limits = {}) : queue_(limits) {}

  void push(PendingEvent event);
  std::optional<PendingEvent> pop() { return queue_.pop(); }
  const PendingEvent* front() const { return queue_.front(); }
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  std::size_t bytes() const { return queue_.bytes(); }
  // Events replaced by a newer one of their key, and events dropped at a bound.
  std::uint64_t coalesced() const { return queue_.coalesced(); }
  std::uint64_t dropped() const { return queue_.dropped(); }

 private:
  async::LatestQueue<PendingEvent> queue_;
};

}  // namespace vantor::webview_host
