// The monitor's start, stop and LAN scan as the gateway runs them for their desktop
// commands, their routes and the program's exit.

#include <thread>

#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"
#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/services/lifecycle.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
using tessnet_monitor::model::TessnetMonitorInner;

namespace {
// Runs `work` on a thread of its own and waits for its value: the runtime's start and stop
// wait (bounded) while the library writes what is queued, and no executor thread is held
// meanwhile.
template <class T, class F>
asio::awaitable<T> on_own_thread(F work) {
  auto [sender, receiver] = vantor::async::oneshot<T>();
  std::thread([work = std::move(work), sender = std::move(sender)]() mutable { sender.send(work()); }).detach();
  auto receiving = vantor::async::async_recv(receiver, asio::use_awaitable);
  auto received = co_await std::move(receiving);
  co_return std::move(*received.value);
}
}  // namespace

namespace {
std::shared_ptr<tessnet_monitor::runtime::media_supervisor::H264LiveRelay> live_relay_of(
    tessnet_monitor::model::MonitorState& monitor) {
  return tessnet_monitor::model::with_monitor_state(monitor,
                                                    [](TessnetMonitorInner& inner) { return inner.resources.live_relay; });
}
}  // namespace

asio::awaitable<void> VantorGateway::close_live_media() {
  // The views first, so each vehicle is told to stop its source while its link still runs.
  auto closing_views = tessnet_monitor::actions::media::close_all_sessions(monitor_);
  co_await std::move(closing_views);
  // Every source, not the relay: it serves the views of the next runtime, grace times and
  // releases included.
  if (auto relay = live_relay_of(*monitor_)) {
    auto closing = relay->close_all();
    co_await std::move(closing);
  }
}

asio::awaitable<void> VantorGateway::shut_down_live_relay() {
  if (auto relay = live_relay_of(*monitor_)) {
    auto ending = relay->shutdown();
    co_await std::move(ending);
  }
}

asio::awaitable<std::optional<std::string>> VantorGateway::start_runtime(TessnetMonitorConfig config) {
  if (tasks_ == nullptr) co_return std::optional<std::string>(kNoExecutor);
  tessnet_monitor::runtime::OutwardSenders senders{telemetry_tx_, visual_tx_, shell_tx_};
  auto starting = on_own_thread<std::optional<std::string>>(
      [state = monitor_, tasks = tasks_, config = std::move(config), senders = std::move(senders)]() mutable {
        auto started = tessnet_monitor::runtime::start(state, *tasks, std::move(config), senders);
        return started ? std::nullopt : std::optional<std::string>(started.error());
      });
  co_return co_await std::move(starting);
}

asio::awaitable<void> VantorGateway::stop_runtime() {
  auto stopping = on_own_thread<bool>([state = monitor_] {
    tessnet_monitor::runtime::stop(*state);
    return true;
  });
  co_await std::move(stopping);
}

asio::awaitable<MonitorAnswer> VantorGateway::start_monitor(TessnetMonitorConfig config) {
  // The console carries no secret and sends "": that names none, so the deployment's own
  // is used. A client that names one keeps it.
  if (config.shared_secret.empty()) {
    config.shared_secret = tessnet_monitor::model::build_tessnet_monitor_defaults().shared_secret;
  }
  {
    auto locking = monitor_lifecycle_.lock();
    auto held = co_await std::move(locking);
    // A restart also ends the old runtime's live media: the views and relay sources would
    // otherwise outlive the vehicles they show.
    auto closing = close_live_media();
    co_await std::move(closing);
    auto starting = start_runtime(std::move(config));
    auto refused = co_await std::move(starting);
    if (refused) co_return MonitorAnswer::failure(std::move(*refused));
  }
  // The scan runs after the lock is released: a stop need not wait for its reply window.
  auto scanning = start_discovery();
  co_await std::move(scanning);
  co_return snapshot();
}

asio::awaitable<TessnetMonitorSnapshot> VantorGateway::stop_monitor() {
  {
    auto locking = monitor_lifecycle_.lock();
    auto held = co_await std::move(locking);
    auto closing = close_live_media();
    co_await std::move(closing);
    auto stopping = stop_runtime();
    co_await std::move(stopping);
  }
  co_return snapshot();
}

asio::awaitable<TessnetMonitorSnapshot> VantorGateway::start_discovery() {
  if (tasks_ == nullptr) co_return snapshot();
  auto scanning = tessnet_monitor::services::tessnet_monitor_start_discovery_inner(monitor_, *tasks_,
                                                                                    options_.discovery_scan);
  co_return co_await std::move(scanning);
}

}  // namespace vantor_gateway
