/*
 * Awaits each gateway stop before calling the next, so the HTTP server stays up until monitor and
 * relay have ended.
 */
#include "lib/shutdown.hpp"

namespace vantor::desktop {

boost::asio::awaitable<void> shutdown(vantor_gateway::SharedGateway gateway) {
  auto stopping = gateway->stop_monitor();
  (void)co_await std::move(stopping);
  auto ending_relay = gateway->shut_down_live_relay();
  co_await std::move(ending_relay);
  auto stopping_http = gateway->stop_http();
  co_await std::move(stopping_http);
}

}  // namespace vantor::desktop
