#include "webview_host/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <random>

#include "text/hex.hpp"
#include "webview_host/app_scheme.hpp"
#include "webview_host/application.hpp"
#include "webview_host/bridge_script.hpp"
#include "webview_host/event_payload.hpp"
#include "webview_host/host_core.hpp"
#include "webview_host/main_thread.hpp"
#include "webview_host/page_extension.hpp"

namespace vantor::webview_host {
namespace {

std::string random_token() {
  std::random_device source;
  std::array<char, 16> bytes{};
  for (auto& b : bytes) b = static_cast<char>(source() & 0xff);
  return text::lower_hex(std::string_view(bytes.data(), bytes.size()));
}

bool is_https(std::string_view uri) { return uri.starts_with("https://"); }

}  // namespace

// What WebKit's completion callbacks reach: the window while it is there, and the count of
// its events not yet taken in by the page.
struct Window::EventFlow {
  Window* window = nullptr;
  int in_flight = 0;
  void done() {
    if (window == nullptr) return;
    if (in_flight > 0) --in_flight;
    window->pump_events();
  }
};

// The C callbacks of one window, kept together so their signatures sit next to each other.
struct WindowSignals {
  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<Window*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) {
      ++window->rejected_messages_;
      return;
    }
    char* text = jsc_value_to_string(value);
    try {
      window->on_script_message(text);
    } catch (...) {
      // Nothing unwinds into GTK's signal emission (an allocation failure ends the call only).
      note_main_loop_failure();
    }
    g_free(text);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw_uri != nullptr ? raw_uri : "";
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || uri == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else stays out of the window: other origins, new windows. An https link
    // the operator followed opens in the desktop's browser instead.
    if (link && is_https(uri)) window->app_.open_https(uri);
    ++window->refused_navigations_;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    ++static_cast<Window*>(data)->refused_navigations_;
    return nullptr;
  }

  // Only the web-process module sends the view messages; a page's scripts cannot.
  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_extension::kReadyMessage) != 0) return FALSE;
    static_cast<Window*>(data)->page_extension_ = true;
    return TRUE;
  }

  // A new web process greets the window again once its module has loaded.
  static void process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->page_extension_ = false;
    // What the gone process had taken will never be answered.
    window->flow_->in_flight = 0;
    // The page watch ended a hung web process: the page comes back in a new one.
    if (window->restart_pending_) {
      window->restart_pending_ = false;
      webkit_web_view_reload(view);
    }
  }

  static void destroyed(GtkWidget*, gpointer data) { static_cast<Window*>(data)->destroyed(); }

  static gboolean load_page(gpointer data) {
    static_cast<Window*>(data)->load_page();
    return G_SOURCE_REMOVE;
  }

  static gboolean watch_page(gpointer data) {
    static_cast<Window*>(data)->watch_page();
    return G_SOURCE_CONTINUE;
  }

  // Any answer, a script error included, shows the web process's main thread alive. A
  // cancelled ping belongs to a window that is gone or to a page restarted since.
  static void ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (!cancelled) static_cast<Window*>(data)->ping_sent_us_ = 0;
  }
};

Window::Window(Application& app, const WindowOptions& options, std::uint64_t serial)
    : app_(app), label_(options.label), serial_(serial), token_(random_token()), flow_(std::make_shared<EventFlow>()) {
  require_main_thread("Window");
  flow_->window = this;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler(kIpcHandlerName);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(WindowSignals::script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages' console on standard output, for finding a fault in a page.
  if (g_getenv("VANTOR_WEBVIEW_CONSOLE") != nullptr) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(WindowSignals::user_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.inner_width, options.inner_height);
  if (options.min_inner_width > 0 || options.min_inner_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_inner_width;
    hints.min_height = options.min_inner_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroyed), this);
  // The load starts the page's web process, and with it WebKit's own GL set-up: tens of
  // milliseconds of CPU that would otherwise stand between the program's launch and its
  // gateway listening. Left to the loop's first turn, it runs beside the gateway's start.
  // What the program holds open by then is close-on-exec, so the web process inherits none
  // of it.
  pending_page_ = app_page_uri(options.page);
  page_load_ = g_idle_add_full(G_PRIORITY_DEFAULT, WindowSignals::load_page, this, nullptr);
  g_source_set_name_by_id(page_load_, "vantor window page load");
  unanswered_restart_ms_ = options.unanswered_restart_ms;
  if (unanswered_restart_ms_ > 0) {
    ping_cancel_ = g_cancellable_new();
    page_watch_ = g_timeout_add(static_cast<guint>(std::clamp(unanswered_restart_ms_ / 5, 100, 2000)), WindowSignals::watch_page, this);
    g_source_set_name_by_id(page_watch_, "vantor window page watch");
  }
}

