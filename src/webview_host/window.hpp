#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview_host/event_backlog.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vantor::webview_host {

class Application;
class EventPayload;

// What a new window is made of.
struct WindowOptions {
  std::string label;        // unique among the open windows
  std::string title;
  int inner_width = 800;    // size of the web view, in pixels
  int inner_height = 600;
  int min_inner_width = 0;  // 0: no minimum
  int min_inner_height = 0;
  std::string page = "/index.html";  // below the application origin
  // A page whose web process has not answered a script for this long is hung (its main
  // thread blocked in the engine): its web process is ended and the page loaded again, so
  // that the window comes back instead of showing a frozen page for good. 0: never.
  int unanswered_restart_ms = 15000;
};

// One top-level window holding one web view. Created and used on the main thread only; it
// lives until its GTK window is destroyed (by the operator, `close` or the exit path).
class Window {
 public:
  Window(Application& app, const WindowOptions& options, std::uint64_t serial);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const { return label_; }
  std::uint64_t serial() const { return serial_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return view_; }
  // The page shown, or the start page while its load waits for the loop's first turn.
  std::string uri() const;

  void show();
  // Leaves the minimised state (a no-op when the window is not minimised).
  void unminimize();
  // Raises the window and gives it the keyboard focus.
  void focus();
  // Closes as the window manager's close button would.
  void close();
  // Runs `script` in the page's main world; the result is ignored.
  void evaluate_script(std::string_view script);
  // Delivers one event to the page's listeners: the name and the payload's JSON text go as
  // the arguments of a small function, in the order of the scripts before and after it.
  // A large payload goes through the window's web-process module instead when it has
  // greeted the window: a sealed memfd the web process maps (page_extension.hpp), in the same
  // order.
  // At most `kEventsInFlight` events are the page's at a time (handed to WebKit, not yet
  // taken in by the page's script); the rest wait in the window's bounded backlog
  // (event_backlog.hpp), so a page slower than its events holds a bounded amount of them.
  void deliver_event(const std::string& event, std::shared_ptr<const std::string> payload_json);
  void deliver_event(const std::string& event, const std::shared_ptr<const EventPayload>& payload);
  void deliver_event(PendingEvent event);
  static constexpr int kEventsInFlight = 8;
  // Events waiting, handed over and not yet taken, and those this window's backlog left out.
  std::size_t events_waiting() const { return backlog_.size(); }
  int events_in_flight() const;
  std::uint64_t events_coalesced() const { return backlog_.coalesced(); }
  std::uint64_t events_dropped() const { return backlog_.dropped(); }
  // Moves the system pointer to (x, y) of the page, in CSS pixels from the view's top left
  // (scaled by the page zoom). Returns an empty text, or why it could not.
  std::string move_cursor(double x, double y);
  // `handler` runs on the main thread once, when the window is destroyed, before the
  // application forgets it. Other window events do not reach it.
  void on_destroyed(std::function<void()> handler);

  // Script messages turned away: not from this window's application top frame, or not a
  // well-formed call.
  std::uint64_t rejected_messages() const { return rejected_messages_; }
  // Navigations and new windows refused.
  std::uint64_t refused_navigations() const { return refused_navigations_; }
  // Whether the web-process module has greeted this window's page, and the events handed
  // to it so far.
  bool page_extension() const { return page_extension_; }
  std::uint64_t events_through_page_extension() const { return events_through_page_extension_; }
  // Times the page stopped answering and its web process was restarted.
  std::uint64_t page_restarts() const { return page_restarts_; }

 private:
  friend struct WindowSignals;
  void on_script_message(const char* text);
  void answer_cursor_move(const nlohmann::ordered_json& message);
  void destroyed();
  void pump_events();
  void send_event(const PendingEvent& event);
  void load_page();
  void cancel_page_load();
  void watch_page();
  void stop_watching_page();

  Application& app_;
  std::string label_;
  std::uint64_t serial_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t rejected_messages_ = 0;
  std::uint64_t refused_navigations_ = 0;
  bool page_extension_ = false;
  std::uint64_t events_through_page_extension_ = 0;
  std::vector<std::function<void()>> destroy_handlers_;
  EventBacklog backlog_;
  struct EventFlow;  // the events in flight; shared with WebKit's completion callbacks
  std::shared_ptr<EventFlow> flow_;
  unsigned int page_load_ = 0;  // the idle source that starts the page's load, while pending
  std::string pending_page_;
  // The page watch: a script asked of the web process every few seconds, and when the one
  // still unanswered was asked (0: none waits).
  int unanswered_restart_ms_ = 0;
  unsigned int page_watch_ = 0;
  std::int64_t ping_sent_us_ = 0;
  struct _GCancellable* ping_cancel_ = nullptr;
  std::uint64_t page_restarts_ = 0;
  bool restart_pending_ = false;
};

}  // namespace vantor::webview_host
