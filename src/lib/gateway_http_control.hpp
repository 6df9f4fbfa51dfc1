#pragma once

// The settings save's view of the gateway object: its status, web source and start, each
// awaited on the gateway's own lifecycle lock.

#include <boost/asio/awaitable.hpp>

#include "app/shell/gateway_control.hpp"
#include "app/shell/host_app.hpp"
#include "app/shell/settings.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {

class GatewayHttpControlAdapter final : public app_shell::GatewayHttpControl {
 public:
  explicit GatewayHttpControlAdapter(vantor_gateway::SharedGateway gateway) : gateway_(std::move(gateway)) {}
  boost::asio::awaitable<app_shell::GatewayHttpStatus> status() override;
  boost::asio::awaitable<app_shell::GatewayWebSource> web_source() override;
  boost::asio::awaitable<app_shell::ShellResult<app_shell::GatewayHttpStatus>> start_http(
      app_shell::GatewayHttpConfig config) override;

 private:
  vantor_gateway::SharedGateway gateway_;
};

// `save_app_settings` of the app shell over the gateway object.
boost::asio::awaitable<app_shell::ShellResult<app_shell::AppShellSettings>> save_app_settings(
    const app_shell::HostAppHandle& host, vantor_gateway::SharedGateway gateway,
    app_shell::RawAppShellSettings settings);

}  // namespace vantor::desktop