void Window::watch_page() {
  if (page_load_ != 0) return;
  const std::int64_t now = g_get_monotonic_time();
  if (ping_sent_us_ == 0) {
    ping_sent_us_ = now;
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, ping_cancel_, WindowSignals::ping_answered, this);
    return;
  }
  if (now - ping_sent_us_ < std::int64_t{unanswered_restart_ms_} * 1000) return;
  // Hung: seen with live video on WebKit's CPU path (see the README), the web process's main
  // thread blocked for good inside the engine while its queue of messages grew. Only a new
  // web process helps.
  std::fprintf(stderr, "window %s: the page answered nothing for %d ms; its web process is restarted\n", label_.c_str(),
               unanswered_restart_ms_);
  ++page_restarts_;
  g_cancellable_cancel(ping_cancel_);
  g_object_unref(ping_cancel_);
  ping_cancel_ = g_cancellable_new();
  ping_sent_us_ = 0;
  page_extension_ = false;
  restart_pending_ = true;
  webkit_web_view_terminate_web_process(view_);
}

void Window::stop_watching_page() {
  if (page_watch_ != 0) g_source_remove(page_watch_);
  page_watch_ = 0;
  if (ping_cancel_ != nullptr) {
    g_cancellable_cancel(ping_cancel_);
    g_object_unref(ping_cancel_);
    ping_cancel_ = nullptr;
  }
}

void Window::load_page() {
  page_load_ = 0;
  webkit_web_view_load_uri(view_, pending_page_.c_str());
  pending_page_.clear();
}

void Window::cancel_page_load() {
  if (page_load_ != 0) g_source_remove(page_load_);
  page_load_ = 0;
}

Window::~Window() {
  flow_->window = nullptr;
  cancel_page_load();
  stop_watching_page();
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  gtk_widget_destroy(window_);
}

GtkWindow* Window::gtk_window() const { return GTK_WINDOW(window_); }

