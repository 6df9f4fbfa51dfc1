/*
 * Starts the embedded HTTP gateway from a detached coroutine on the application's executor.
 * start_embedded_gateway spawns start_task, which sends gateway_config to the blocking pool,
 * resumes with a ConfigOutcome and passes a good configuration to the gateway's start_http.
 * Failures of the settings, the web root, the task or the server end the coroutine with a mark and
 * a line on standard error, not with an error to the caller. The gateway and the start-up clock
 * both come from application state, so they have to be in place before the start.
 */
#include "lib/embedded_gateway.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "app/shell/settings_file.hpp"
#include "app/shell/startup.hpp"
#include "lib/install_layout.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

namespace asio = boost::asio;
using vantor_gateway::GatewayConfig;
using vantor_gateway::SharedGateway;
using ConfigResult = app_shell::ShellResult<GatewayConfig>;

void mark_step(webview_host::Application& app, std::string_view name) {
  app.state<std::shared_ptr<startup::StartupClock>>()->record_event(name);
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The configuration task, on the blocking pool.
ConfigResult gateway_config(const webview_host::Application& app) {
  auto settings = app_shell::load_settings_for_app(app);
  if (!settings) return ConfigResult::failure(settings.error());
  auto source = gateway_web_source(app);
  if (!source) return ConfigResult::failure(source.error());
  GatewayConfig config;
  config.web_source = std::move(source).value();
  config.port = settings.value().gateway_port;
  config.allow_lan = settings.value().gateway_allow_lan;
  return config;
}

// What the configuration task gave: a configuration, its error text, or the text of the
// task's own failure.
struct ConfigOutcome {
  std::optional<ConfigResult> result;
  std::string task_failure;
};

asio::awaitable<void> start_task(webview_host::Application& app, SharedGateway gateway, async::Executor& executor) {
  mark_step(app, "native.gatewaySetupStarted");
  // Exceptions become values inside the lambda, so a thrown error reaches the coroutine as an
  // empty result with its text, apart from a failure that gateway_config returned. The lambda
  // borrows app, which must live until the blocking work is done.
  auto pending = executor.run_blocking([&app]() -> ConfigOutcome {
    try {
      return {gateway_config(app), {}};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    } catch (...) {
      return {std::nullopt, "unknown failure"};
    }
  });
  ConfigOutcome outcome = co_await std::move(pending);
  // This check has to come first, since the optional is dereferenced right after it.
  if (!outcome.result) {
    mark_step(app, "native.gatewaySetupTaskFailed");
    say("Embedded gateway setup task failed: " + outcome.task_failure);
    co_return;
  }
  if (!outcome.result->ok()) {
    mark_step(app, "native.gatewayConfigFailed");
    say("Embedded gateway setup failed: " + outcome.result->error());
    co_return;
  }
  mark_step(app, "native.gatewayConfigReady");
  auto starting = gateway->start_http(std::move(*outcome.result).value());
  auto started = co_await std::move(starting);
  if (!started.ok()) {
    mark_step(app, "native.gatewayHttpFailed");
    say("Embedded gateway failed to start: " + started.error());
    co_return;
  }
  mark_step(app, "native.gatewayHttpReady");
}

}  // namespace

app_shell::ShellResult<app_shell::GatewayWebSource> gateway_web_source(const webview_host::Application& app) {
  using Result = app_shell::ShellResult<app_shell::GatewayWebSource>;
  auto folder = app.resource_dir();
  if (!folder) return Result::failure("packaged Gateway web resources are unavailable");
  return app_shell::GatewayWebSource{app_shell::StaticWebRoot{web_root_folder(*folder)}};
}

void start_embedded_gateway(webview_host::Application& app, async::Executor& executor) {
  SharedGateway gateway = app.state<SharedGateway>();
  // The gateway handle is passed by value and so lives in the coroutine frame, while app and
  // executor are references and must outlive the task.
  asio::co_spawn(app.executor(), start_task(app, std::move(gateway), executor), asio::detached);
}

}  // namespace vantor::desktop
