#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "webview_host/event_backlog.hpp"

namespace vantor::webview_host {

class Application;
class EventPayload;

// The part of the application that answers and events reach from any thread. It outlives
// the application as long as a reply route or a pending delivery holds it; once the
// application is gone, deliveries are dropped.
class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  explicit HostCore(Application* app) : app_(app) {}

  // Runs `script` in the window of that serial, if it is still open; any thread. Scripts
  // wait in the same line as events, so a call's answer keeps its place among them.
  void deliver_to_window(std::uint64_t window_serial, std::string script);
  // Runs `script` in every open window; any thread.
  void deliver_to_all(std::shared_ptr<const std::string> script);
  // One event (its name and payload JSON text) to every window. The events wait in one
  // bounded inbox (event_backlog.hpp) for the main thread, which takes them all at its next
  // turn: a flood of events never becomes a flood of main-loop sources.
  void deliver_event_to_all(std::string event, std::shared_ptr<const EventPayload> payload,
                            std::string latest_key = {});
  // The inbox's losses so far (any thread).
  std::uint64_t events_coalesced() const;
  std::uint64_t events_dropped() const;
  // Runs `work` on the main thread while the application is still there; any thread.
  void on_main(std::function<void(Application&)> work);
  // Main thread, when the application goes.
  void detach() { app_ = nullptr; }

 private:
  void enqueue(PendingEvent pending);
  void take_inbox();

  Application* app_;  // read and written on the main thread only
  mutable std::mutex inbox_mutex_;
  static constexpr EventBacklogLimits kInboxLimits{1024, std::size_t{8} << 20};
  EventBacklog inbox_{kInboxLimits};
  bool flooded_ = false;  // main thread: the inbox was at a bound since the last trim
  bool inbox_posted_ = false;  // a turn of the main thread will take the inbox
};

}  // namespace vantor::webview_host
