/*
 * Adapts the gateway object to the interface through which the app shell's settings save reads and
 * restarts the HTTP server. Each method awaits one gateway call and converts between the two
 * sides' types where they differ.
 */
#include "lib/gateway_http_control.hpp"

#include "app/shell/settings_file.hpp"

namespace vantor::desktop {
namespace {

// Filled by position, so the order must follow the fields of `GatewayHttpStatus`; the two flags
// could be swapped without a compile error.
app_shell::GatewayHttpStatus shell_status(const vantor_gateway::GatewayStatus& status) {
  return {status.running, status.allow_lan, status.port};
}

}  // namespace

boost::asio::awaitable<app_shell::GatewayHttpStatus> GatewayHttpControlAdapter::status() {
  auto pending = gateway_->status();
  auto status = co_await std::move(pending);
  co_return shell_status(status);
}

boost::asio::awaitable<app_shell::GatewayWebSource> GatewayHttpControlAdapter::web_source() {
  auto pending = gateway_->web_source();
  co_return co_await std::move(pending);
}

boost::asio::awaitable<app_shell::ShellResult<app_shell::GatewayHttpStatus>> GatewayHttpControlAdapter::start_http(
    app_shell::GatewayHttpConfig config) {
  using Result = app_shell::ShellResult<app_shell::GatewayHttpStatus>;
  vantor_gateway::GatewayConfig gateway_config;
  gateway_config.web_source = std::move(config.web_source);
  gateway_config.access_token = std::move(config.lan_access_token);
  gateway_config.port = config.port;
  gateway_config.allow_lan = config.allow_lan;
  auto pending = gateway_->start_http(std::move(gateway_config));
  auto started = co_await std::move(pending);
  // A failed start passes the gateway's error on unchanged, with no status.
  if (!started.ok()) co_return Result::failure(started.error());
  co_return shell_status(started.value());
}

boost::asio::awaitable<app_shell::ShellResult<app_shell::AppShellSettings>> save_app_settings(
    const app_shell::HostAppHandle& host, vantor_gateway::SharedGateway gateway,
    app_shell::RawAppShellSettings settings) {
  // The adapter lives in this coroutine's frame and so lasts until the awaited save is done.
  // `host` is only a reference, which the caller must keep valid that long.
  GatewayHttpControlAdapter control(std::move(gateway));
  auto pending = app_shell::save_app_settings(host, control, std::move(settings));
  co_return co_await std::move(pending);
}

}  // namespace vantor::desktop
