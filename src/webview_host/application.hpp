#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/host_app.hpp"
#include "async/executor.hpp"
#include "app/shell/shell_result.hpp"
#include "webview_host/embedded_files.hpp"
#include "webview_host/ipc.hpp"
#include "webview_host/state_registry.hpp"
#include "webview_host/window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;

namespace vantor::webview_host {

// The application-level events the run-event callback sees, on the main thread.
enum class RunEvent {
  ready,           // the event loop is about to start
  exit_requested,  // the last window has been destroyed (raised once)
  exit,            // the event loop has ended
};

// What is fixed when the program is built.
struct AppConfig {
  std::string product_name = "VantorGCS";
  std::string version = "0.0.0";
  const EmbeddedFiles* files = nullptr;  // the pages served from the application origin
  std::string content_security_policy;   // sent with every HTML page; empty: none
  std::size_t executor_threads = 4;
  // The program's executor (tasks and blocking pool), shared with the gateway and the
  // monitor; none: the application runs its own pool of `executor_threads`. Either way it is
  // stopped and joined when the application goes.
  async::Executor* program_executor = nullptr;
  // Website data (local storage, caches) kept only in memory; the program keeps it in its
  // folders, tests leave nothing behind.
  bool ephemeral_storage = false;
  // Opens an https link the operator followed in a page; returns an error text on failure.
  // Empty: the app shell's opener.
  std::function<std::optional<std::string>(const std::string& url)> open_https;
  // The folder of the windows' web-process module (large events, see README.md); empty:
  // "webview-extension" beside the program file. Without the module there, every event
  // goes as a script argument.
  std::filesystem::path page_extension_dir;
};

// The build's error when the toolkit can open no display (none set, or none reachable).
inline constexpr const char* kNoDisplayError = "cannot open the display";

class Application;
using SetupStep = std::function<std::optional<std::string>(Application&)>;
using RunEventCallback = std::function<void(Application&, RunEvent)>;

// The desktop application: GTK and WebKit on the calling (main) thread, an executor for
// asynchronous work, the managed state, the windows and the IPC bridge. Also the
// application handle that commands and tasks receive.
class Application final : public app_shell::HostAppHandle {
 public:
  class Builder {
   public:
    explicit Builder(AppConfig config) : config_(std::move(config)) {}
    template <class T>
    Builder& manage(T value) {
      state_.manage<T>(std::move(value));
      return *this;
    }
    Builder& setup(SetupStep step) {
      setup_ = std::move(step);
      return *this;
    }
    Builder& invoke_handler(IpcDispatcher dispatcher) {
      dispatcher_ = std::move(dispatcher);
      return *this;
    }
    // Initialises GTK (the calling thread becomes the main thread), creates the web context
    // and runs the set-up step. Fails with the step's error text, or when no display can
    // be opened.
    app_shell::ShellResult<std::unique_ptr<Application>> build();

   private:
    AppConfig config_;
    StateRegistry state_;
    SetupStep setup_;
    IpcDispatcher dispatcher_;
  };

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application() override;

  // Runs the event loop until the exit path ends it; returns the process exit status (0).
  // SIGINT and SIGTERM take the same path as closing the last window.
  int run(RunEventCallback on_event);

  // Managed state by type (any thread).
  template <class T>
  T& state() const {
    return state_.get<T>();
  }
  template <class T>
  T* try_state() const {
    return state_.try_get<T>();
  }

  // Windows (main thread only). Creating a label that is open already fails.
  std::optional<std::string> create_window(const WindowOptions& options);
  Window* window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Closes every window; once the last is gone the exit path runs.
  void request_exit();

  // Sends `payload` as `event` to the listeners of every open window; any thread. The JSON
  // text is made on the calling thread, the main thread only hands it to the pages. Fails,
  // with the reason, once the application has begun to exit (no window will ever see the
  // event) or when the payload cannot be written as JSON.
  // With a `latest_key`, only the newest event of that name and key still waiting for a
  // window is delivered (a vehicle's state, a stream's frame); without, each waits its turn.
  // Either way what waits is bounded (event_backlog.hpp) and the losses are counted.
  std::optional<std::string> emit(std::string_view event, const nlohmann::ordered_json& payload,
                                  std::string latest_key = {});
  // Events of the inbox and of every window replaced by a newer one of their key, and
  // dropped at a bound (main thread: the windows' counts are read there).
  std::uint64_t events_coalesced() const;
  std::uint64_t events_dropped() const;
  // Whether the application has begun to exit (any thread): no window will see an event.
  bool exiting() const { return exiting_; }

  // The executor of asynchronous work (a pool of worker threads).
  boost::asio::any_io_executor executor() const;

  const AppConfig& config() const { return config_; }
  const IpcDispatcher& dispatcher() const { return dispatcher_; }
  WebKitWebContext* web_context() const { return context_; }

  // The application folders.
  std::optional<std::filesystem::path> app_config_dir() const override { return folders_.app_config_dir(); }
  std::optional<std::filesystem::path> app_log_dir() const override { return folders_.app_log_dir(); }
  std::string package_version() const override { return config_.version; }
  // Opens an https link with the configured opener, on the executor (the desktop opener
  // waits for its program); any thread.
  void open_https(const std::string& url);

  // The folder holding the program file.
  std::optional<std::filesystem::path> resource_dir() const;

 private:
  friend class Window;
  friend class HostCore;
  friend struct WindowSignals;
  friend HostCore& host_core(Application& app) { return *app.core_; }
  struct Executor;
  Application(AppConfig config, StateRegistry state, IpcDispatcher dispatcher);

  void adopt(std::unique_ptr<Window> window);
  void window_destroyed(Window* window);
  void raise_exit_if_no_window();
  Window* window_by_serial(std::uint64_t serial) const;

  AppConfig config_;
  StateRegistry state_;
  IpcDispatcher dispatcher_;
  app_shell::XdgHostApp folders_;
  std::shared_ptr<HostCore> core_;
  std::unique_ptr<Executor> executor_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Window>> windows_;
  std::uint64_t next_serial_ = 1;
  bool exit_requested_ = false;
  std::atomic<bool> exiting_{false};  // exit_requested_, for the threads that emit
  bool page_extension_ = false;        // its folder given to WebKit; fixed once built
  RunEventCallback on_event_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace vantor::webview_host
