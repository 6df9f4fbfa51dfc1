#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/shell/shell_result.hpp"

namespace vantor::app_shell {

// Where the embedded gateway takes the console's files from: a static web root folder,
// or a development server it proxies to.
struct StaticWebRoot {
  std::filesystem::path folder;
};
struct DevelopmentProxy {
  std::string url;
};
using GatewayWebSource = std::variant<StaticWebRoot, DevelopmentProxy>;

// What a settings save hands the gateway to start its HTTP server with.
struct GatewayHttpConfig {
  GatewayWebSource web_source;
  std::optional<std::string> lan_access_token;  // absent: the gateway makes a fresh one
  std::uint16_t port = 5175;
  bool allow_lan = false;
};

// The three status fields a settings save compares with the saved values.
struct GatewayHttpStatus {
  bool running = false;
  bool allow_lan = false;
  std::uint16_t port = 0;
};

// What the settings save needs of the one gateway object of the process. The gateway
// orders these calls under its own lock; a save awaits each in turn, so no thread blocks
// while the server restarts.
class GatewayHttpControl {
 public:
  virtual ~GatewayHttpControl() = default;
  virtual boost::asio::awaitable<GatewayHttpStatus> status() = 0;
  virtual boost::asio::awaitable<GatewayWebSource> web_source() = 0;
  // Stops a running server, then serves with `config`; the new status or the error text.
  virtual boost::asio::awaitable<ShellResult<GatewayHttpStatus>> start_http(GatewayHttpConfig config) = 0;
};

}  // namespace vantor::app_shell
