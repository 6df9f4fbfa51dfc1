#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantor::webview_host {

class Application;
class EventPayload;

// The part of the application that answers and events reach from any thread. It outlives
// the application as long as a reply route or a pending delivery holds it; once the
// application is gone, deliveries are dropped.
class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  explicit HostCore(Application* app) : app_(app) {}

  // Runs `script` in the window of that serial, if it is still open; any thread.
  void deliver_to_window(std::uint64_t window_serial, std::string script);
  // Runs `script` in every open window; any thread.
  void deliver_to_all(std::shared_ptr<const std::string> script);
  // One event (its name and payload JSON text) to every window.
  void deliver_event_to_all(std::string event, std::shared_ptr<const EventPayload> payload);
  // Runs `work` on the main thread while the application is still there; any thread.
  void on_main(std::function<void(Application&)> work);
  // Main thread, when the application goes.
  void detach() { app_ = nullptr; }

 private:
  Application* app_;  // read and written on the main thread only
};

}  // namespace vantor::webview_host
