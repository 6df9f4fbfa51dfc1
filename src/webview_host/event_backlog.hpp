#pragma once

// The events waiting for a page, bounded. Whatever emits them (a vehicle's telemetry, its
// camera frames) can make them far faster than a page takes them in; what waits here is
// bounded in count and bytes. An event with a latest-value key replaces the one of the same
// name and key still waiting (only the newest value of a vehicle's state or a stream's frame
// is worth showing): the older is dropped, the newer takes the back of the line, so what
// reaches the page is always a subsequence of what was emitted. Beyond either bound the
// oldest waiting event goes. Both kinds of loss are counted. A script (a call's answer) waits
// in the same line, so the page sees answers and events in the order they were made, but it
// is never coalesced or dropped and counts against no bound: the page's own calls bound the
// answers. No lock: its owner has one.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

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

// The count leaves room for every line the gateway's shell channel (256) can hold at once,
// so a burst of a terminal's output within the byte bound loses nothing.
struct EventBacklogLimits {
  std::size_t max_events = 1024;
  std::size_t max_bytes = std::size_t{16} << 20;  // one event larger than this still waits alone
};

class EventBacklog {
 public:
  explicit EventBacklog(EventBacklogLimits limits = {}) : limits_(limits) {}

  void push(PendingEvent event);
  std::optional<PendingEvent> pop();
  const PendingEvent* front() const { return events_.empty() ? nullptr : &events_.front(); }
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Events replaced by a newer one of their key, and events dropped at a bound.
  std::uint64_t coalesced() const { return coalesced_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  using List = std::list<PendingEvent>;
  void erase(List::iterator at);

  EventBacklogLimits limits_;
  List events_;
  std::unordered_map<std::string, List::iterator> latest_;  // event name, '\n', key
  std::size_t bytes_ = 0;
  std::size_t scripts_ = 0;  // in `events_`, outside the bounds
  std::uint64_t coalesced_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace vantor::webview_host
