#include <memory>

#include "app/shell/host_info.hpp"
#include "app/shell/settings_file.hpp"
#include "app/shell/settings_json.hpp"
#include "app/shell/startup.hpp"
#include "diagnostics/frontend_error.hpp"
#include "lib/commands.hpp"
#include "lib/gateway_http_control.hpp"
#include "session_log/session_log.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "webview_host/block_on.hpp"
#include "app/window_chrome/window_chrome.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using startup::StartupClock;
using vantor_gateway::SharedGateway;

using SharedClock = std::shared_ptr<StartupClock>;

// A window call made from a task: it runs on the main thread.
template <class F>
boost::asio::awaitable<std::optional<std::string>> on_main(Application& app, F window_call) {
  auto pending = webview_host::run_on_main(app, std::move(window_call));
  auto done = co_await std::move(pending);
  if (!done) co_return std::optional<std::string>("the application has gone");
  co_return *done;
}

}  // namespace

void register_app_shell_commands(CommandTable& table) {
  table.add(inline_command(
      "get_host_info", [](Application& app) { return app_shell::get_host_info(app); }, app_arg()));
  table.add(inline_command(
      "load_app_settings", [](Application& app) { return app_shell::load_app_settings(app); }, app_arg()));
  table.add(spawned_command(
      "save_app_settings",
      [](Application& app, SharedGateway& gateway, app_shell::RawAppShellSettings settings) {
        return desktop::save_app_settings(app, gateway, std::move(settings));
      },
      app_arg(), shared<SharedGateway>("gateway"), arg<app_shell::RawAppShellSettings>("settings")));
  table.add(inline_command(
      "open_log_directory", [](Application& app) { return app_shell::open_log_directory(app); }, app_arg()));
  table.add(spawned_command(
      "open_ble_workbench_window",
      [](Application& app) { return on_main(app, [](Application& a) { return window_chrome::open_ble_workbench_window(a); }); },
      app_arg()));
  table.add(spawned_command(
      "close_ble_workbench_window",
      [](Application& app) {
        return on_main(app, [](Application& a) { return window_chrome::close_ble_workbench_window(a); });
      },
      app_arg()));
  table.add(inline_command(
      "open_external_url", [](std::string url) { return app_shell::open_external_url(url); },
      arg<std::string>("url")));
  table.add(inline_command(
      "report_frontend_error",
      [](diagnostics::FrontendErrorReport report) { diagnostics::record_frontend_error(std::move(report)); },
      arg<diagnostics::FrontendErrorReport>("report")));
  table.add(inline_command(
      "record_session_event",
      [](std::string event, std::optional<ordered_json> fields) { session_log::record_session_event(event, fields); },
      arg<std::string>("event"), optional_arg<ordered_json>("fields")));
  table.add(inline_command(
      "report_startup_ready",
      [](SharedClock& clock, std::optional<startup::FrontendStartupMetrics> metrics) {
        return clock->report_startup_ready(metrics);
      },
      shared<SharedClock>("clock"), optional_arg<startup::FrontendStartupMetrics>("metrics")));
  table.add(inline_command(
      "report_startup_trace_point",
      [](startup::FrontendStartupTracePoint point) { startup::report_startup_trace_point(point); },
      arg<startup::FrontendStartupTracePoint>("point")));
}

}  // namespace vantor::desktop
