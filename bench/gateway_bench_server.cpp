// The gateway alone for outside load tools (scripts/bench-gateway-http): the program's
// executor (4 task threads, 4 blocking) and transport limits, LAN access off, a web root
// given on the command line. Prints the bound port on a line of its own, then serves until
// its standard input ends.
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "async/executor.hpp"
#include "platform/process_limits.hpp"
#include "vantor_gateway/operations/gateway.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <web root>\n", argv[0]);
    return 2;
  }
  vantor::platform::raise_descriptor_limit();
  vantor::platform::return_large_allocations();
  vantor::async::Executor executor(4, 4);
  auto gateway = vantor_gateway::VantorGateway::create(executor, vantor_gateway::GatewayOptions{});
  vantor_gateway::GatewayConfig config{vantor_gateway::StaticWebRoot{argv[1]}, std::nullopt, 0, false};
  // The port, or the failure's text.
  auto starting = [&]() -> boost::asio::awaitable<std::string> {
    auto started = co_await gateway->start_http(config);
    co_return started.ok() ? std::to_string(started.value().port) : "failed: " + started.error();
  };
  const std::string port = boost::asio::co_spawn(executor.executor(), starting(), boost::asio::use_future).get();
  if (port.starts_with("failed")) {
    std::fprintf(stderr, "gateway did not start: %s\n", port.c_str());
    return 1;
  }
  std::cout << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  boost::asio::co_spawn(executor.executor(), gateway->stop_http(), boost::asio::use_future).get();
  return 0;
}
