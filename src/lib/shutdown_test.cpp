#include "lib/shutdown.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/runtime/media/testing/relay_test_support.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using tessnet_monitor::runtime::media_supervisor::RelayClock;
using tessnet_monitor::runtime::media_supervisor::RelaySource;

// The gateway over a relay in simulated time on one io_context; the runtime's stop runs on
// a thread of its own, so waits for it turn the context until its answer is in.
class Shutdown : public ::testing::Test, public tessnet_monitor::runtime::media_supervisor::testing::SimulatedRelay {
 protected:
  Shutdown() {
    vantor_gateway::GatewayOptions options;
    options.monitor.live_relay = relay;
    gateway = vantor_gateway::VantorGateway::create(io.get_executor(), std::move(options));
  }

  // A source whose task sleeps through its stop signal.
  void add_stubborn_source(const std::string& key) {
    auto outcome = relay->register_source(key, "token-" + key, [](std::string) {});
    auto source = std::get<std::shared_ptr<RelaySource>>(outcome);
    relay->start_task(source, [](std::shared_ptr<RelayClock> c) -> boost::asio::awaitable<void> {
      for (;;) co_await c->sleep_for(1h);
    }(clock));
    run();
  }

  // Turns the context (in real time) until `done` or the guard runs out.
  template <class T>
  bool finish(const tessnet_monitor::runtime::media_supervisor::testing::Pending<T>& pending) {
    for (int i = 0; i < 500 && !pending.ready(); ++i) {
      io.restart();
      io.run_for(10ms);
    }
    return pending.ready();
  }

  vantor_gateway::SharedGateway gateway;
};

TEST_F(Shutdown, WithNothingRunningItStopsTheMonitorWithoutWaiting) {
  auto& logs = diagnostics::testing::LogCapture::instance();
  auto done = spawn(shutdown(gateway));
  ASSERT_TRUE(finish(done));  // no simulated time passed
  EXPECT_EQ(gateway->snapshot().runtime_status, "STOPPED");

  // The monitor's stop is logged before the server's.
  auto stop = logs.wait_tracing_event("tessnet.runtime.stop.requested");
  auto http = logs.wait_tracing_event("gateway.stop.requested");
  ASSERT_TRUE(stop && http);
  const auto lines = logs.tracing_lines();
  std::vector<std::string> order;
  for (const auto& line : lines) {
    const auto event = line["fields"].value("event", "");
    if (event == "tessnet.runtime.stop.requested" || event == "gateway.stop.requested") order.push_back(event);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "tessnet.runtime.stop.requested");
  EXPECT_EQ(order[1], "gateway.stop.requested");
}

TEST_F(Shutdown, ThreeRelaySourcesThatIgnoreTheirStopCostSevenHundredFiftyMillisecondsEach) {
  for (const char* key : {"live-a", "live-b", "live-c"}) add_stubborn_source(key);
  auto done = spawn(shutdown(gateway));
  // One after the other, each given 750 ms of simulated time before it is aborted.
  advance(749ms);
  EXPECT_EQ(relay->source_count(), 2u);  // the first is removed at once, then waited for
  advance(1ms);
  advance(750ms);
  advance(749ms);
  EXPECT_FALSE(done.ready());
  advance(1ms);  // 2250 ms in all: the third is aborted
  ASSERT_TRUE(finish(done));
  EXPECT_EQ(relay->source_count(), 0u);
  EXPECT_EQ(gateway->snapshot().runtime_status, "STOPPED");
}

}  // namespace
}  // namespace vantor::desktop
