/*
 * Brings up GTK and WebKit, keeps the windows and drives the process from start to exit.
 * Builder::build() prepares the toolkit and the state, constructs the application and runs the
 * set-up step; run() then holds the GLib loop between the ready and exit callbacks. Signals,
 * request_exit() and the loss of the last window meet in raise_exit_if_no_window(), which sets the
 * exit flags and quits the loop. Windows sit in a map keyed by serial, while emit() and
 * open_https() may be called on other threads and pass their work on to the core or the executor.
 */
#include "webview_host/application.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <optional>
#include <system_error>

#include "app/shell/host_info.hpp"
#include "platform/known_folders.hpp"
#include "webview_host/app_scheme.hpp"
#include "webview_host/bridge_script.hpp"
#include "webview_host/event_payload.hpp"
#include "webview_host/host_core.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {
namespace {

// Stands in when the configuration names no files. It has static storage because the scheme
// registration keeps the pointer for later requests.
const EmbeddedFiles kNoFiles;

WebKitWebsiteDataManager* website_data(bool ephemeral) {
  auto base = platform::user_data_home();
  // Without a user data folder the storage falls back to memory, as if it had been asked for.
  if (ephemeral || !base) return webkit_website_data_manager_new_ephemeral();
  auto folder = *base / app_shell::kApplicationId / "webview";
  std::string data = (folder / "data").string();
  std::string cache = (folder / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

// The module's folder, when it holds the module.
std::optional<std::filesystem::path> page_extension_folder(const std::filesystem::path& configured,
                                                           const std::optional<std::filesystem::path>& program_dir) {
  std::filesystem::path folder = configured;
  if (folder.empty()) {
    if (!program_dir) return std::nullopt;
    folder = *program_dir / "webview-extension";
  }
  // The error_code overload makes an unreadable or missing path count as "not there" instead of
  // throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / "libvantor_page_extension.so", error)) return std::nullopt;
  return folder;
}

gboolean on_exit_signal(gpointer data) {
  static_cast<Application*>(data)->request_exit();
  // The source stays installed, so the ids that run() removes after the loop are still valid and a
  // second signal is handled too.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The application's own pool, or the program's executor when the configuration names one.
struct Application::Executor {
  Executor(std::size_t threads, async::Executor* program) : program(program) {
    // A configured count of 0 becomes 1, since a pool without threads would never run its work.
    if (program == nullptr) pool.emplace(threads == 0 ? 1 : threads);
  }
  boost::asio::any_io_executor get() const { return program != nullptr ? program->executor() : pool->get_executor(); }
  template <class F>
  void post_blocking(F&& call) {
    if (program != nullptr) {
      program->post_blocking(std::forward<F>(call));
    } else {
      boost::asio::post(*pool, std::forward<F>(call));
    }
  }
  void stop() {
    if (program != nullptr) {
      program->shutdown();
    } else {
      // stop() drops work that has not started, and join() then waits for the calls already
      // running. Without the stop, join() would first work through the whole queue.
      pool->stop();
      pool->join();
    }
  }
  async::Executor* program = nullptr;
  // Left empty when the program's executor is used. It is mutable because get() is const but the
  // pool's get_executor() is not.
  mutable std::optional<boost::asio::thread_pool> pool;
};

app_shell::ShellResult<std::unique_ptr<Application>> Application::Builder::build() {
  using Result = app_shell::ShellResult<std::unique_ptr<Application>>;
  if (!gtk_init_check(nullptr, nullptr)) return Result::failure(kNoDisplayError);
  adopt_main_thread();
  state_.freeze();
  // The constructor is private, so std::make_unique could not call it; the builder can, being a
  // nested class.
  std::unique_ptr<Application> app(new Application(std::move(config_), std::move(state_), std::move(dispatcher_)));
  if (setup_) {
    // On failure the application built so far is destroyed on return, which also stops its
    // executor.
    if (auto error = setup_(*app)) return Result::failure(std::move(*error));
  }
  return Result(std::move(app));
}

// Members are initialised in their declared order, so `config_` is filled before `folders_` and
// `executor_` read it. They must read the member, as the parameter has been moved from.
Application::Application(AppConfig config, StateRegistry state, IpcDispatcher dispatcher)
    : config_(std::move(config)),
      state_(std::move(state)),
      dispatcher_(std::move(dispatcher)),
      folders_(config_.version),
      core_(std::make_shared<HostCore>(this)),
      executor_(std::make_unique<Executor>(config_.executor_threads, config_.program_executor)) {
  WebKitWebsiteDataManager* data = website_data(config_.ephemeral_storage);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (auto folder = page_extension_folder(config_.page_extension_dir, resource_dir())) {
    webkit_web_context_set_web_extensions_directory(context_, folder->c_str());
    // emit() passes this flag on when it makes a payload, so it is settled here, before a window
    // or an event can exist.
    page_extension_ = true;
  }
  register_app_scheme(context_, config_.files != nullptr ? config_.files : &kNoFiles,
                      config_.content_security_policy);
}

Application::~Application() {
  // Tasks first: a task still running may reach the application until the pool is joined.
  executor_->stop();
  core_->detach();
  // The windows are destroyed while `context_` is still held; its reference is released after
  // them.
  windows_.clear();
  g_object_unref(context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

int Application::run(RunEventCallback on_event) {
  require_main_thread("Application::run");
  on_event_ = std::move(on_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  guint interrupt = g_unix_signal_add(SIGINT, on_exit_signal, this);
  guint terminate = g_unix_signal_add(SIGTERM, on_exit_signal, this);
  if (on_event_) on_event_(*this, RunEvent::ready);
  // Quitting a loop that is not running yet has no effect, so an exit already raised, for instance
  // during the ready callback, has to be seen here or the loop would run on.
  if (!exit_requested_) g_main_loop_run(loop_);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  if (on_event_) on_event_(*this, RunEvent::exit);
  return 0;
}

std::optional<std::string> Application::create_window(const WindowOptions& options) {
  require_main_thread("Application::create_window");
  if (window(options.label) != nullptr) return "a window labelled " + options.label + " already exists";
  if (exit_requested_) return std::string("the application is exiting");
  // Serials count up from 1 and are not reused, so looking up an old serial finds nothing rather
  // than a later window with the same label.
  auto created = std::make_unique<Window>(*this, options, next_serial_++);
  created->show();
  adopt(std::move(created));
  return std::nullopt;
}

void Application::adopt(std::unique_ptr<Window> window) {
  // Read before the move: in a single call, the pointer could be moved from before serial() is
  // evaluated.
  auto serial = window->serial();
  windows_.emplace(serial, std::move(window));
}

// The map is keyed by serial, so this is a linear search. create_window() refuses a label in use,
// which keeps the match unique.
Window* Application::window(std::string_view label) const {
  for (const auto& [serial, window] : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

Window* Application::window_by_serial(std::uint64_t serial) const {
  auto found = windows_.find(serial);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [serial, window] : windows_) labels.push_back(window->label());
  return labels;
}

void Application::window_destroyed(Window* window) {
  // This deletes the Window, so the pointer must not be used after this line.
  windows_.erase(window->serial());
  // Decided from the loop, not inside GTK's destroy emission: the shutdown that follows may
  // block for a while.
  if (windows_.empty()) core_->on_main([](Application& app) { app.raise_exit_if_no_window(); });
}

void Application::raise_exit_if_no_window() {
  // Checked again because this runs later than it was posted: a window may have been opened
  // meanwhile, or two posted calls may both arrive. The flag lets just the first one through.
  if (!windows_.empty() || exit_requested_) return;
  exit_requested_ = true;
  // Set before the callback, so an emit() made from inside it or from another thread is already
  // refused.
  exiting_ = true;
  if (on_event_) on_event_(*this, RunEvent::exit_requested);
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void Application::request_exit() {
  require_main_thread("Application::request_exit");
  if (windows_.empty()) {
    core_->on_main([](Application& app) { app.raise_exit_if_no_window(); });
    return;
  }
  // Destroying a window can lead to window_destroyed(), which erases from `windows_`, so the
  // handles are collected first and the map is not iterated while it changes.
  std::vector<GtkWindow*> open;
  for (const auto& [serial, window] : windows_) open.push_back(window->gtk_window());
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
}

std::optional<std::string> Application::emit(std::string_view event, const nlohmann::ordered_json& payload,
                                             std::string latest_key) {
  // An early way out, not a lock: exit may still begin on the main thread right after this check.
  if (exiting_) return std::string("the application is exiting");
  std::shared_ptr<const EventPayload> text;
  try {
    // A large text goes into its memfd here too, off the main thread, once for every window.
    text = EventPayload::make(payload, page_extension_);
    core_->deliver_event_to_all(std::string(event), std::move(text), std::move(latest_key));
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::string("the event payload cannot be written: ") + e.what();
  } catch (const std::bad_alloc&) {
    return std::string("the event payload cannot be written: out of memory");
  }
  return std::nullopt;
}

std::uint64_t Application::events_coalesced() const {
  require_main_thread("Application::events_coalesced");
  std::uint64_t n = core_->events_coalesced();
  // Adds the windows' own counts to the inbox count: an inbox at 2 with windows at 1 and 4 gives
  // 7.
  for (const auto& [serial, window] : windows_) n += window->events_coalesced();
  return n;
}

std::uint64_t Application::events_dropped() const {
  require_main_thread("Application::events_dropped");
  std::uint64_t n = core_->events_dropped();
  for (const auto& [serial, window] : windows_) n += window->events_dropped();
  return n;
}

boost::asio::any_io_executor Application::executor() const { return executor_->get(); }

void Application::open_https(const std::string& url) {
  // The opener and the URL are captured by value, so the task does not depend on the caller's
  // string or on `config_`. An error text the opener returns is discarded.
  auto opener = config_.open_https;
  executor_->post_blocking([opener, url] {
    if (opener) {
      opener(url);
    } else {
      app_shell::open_external_url(url);
    }
  });
}

std::optional<std::filesystem::path> Application::resource_dir() const {
  std::error_code error;
  // On Linux this link names the running program file, so "/opt/x/bin/prog" gives "/opt/x/bin"
  // whatever the working directory is.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path();
}

}  // namespace vantor::webview_host