std::string Window::uri() const {
  if (page_load_ != 0) return pending_page_;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void Window::show() {
  require_main_thread("Window::show");
  gtk_widget_show_all(window_);
}

void Window::unminimize() {
  require_main_thread("Window::unminimize");
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void Window::focus() {
  require_main_thread("Window::focus");
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::close() {
  require_main_thread("Window::close");
  gtk_window_close(GTK_WINDOW(window_));
}

void Window::evaluate_script(std::string_view script) {
  require_main_thread("Window::evaluate_script");
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::deliver_event(const std::string& event, std::shared_ptr<const std::string> payload) {
  require_main_thread("Window::deliver_event");
  deliver_event(event, std::make_shared<const EventPayload>(std::move(payload), page_extension_));
}

void Window::deliver_event(const std::string& event, const std::shared_ptr<const EventPayload>& payload) {
  deliver_event(PendingEvent{event, {}, payload, payload->size(), nullptr, 0});
}

void Window::deliver_event(PendingEvent event) {
  require_main_thread("Window::deliver_event");
  backlog_.push(std::move(event));
  pump_events();
}

int Window::events_in_flight() const { return flow_->in_flight; }

void Window::pump_events() {
  while (window_ != nullptr) {
    const PendingEvent* front = backlog_.front();
    if (front == nullptr) return;
    if (front->is_script()) {
      auto script = backlog_.pop()->script;
      evaluate_script(*script);
      continue;
    }
    if (flow_->in_flight >= kEventsInFlight) return;
    auto next = backlog_.pop();
    ++flow_->in_flight;
    send_event(*next);
  }
}

namespace {

// A message's completion: the payload it kept (a pooled memfd's) and the window's flow.
struct EventSent {
  std::shared_ptr<const EventPayload> payload;
  std::function<void()> done;
};

}  // namespace

void Window::send_event(const PendingEvent& pending) {
  const std::string& event = pending.event;
  const std::shared_ptr<const EventPayload>& payload = pending.payload;
  auto* sent = new EventSent{payload->pooled() ? payload : nullptr, [flow = flow_] { flow->done(); }};
  if (page_extension_ && payload->memfd() >= 0) {
    // The list holds its own duplicate of the descriptor; WebKit passes it on with the
    // message, after the scripts sent before it and before those sent after. A pooled
    // memfd's payload stays until the module answers that it has let go of the mapping; a
    // sealed one is WebKit's alone once sent, so a page that never answers holds nothing of
    // the host's.
    GUnixFDList* fds = g_unix_fd_list_new();
    if (g_unix_fd_list_append(fds, payload->memfd(), nullptr) == 0) {
      GVariant* parameters =
          g_variant_new(page_extension::kEventParameters, event.c_str(), static_cast<guint64>(payload->size()));
      webkit_web_view_send_message_to_page(
          view_, webkit_user_message_new_with_fd_list(page_extension::kEventMessage, parameters, fds), nullptr,
          [](GObject* view, GAsyncResult* result, gpointer held) {
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (reply != nullptr) g_object_unref(reply);
            auto* completed = static_cast<EventSent*>(held);
            completed->done();
            delete completed;
          },
          sent);
      g_object_unref(fds);
      ++events_through_page_extension_;
      return;
    }
    g_object_unref(fds);
  }
  sent->payload.reset();
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  // The text as it is (the writer made it valid UTF-8): no check and no copy of a large
  // payload on the main thread; the variant holds a reference to it.
  auto* held = new std::shared_ptr<const std::string>(payload->text());
  GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
                                           [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
                                           held);
  g_variant_builder_add(&arguments, "{sv}", "text", text);
  // Held by a reference of our own, let go after the call: a floating argument list that
  // WebKit does not sink would never be freed, and with it every event's text (the window
  // kept each script-path event's payload, megabytes a minute with a live vehicle).
  GVariant* parameters = g_variant_ref_sink(g_variant_builder_end(&arguments));
  // The call completes once the page's script has taken the event in: the next may go.
  webkit_web_view_call_async_javascript_function(
      view_, kEventFunctionBody.data(), static_cast<gssize>(kEventFunctionBody.size()),
      parameters, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        auto* completed = static_cast<EventSent*>(data);
        completed->done();
        delete completed;
      },
      sent);
  g_variant_unref(parameters);
}

void Window::on_script_message(const char* text) {
  using nlohmann::ordered_json;
  auto message = ordered_json::parse(text, nullptr, false);
  bool from_app = is_app_uri(uri()) && message.is_object() && message.contains("token") &&
                  message["token"].is_string() && message["token"].get_ref<const std::string&>() == token_;
  // The cursor move is a window service, not a command: answered here, on the main thread.
  if (from_app && message.contains("op") && message.contains("id") && message["id"].is_string() &&
      message["id"].get_ref<const std::string&>().size() <= 64) {
    answer_cursor_move(message);
    return;
  }
  if (!from_app || !message.contains("id") || !message["id"].is_string() || !message.contains("cmd") ||
      !message["cmd"].is_string() || message["id"].get_ref<const std::string&>().size() > 64) {
    ++rejected_messages_;
    return;
  }
  Invocation invocation;
  invocation.command = message["cmd"].get<std::string>();
  if (auto args = message.find("args"); args != message.end()) invocation.args = std::move(*args);
  invocation.window_label = label_;
  invocation.app = &app_;
  invocation.reply = ReplyRoute(app_.core_, serial_, message["id"].get<std::string>());
  app_.dispatcher().dispatch(std::move(invocation));
}

void Window::answer_cursor_move(const nlohmann::ordered_json& message) {
  ReplyRoute reply(app_.core_, serial_, message["id"].get<std::string>());
  const auto& op = message["op"];
  if (!op.is_string() || op.get_ref<const std::string&>() != "moveCursor") {
    reply.send(IpcOutcome::failure("unknown window operation"));
    return;
  }
  auto coordinate = [&](const char* key, double& out) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return false;
    out = it->get<double>();
    // Beyond any screen: refused rather than handed to the X server.
    return std::isfinite(out) && std::fabs(out) <= 1e6;
  };
  double x = 0, y = 0;
  if (!coordinate("x", x) || !coordinate("y", y)) {
    reply.send(IpcOutcome::failure("moveCursor needs finite x and y"));
    return;
  }
  std::string error = move_cursor(x, y);
  reply.send(error.empty() ? IpcOutcome::success(nlohmann::ordered_json()) : IpcOutcome::failure(error));
}

std::string Window::move_cursor(double x, double y) {
  require_main_thread("Window::move_cursor");
  GtkWidget* widget = GTK_WIDGET(view_);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* surface = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
  if (surface == nullptr || !gtk_widget_get_realized(widget)) return "the window is not shown";
  double zoom = webkit_web_view_get_zoom_level(view_);
  int view_x = 0, view_y = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &view_x, &view_y)) return "the view is not placed";
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return "no pointer device";
  int root_x = origin_x + view_x + static_cast<int>(std::lround(x * zoom));
  int root_y = origin_y + view_y + static_cast<int>(std::lround(y * zoom));
  gdk_device_warp(pointer, gtk_widget_get_screen(widget), root_x, root_y);
  gdk_display_flush(display);
  return {};
}

void Window::on_destroyed(std::function<void()> handler) {
  require_main_thread("Window::on_destroyed");
  destroy_handlers_.push_back(std::move(handler));
}

void Window::destroyed() {
  flow_->window = nullptr;
  cancel_page_load();
  stop_watching_page();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  window_ = nullptr;
  auto handlers = std::move(destroy_handlers_);
  for (auto& handler : handlers) handler();
  app_.window_destroyed(this);  // deletes this window
}

}  // namespace vantor::webview_host
