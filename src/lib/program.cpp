#include "lib/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/host_app.hpp"
#include "app/shell/startup.hpp"
#include "ble/central/backend.hpp"
#include "ble/controller.hpp"
#include "diagnostics/tracing_log.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/embedded_gateway.hpp"
#include "lib/forwarders.hpp"
#include "lib/install_layout.hpp"
#include "lib/shutdown.hpp"
#include "platform/process_limits.hpp"
#include "session_log/session_log.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "webview_host/file_dialogs_gtk.hpp"
#include "webview_host/block_on.hpp"
#include "app/window_chrome/window_chrome.hpp"

namespace vantor::desktop {
namespace {

using startup::StartupClock;
using vantor_gateway::SharedGateway;
using webview_host::Application;
using webview_host::RunEvent;

// Own origin only, WebAssembly compilation, blob workers, the embedded gateway on
// 127.0.0.1 at any port for fetches, sockets, images and media; inline styles.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*; "
    "img-src 'self' http://127.0.0.1:* data: blob:; media-src 'self' http://127.0.0.1:* blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:";

void mark(Application& app, std::string_view name) { app.state<std::shared_ptr<StartupClock>>()->record_event(name); }

std::optional<std::string> set_up(Application& app, async::Executor& executor) {
  auto folder = app_shell::app_log_dir(app);
  if (!folder) return folder.error();
  if (auto failed = diagnostics::init_logging(folder.value())) return failed;
  session_log::init(folder.value(), kVersion);
  diagnostics::log_event(diagnostics::Level::info, "vantor_gcs",
                         {{"event", "application.start"}, {"version", kVersion}});
  mark(app, "native.setupStarted");
  if (auto failed = window_chrome::build_main_window(app)) return failed;
  mark(app, "native.mainWindowCreated");
  start_embedded_gateway(app, executor);
  mark(app, "native.gatewayStartSubmitted");
  start_telemetry_event_forwarder(app);
  mark(app, "native.telemetryForwarderSubmitted");
  start_visual_event_forwarder(app);
  start_shell_event_forwarder(app);
  start_ble_event_forwarder(app);
  mark(app, "native.visualForwarderSubmitted");
  return std::nullopt;
}

std::shared_ptr<ble::central::Manager> make_ble_manager(std::shared_ptr<ble::central::Clock> clock) {
  return ble::central::make_manager(clock->executor(), ble::central::backend_options_from_environment());
}

// What a display-less start looks like: the window's toolkit found no display to open.
bool no_display(const std::string& error) { return error == webview_host::kNoDisplayError; }

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void say_why_it_cannot_start(const std::string& error) {
  std::fprintf(stderr, "vantor-gcs: cannot start: %s\n", error.c_str());
  if (no_display(error)) {
    const bool named = set_in_environment("DISPLAY") || set_in_environment("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "vantor-gcs: its window needs a graphical display (%s). Start it in a desktop session, or "
                 "on a machine without one under a virtual X server: xvfb-run vantor-gcs\n",
                 named ? "the one DISPLAY or WAYLAND_DISPLAY names could not be opened"
                       : "neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  std::fflush(stderr);
}

}  // namespace

int run() {
  // Before any thread: the gateway's connections, the vehicle links and the files share the
  // descriptor table, and request bodies go back to the system once freed.
  platform::raise_descriptor_limit();
  platform::return_large_allocations();
  // The program's one executor: tasks, the blocking pool; the application stops it first
  // when it goes.
  async::Executor executor(4, 4);
  vantor_gateway::GatewayOptions options;
  options.monitor.live_relay = tessnet_monitor::runtime::media_supervisor::H264LiveRelay::create(executor.executor());
  // The exports', uploads' and log folders' dialogs: GTK's chooser, shown on the main thread.
  options.file_dialogs = webview_host::make_gtk_file_dialogs();
  SharedGateway gateway = vantor_gateway::VantorGateway::create(executor, std::move(options));
  std::shared_ptr<StartupClock> clock = StartupClock::from_environment();
  clock->record_event("native.builderCreated");
  ble::BleController controller = ble::BleController::start(make_ble_manager);

  webview_host::AppConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.files = &console_files();
  config.content_security_policy = kContentSecurityPolicy;
  config.program_executor = &executor;
  if (auto folder = program_folder()) config.page_extension_dir = page_extension_folder(*folder);

  webview_host::Application::Builder builder(std::move(config));
  builder.manage<SharedGateway>(gateway);
  builder.manage<std::shared_ptr<StartupClock>>(clock);
  builder.manage<ble::BleController>(controller);
  builder.setup([&executor](Application& app) { return set_up(app, executor); });
  builder.invoke_handler(build_command_table(executor).dispatcher());
  auto built = builder.build();
  if (!built) {
    // A program that cannot start has not crashed: it says why and ends with status 1, and
    // what it had started (the executor, the BLE worker) ends in order on the way out.
    say_why_it_cannot_start(built.error());
    diagnostics::flush_tracing_log();
    return 1;
  }
  std::unique_ptr<Application> app = std::move(built).value();
  gateway.reset();
  const int status = app->run([](Application& running, RunEvent event) {
    if (event != RunEvent::exit_requested) return;
    SharedGateway held = running.state<SharedGateway>();
    webview_host::block_on(running, shutdown(held));
  });
  app.reset();
  diagnostics::flush_tracing_log();
  return status;
}

}  // namespace vantor::desktop
