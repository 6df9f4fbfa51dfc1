// The connection and selection operations: thin over the monitor's connection services,
// so a desktop command and its route give the same snapshot and the same texts.

#include "tessnet_monitor/services/lifecycle.hpp"
#include "vantor_gateway/config/gateway_config.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace services = tessnet_monitor::services;

namespace {
// Turns a service's result into the gateway's answer, moving out either the error text or the
// snapshot, so the operations below share one conversion.
template <class T>
MonitorAnswer answer(boost::system::result<T, std::string> published) {
  if (!published) return MonitorAnswer::failure(std::move(published.error()));
  return MonitorAnswer(std::move(*published));
}
}  // namespace

asio::awaitable<MonitorAnswer> VantorGateway::connect() {
  // Without an executor there is nothing to run the connection on, so this returns an error before
  // tasks_ is dereferenced below.
  if (tasks_ == nullptr) co_return MonitorAnswer::failure(kNoExecutor);
  auto connecting = services::tessnet_monitor_connect_inner(monitor_, *tasks_);
  co_return answer(co_await std::move(connecting));
}

asio::awaitable<MonitorAnswer> VantorGateway::connect_endpoint(std::string remote_ip, std::uint16_t remote_tcp_port) {
  if (tasks_ == nullptr) co_return MonitorAnswer::failure(kNoExecutor);
  // The service trims the address; the stored configuration stays as it is.
  auto connecting = services::tessnet_monitor_connect_endpoint_inner(monitor_, *tasks_, std::move(remote_ip),
                                                                     remote_tcp_port);
  co_return answer(co_await std::move(connecting));
}

// The id is taken by value because a coroutine may resume after its caller's string is gone; the
// selections below are plain calls and can take references.
asio::awaitable<MonitorAnswer> VantorGateway::connect_discovered(std::string device_id) {
  if (tasks_ == nullptr) co_return MonitorAnswer::failure(kNoExecutor);
  auto connecting = services::tessnet_monitor_connect_discovered_inner(monitor_, *tasks_, std::move(device_id));
  co_return answer(co_await std::move(connecting));
}

// Has no failure path and needs no executor: the caller gets the snapshot whatever the id was.
asio::awaitable<TessnetMonitorSnapshot> VantorGateway::disconnect(std::string connection_id) {
  auto disconnecting = services::tessnet_monitor_disconnect_inner(monitor_, std::move(connection_id));
  co_return co_await std::move(disconnecting);
}

asio::awaitable<MonitorAnswer> VantorGateway::retry_clock(std::string connection_id) {
  auto retrying = services::tessnet_monitor_retry_clock_inner(monitor_, std::move(connection_id));
  co_return answer(co_await std::move(retrying));
}

// Runs to the end without suspending, so the answer is ready on return.
MonitorAnswer VantorGateway::select_vehicle(const std::string& vehicle_key) {
  return answer(services::tessnet_monitor_select_vehicle_inner(*monitor_, vehicle_key));
}

MonitorAnswer VantorGateway::select_discovered_device(const std::string& device_id) {
  return answer(services::tessnet_monitor_select_discovered_device_inner(*monitor_, device_id));
}

// The update is applied on top of the web source read first, and the server is then started from
// the merged result. A failure to start is the caller's error. The update is held by value, so it
// is still there after the first wait.
asio::awaitable<OrError<GatewayStatus>> VantorGateway::configure_http(GatewayConfigUpdate update) {
  auto reading = web_source();
  GatewayWebSource source = co_await std::move(reading);
  auto starting = start_http(apply_config_update(std::move(source), update));
  co_return co_await std::move(starting);
}

}  // namespace vantor_gateway
