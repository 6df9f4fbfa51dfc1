// The shutdown against the simulated vehicle over the real library on 127.0.0.1: the
// monitor started, connected, the UAV attached and its controller lease granted by the
// vehicle's library; the shutdown then gives the lease back on the wire before the
// station's connection closes. The vehicle's wire recorder sees the library-consumed
// authority frames and the hang-up in the order they crossed.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "async/executor.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/shutdown.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/services/lifecycle.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "testsupport/deliver.hpp"
#include "testsupport/real_time.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using tessnet_monitor::testing::SimWireEntry;

const std::string kSecret = "shutdown-test-secret";
const std::string kVantor = "com.kestrane.vantor";

using ::vantor::testing::deliver;
using ::vantor::testing::eventually;

class ShutdownWithVehicle : public ::testing::Test {
 protected:
  ShutdownWithVehicle() { diagnostics::testing::LogCapture::instance(); }
  ~ShutdownWithVehicle() override { tessnet_monitor::runtime::stop(*gateway->monitor()); }

  template <class T>
  std::future<T> run(boost::asio::awaitable<T> work) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    executor.spawn("shutdown-test", deliver(std::move(work), done));
    return result;
  }

  template <class F>
  auto locked(F&& f) {
    return tessnet_monitor::model::with_monitor_state(*gateway->monitor(), std::forward<F>(f));
  }

  // The real monitor clock: every wait below is the code's own, bounded by its own limits.
  async::Executor executor{2, 1};
  vantor_gateway::SharedGateway gateway = vantor_gateway::VantorGateway::create(executor.executor());
};

TEST_F(ShutdownWithVehicle, TheVehicleReceivesTheLeaseReleaseBeforeTheConnectionCloses) {
  SimVehicleOptions options;
  options.shared_secret = kSecret;
  options.record_wire = true;
  auto started_vehicle = SimVehicle::start(options);
  ASSERT_TRUE(started_vehicle) << started_vehicle.error();
  auto& vehicle = *started_vehicle;

  tessnet_monitor::model::TessnetMonitorConfig config;
  config.ground_station_agent_id = 4;
  config.node_name = "shutdown-test";
  config.shared_secret = kSecret;
  const tessnet_monitor::runtime::OutwardSenders senders{gateway->telemetry_sender(), gateway->visual_sender(),
                                                         gateway->shell_sender()};
  ASSERT_TRUE(tessnet_monitor::runtime::start(gateway->monitor(), executor, config, senders));

  auto connected = run(tessnet_monitor::services::tessnet_monitor_connect_endpoint_inner(
      gateway->monitor(), executor, "127.0.0.1", vehicle->port()));
  ASSERT_EQ(connected.wait_for(20s), std::future_status::ready);
  auto connection = connected.get();
  ASSERT_TRUE(connection) << connection.error();

  std::string key;
  ASSERT_TRUE(eventually([&] {
    key = locked([](TessnetMonitorInner& inner) {
      return inner.vehicles.empty() ? std::string() : inner.vehicles.begin()->first;
    });
    return !key.empty();
  })) << "the vehicle's directory never arrived";
  auto attached = run(tessnet_monitor::actions::attach(gateway->monitor(), key, true)).get();
  ASSERT_TRUE(std::holds_alternative<tessnet_monitor::model::TessnetMonitorSnapshot>(attached));
  auto claimed = run(tessnet_monitor::actions::request_authority(gateway->monitor(), key, false)).get();
  ASSERT_TRUE(std::holds_alternative<tessnet_monitor::model::TessnetMonitorSnapshot>(claimed));
  EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key).authority_leases.at(kVantor).state; }),
            "CONTROLLER");

  auto stopping = boost::asio::co_spawn(executor.executor(), shutdown(gateway), boost::asio::use_future);
  ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready) << "the shutdown did not end";
  stopping.get();
  EXPECT_EQ(gateway->snapshot().runtime_status, "STOPPED");

  // The station's connection: the one that carried the claim.
  std::vector<SimWireEntry> log;
  const SimWireEntry* claim = nullptr;
  ASSERT_TRUE(eventually([&] {
    log = vehicle->wire_log();
    claim = nullptr;
    for (const auto& e : log) {
      if (e.kind == SimWireEntry::Kind::frame && e.family == 2 && e.operation == 1) {
        claim = &e;
        break;
      }
    }
    if (claim == nullptr) return false;
    for (const auto& e : log) {
      if (e.connection == claim->connection && e.kind == SimWireEntry::Kind::closed) return true;
    }
    return false;
  })) << "the vehicle never saw the station hang up";

  std::vector<std::string> seen;  // the authority frames and the close on that connection
  for (const auto& e : log) {
    if (e.connection != claim->connection) continue;
    if (e.kind == SimWireEntry::Kind::closed) {
      seen.push_back("closed");
      continue;
    }
    if (e.family != 2) continue;
    const auto request = tessnet_monitor::protocol::decode_authority_request(e.payload);
    ASSERT_TRUE(request) << "an authority frame that does not decode";
    EXPECT_EQ(e.target_uids, std::vector<std::string>{"uav-1"});
    EXPECT_EQ(e.session_id, claim->session_id);
    EXPECT_GE(request->lease_ms, 1u);  // the vehicle's library refuses a lease of 0 as invalid
    seen.push_back(std::to_string(e.operation) + " " + request->scope);
  }
  // The claim, perhaps renewals, then the release, and the close only after it.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "1 " + kVantor);
  EXPECT_EQ(seen[seen.size() - 2], "3 " + kVantor);
  EXPECT_EQ(seen.back(), "closed");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "3 " + kVantor), 1);
}

}  // namespace
}  // namespace vantor::desktop
