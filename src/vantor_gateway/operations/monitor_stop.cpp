// The monitor's stop as the gateway runs it for the stop command, the stop route and the
// program's exit.

#include <thread>

#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;

asio::awaitable<tessnet_monitor::model::TessnetMonitorSnapshot> VantorGateway::stop_monitor() {
  using tessnet_monitor::model::TessnetMonitorInner;
  auto relay = tessnet_monitor::model::with_monitor_state(
      *monitor_, [](TessnetMonitorInner& inner) { return inner.resources.live_relay; });
  if (relay) co_await relay->shutdown();

  // The runtime's stop waits (bounded) while the library writes the lease releases; it runs
  // on a thread of its own so no executor thread is held meanwhile.
  auto [sender, receiver] = vantor::async::oneshot<bool>();
  std::thread([state = monitor_, sender = std::move(sender)]() mutable {
    tessnet_monitor::runtime::stop(*state);
    sender.send(true);
  }).detach();
  co_await vantor::async::async_recv(receiver, asio::use_awaitable);
  co_return snapshot();
}

}  // namespace vantor_gateway
