#include "lib/shutdown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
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

// A client that asks for a file far larger than the socket buffers, takes the first bytes
// of the answer and then stops reading: its connection stays busy writing that answer, so
// the server cannot end on its shutdown signal. Once let go, it reads until the server has
// closed the connection.
class StalledDownload {
 public:
  explicit StalledDownload(std::uint16_t port) {
    auto answering = std::make_shared<std::promise<void>>();
    answering_ = answering->get_future();
    auto go_on = go_on_.get_future().share();
    thread_ = std::thread([this, port, answering, go_on] {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.open(boost::asio::ip::tcp::v4(), ec);
      socket.set_option(boost::asio::socket_base::receive_buffer_size(4096), ec);
      socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
      const std::string request =
          "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      if (!ec) boost::asio::write(socket, boost::asio::buffer(request), ec);
      std::vector<char> chunk(4096);
      if (!ec) received_ += socket.read_some(boost::asio::buffer(chunk), ec);
      answering->set_value();
      go_on.wait();
      while (!ec) received_ += socket.read_some(boost::asio::buffer(chunk), ec);
      end_ = ec;
    });
  }
  ~StalledDownload() {
    let_go();
    if (thread_.joinable()) thread_.join();
  }

  bool answering() const { return answering_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Reads the rest; the bytes received in all and how the connection ended.
  std::pair<std::size_t, boost::system::error_code> finish() {
    let_go();
    thread_.join();
    return {received_, end_};
  }

 private:
  void let_go() {
    if (!let_go_) go_on_.set_value();
    let_go_ = true;
  }
  std::future<void> answering_;
  std::promise<void> go_on_;
  bool let_go_ = false;
  std::size_t received_ = 0;
  boost::system::error_code end_;
  std::thread thread_;
};

// Four times what the socket buffers of a loopback connection can hold.
constexpr std::size_t kLargeFileBytes = 16 * 1024 * 1024;

// Parameters by value: the coroutine outlives the call's temporaries.
boost::asio::awaitable<void> start_server(
    vantor_gateway::SharedGateway gateway, std::filesystem::path web_root,
    std::shared_ptr<std::optional<vantor_gateway::OrError<vantor_gateway::GatewayStatus>>> out) {
  auto starting = gateway->start_http({vantor_gateway::StaticWebRoot{std::move(web_root)}, std::nullopt, 0, false});
  out->emplace(co_await std::move(starting));
}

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

// Three stubborn relay sources (simulated time), then a server held up by a client that
// stops reading its answer (real time): the server gets its 1 s, is aborted, the busy
// connection is closed mid-answer and the shutdown ends.
TEST_F(Shutdown, AServerHeldByABusyConnectionIsAbortedAfterOneSecondBehindThreeStubbornSources) {
  vantor::platform::testing::TempDir dir;
  std::ofstream(dir.path() / "index.html") << "<html>console</html>";
  std::ofstream(dir.path() / "large.bin", std::ios::binary) << std::string(kLargeFileBytes, 'v');
  auto status = std::make_shared<std::optional<vantor_gateway::OrError<vantor_gateway::GatewayStatus>>>();
  auto started = spawn(start_server(gateway, dir.path(), status));
  ASSERT_TRUE(finish(started));
  ASSERT_TRUE(status->value().ok()) << status->value().error();
  const auto port = status->value().value().port;

  for (const char* key : {"live-a", "live-b", "live-c"}) add_stubborn_source(key);
  StalledDownload client(port);
  for (int i = 0; i < 3000 && !client.answering(); ++i) {  // the server reads the whole file first
    io.restart();
    io.run_for(10ms);
  }
  ASSERT_TRUE(client.answering()) << "the large answer never began";

  auto done = spawn(shutdown(gateway));
  advance(750ms);
  advance(750ms);
  advance(749ms);
  EXPECT_EQ(relay->source_count(), 0u);  // the third was removed at once, and is waited for
  EXPECT_TRUE(gateway->status_now().running) << "the server stops only after the monitor";
  EXPECT_FALSE(done.ready());

  const auto server_stop_begins = std::chrono::steady_clock::now();
  advance(1ms);  // 2250 ms: the third source is aborted and the server's stop begins
  ASSERT_TRUE(finish(done)) << "the shutdown did not end";
  const auto server_wait = std::chrono::steady_clock::now() - server_stop_begins;
  EXPECT_GE(server_wait, 1000ms) << "the busy server was not given its second";
  EXPECT_LT(server_wait, 4500ms);  // a guard only: the abort and its end follow the second

  const auto [received, end] = client.finish();
  EXPECT_LT(received, kLargeFileBytes) << "the answer was not cut off";
  EXPECT_TRUE(end == boost::asio::error::eof || end == boost::asio::error::connection_reset) << end.message();
  EXPECT_FALSE(gateway->status_now().running);
  EXPECT_EQ(gateway->snapshot().runtime_status, "STOPPED");
  boost::asio::io_context probe;
  boost::asio::ip::tcp::socket socket(probe);
  boost::system::error_code refused;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, refused);
  EXPECT_TRUE(refused) << "the listener is still open";
}

}  // namespace
}  // namespace vantor::desktop
