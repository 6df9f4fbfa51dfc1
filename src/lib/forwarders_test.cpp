// The pass-through forwarders on the program's executor, their events read back by the
// pages of two real windows (under Xvfb): the gateway's own telemetry and shell channels,
// the BLE controller's status broadcast. A lag is made by filling a receiver past the
// channel's capacity before its forwarder first reads it.

#include "lib/forwarders.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async/executor.hpp"
#include "async/unbounded.hpp"
#include "ble/controller.hpp"
#include "page_run.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetShellOutputEvent;
using tessnet_monitor::model::TessnetTelemetrySnapshotEvent;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

// Has to equal the capacity of the gateway's telemetry and shell channels: the tests overfill a
// receiver by a chosen number and expect exactly that number in the lag line.
constexpr std::size_t kGatewayCapacity = 256;

// Collects the lines the loops report. They arrive from executor tasks while the test reads, so
// both sides take the mutex, and `copy` returns a snapshot that can be compared without holding
// it.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The number goes into the connection id because that is the field the pages record; 12 is seen
// there as "t-12".
TessnetTelemetrySnapshotEvent telemetry(int n) {
  TessnetTelemetrySnapshotEvent e;
  e.connection_id = "t-" + std::to_string(n);
  e.vehicle_key = "v";
  e.session_id = 1;
  return e;
}

TessnetShellOutputEvent shell(int n) {
  TessnetShellOutputEvent e;
  e.connection_id = "c1";
  e.session_uid = "s-" + std::to_string(n);
  return e;
}

ble::BleStatusSnapshot snapshot(int n) {
  ble::BleStatusSnapshot s;
  s.last_error = "b-" + std::to_string(n);
  return s;
}

// The range is half open: "s-" from 2000 to 2003 gives s-2000, s-2001 and s-2002, and equal bounds
// give an empty list.
std::vector<std::string> names(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n < to; ++n) out.push_back(prefix + std::to_string(n));
  return out;
}

// Waits for a condition that may turn true on an executor thread, where no window event would wake
// the GTK loop. The 2 ms timer keeps that loop turning. Its callback always asks to continue, so
// the source has to be removed here whether or not the wait succeeded.
bool settle(HostHarness& host, const std::function<bool()>& done) {
  guint pulse = g_timeout_add(2, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = host.wait_until(done);
  g_source_remove(pulse);
  return ok;
}

// Sets up a gateway, a BLE controller and two windows on one executor, and has each page store the
// events it hears in `window.__seen`. Tests send through the real channels, wait on the pages'
// counts, then compare the exact names and the reported lines.
class Forwarders : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [commands, inbox] = async::unbounded<ble::BleCmd>();
    auto [status, unused] = async::broadcast<ble::BleStatusSnapshot>(ble::kStatusCapacity);
    ble_inbox_.emplace(std::move(inbox));
    // The sender is copied here before the next line moves it into the controller, so the test and
    // the controller share one channel. The receiver bound to `unused` goes when this function
    // returns and does not count as a subscriber later.
    ble_status_.emplace(status);
    controller_.emplace(std::move(commands), std::move(status));
    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    host_ = std::make_unique<HostHarness>(webview_host::IpcDispatcher{},
                                          std::vector{test_window("main"), test_window("ble", "/ble.html")}, config,
                                          [this](webview_host::Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<ble::BleController>(*controller_);
                                          });
    for (const char* label : {"main", "ble"}) {
      ASSERT_TRUE(host_->wait_ready(label));
      // Each event's own name: a telemetry connection, a shell session, a BLE error text.
      auto listening = host_->run_script(label, R"JS(
        window.__seen = {telemetry: [], shell: [], ble: []};
        vantorHost.listen("gcs://telemetry-snapshot", (e) => window.__seen.telemetry.push(e.payload.connectionId));
        vantorHost.listen("gcs://shell-output", (e) => window.__seen.shell.push(e.payload.sessionUid));
        vantorHost.listen("gcs://ble-session", (e) => window.__seen.ble.push(e.payload.lastError));
        return true;)JS");
      ASSERT_TRUE(listening.value("ok", false)) << listening.dump();
    }
    // The callback shares ownership of the list, so a loop that still holds its copy of the
    // options can report even after the fixture's own pointer is gone.
    options_.report = [lines = lines_](const std::string& line) {
      std::lock_guard lock(lines->mutex);
      lines->lines.push_back(line);
    };
  }
  // The host goes first, while the gateway, the controller and the executor it was built on still
  // exist.
  void TearDown() override { host_.reset(); }

  // `kind` is pasted into the script as a property name, so it must be telemetry, shell or ble.
  std::vector<std::string> seen(const std::string& label, const std::string& kind) {
    std::vector<std::string> out;
    const auto report = host_->run_script(label, "return window.__seen." + kind + ";");
    for (const auto& v : report["value"]) {
      out.push_back(v.get<std::string>());
    }
    return out;
  }
  // Waits until both windows hold `count` events of `kind`.
  bool wait_seen(const std::string& kind, std::size_t count) {
    return settle(*host_, [&] {
      for (const char* label : {"main", "ble"}) {
        auto n = host_->run_script(label, "return window.__seen." + kind + ".length;", 2000)["value"];
        // A result that is not a number, as from a script that gave no value, means not yet rather
        // than failure. The test is for at least `count`, so surplus events only show in the later
        // comparison of names.
        if (!n.is_number() || n.get<std::size_t>() < count) return false;
      }
      return true;
    });
  }
  // The loop as a task; the flag turns true when it has ended.
  std::shared_ptr<std::atomic<bool>> spawn(boost::asio::awaitable<void> loop) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing and takes the loop and the flag as parameters, because a
    // coroutine keeps its parameters in its frame while captures would die with the lambda when
    // `spawn` returns. The flag is set only after a normal end; an exception would leave it false.
    auto tracked = [](boost::asio::awaitable<void> inner, std::shared_ptr<std::atomic<bool>> done)
        -> boost::asio::awaitable<void> {
      co_await std::move(inner);
      *done = true;
    };
    boost::asio::co_spawn(host_->app().executor(), tracked(std::move(loop), ended), boost::asio::detached);
    return ended;
  }

  // Declared first so that it is destroyed last, after the members that use it.
  async::Executor executor_{2, 1};
  std::optional<async::UnboundedReceiver<ble::BleCmd>> ble_inbox_;
  std::optional<async::BroadcastSender<ble::BleStatusSnapshot>> ble_status_;
  std::optional<ble::BleController> controller_;
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  ForwarderOptions options_;
};

TEST_F(Forwarders, ATelemetryLagOfTwelveIsOneLineAndForwardingGoesOn) {
  auto receiver = gateway_->subscribe_telemetry();
  auto sender = gateway_->telemetry_sender();
  // Sends 268 events, t-0 to t-267, into a receiver that holds 256 and that no loop reads yet. The
  // oldest 12 are lost, so t-12 is the first to arrive.
  for (int n = 0; n < static_cast<int>(kGatewayCapacity) + 12; ++n) sender.send(telemetry(n));
  spawn(forward_telemetry(host_->app(), std::move(receiver), options_));
  ASSERT_TRUE(wait_seen("telemetry", kGatewayCapacity));
  EXPECT_EQ(lines_->copy(), std::vector<std::string>{"Telemetry event forwarder lagged by 12 samples"});
  // By now both windows hold the whole backlog, so this event cannot cause a second lag.
  sender.send(telemetry(1000));
  ASSERT_TRUE(wait_seen("telemetry", kGatewayCapacity + 1));
  auto expected = names("t-", 12, static_cast<int>(kGatewayCapacity) + 12);
  expected.push_back("t-1000");
  for (const char* label : {"main", "ble"}) EXPECT_EQ(seen(label, "telemetry"), expected) << label;
}

TEST_F(Forwarders, AfterAShellLagLaterOutputStillReachesTheWindows) {
  auto receiver = gateway_->subscribe_shell();
  auto sender = gateway_->shell_sender();
  for (int n = 0; n < static_cast<int>(kGatewayCapacity) + 5; ++n) sender.send(shell(n));
  // Of 261 messages the first five are overwritten before this loop starts, leaving s-5 to s-260.
  auto ended = spawn(forward_shell_output(host_->app(), std::move(receiver), options_));
  ASSERT_TRUE(wait_seen("shell", kGatewayCapacity));
  EXPECT_EQ(lines_->copy(), std::vector<std::string>{"Shell output event forwarder lagged by 5 messages"});
  for (int n = 2000; n < 2003; ++n) sender.send(shell(n));
  ASSERT_TRUE(wait_seen("shell", kGatewayCapacity + 3));
  auto expected = names("s-", 5, static_cast<int>(kGatewayCapacity) + 5);
  for (const auto& later : names("s-", 2000, 2003)) expected.push_back(later);
  for (const char* label : {"main", "ble"}) EXPECT_EQ(seen(label, "shell"), expected) << label;
  // The channel is still open, so the loop must be waiting for more and not have returned.
  EXPECT_FALSE(ended->load());
}

TEST_F(Forwarders, EveryBleSnapshotReachesEveryWindowOnceInOrderAlsoAfterALag) {
  // Started as the program starts it: the managed controller's broadcast.
  start_ble_event_forwarder(host_->app());
  // A broadcast reaches only the receivers that exist when it is sent, so sending waits until the
  // forwarder's own is counted.
  ASSERT_TRUE(settle(*host_, [&] { return ble_status_->receiver_count() == 1; }));
  for (int n = 0; n < 10; ++n) ble_status_->send(snapshot(n));
  ASSERT_TRUE(wait_seen("ble", 10));
  for (const char* label : {"main", "ble"}) EXPECT_EQ(seen(label, "ble"), names("b-", 0, 10)) << label;

  // A receiver that fell behind: the newest 32 remain, and the loop takes every later one.
  auto receiver = controller_->subscribe();
  // One at a time, so that only the new receiver falls behind.
  for (int n = 10; n < 10 + static_cast<int>(ble::kStatusCapacity) + 4; ++n) {
    ble_status_->send(snapshot(n));
    ASSERT_TRUE(wait_seen("ble", static_cast<std::size_t>(n) + 1));
  }
  // Both pages are emptied before the second loop starts; otherwise the 46 names already there
  // would satisfy the next wait at once.
  ASSERT_TRUE(host_->run_script("main", "window.__seen.ble = []; return true;")["ok"].get<bool>());
  ASSERT_TRUE(host_->run_script("ble", "window.__seen.ble = []; return true;")["ok"].get<bool>());
  spawn(forward_ble_status(host_->app(), std::move(receiver), options_));
  ASSERT_TRUE(wait_seen("ble", ble::kStatusCapacity));
  // Only the second loop was given `options_`, so a line from the one started by the program's own
  // function would not appear in this list.
  EXPECT_EQ(lines_->copy(), std::vector<std::string>{"BLE session event forwarder lagged by 4 snapshots"});
  ble_status_->send(snapshot(500));  // both forwarders deliver this one
  ASSERT_TRUE(wait_seen("ble", ble::kStatusCapacity + 2));
  auto expected = names("b-", 14, 14 + static_cast<int>(ble::kStatusCapacity));
  expected.push_back("b-500");
  expected.push_back("b-500");
  for (const char* label : {"main", "ble"}) EXPECT_EQ(seen(label, "ble"), expected) << label;

}

TEST_F(Forwarders, TheBleLoopEndsWhenItsChannelCloses) {
  // A channel of its own, so that closing it leaves the controller's broadcast alone.
  auto [status, receiver] = async::broadcast<ble::BleStatusSnapshot>(ble::kStatusCapacity);
  auto ended = spawn(forward_ble_status(host_->app(), std::move(receiver), options_));
  status.send(snapshot(1));
  ASSERT_TRUE(wait_seen("ble", 1));
  EXPECT_FALSE(ended->load());
  { auto last = std::move(status); }
  // The block above moved the only sender into `last` and destroyed it, which closes the channel.
  // The loop then ends without writing a line.
  ASSERT_TRUE(settle(*host_, [&] { return ended->load(); }));
  EXPECT_TRUE(lines_->copy().empty());
}

TEST_F(Forwarders, OnceTheApplicationExitsEachLoopWritesOneLineAndEnds) {
  // The receivers are taken before the exit is requested, and the loops start only once the
  // windows are gone and `emit` shows the new state, so the first event each loop takes already
  // fails.
  auto telemetry_rx = gateway_->subscribe_telemetry();
  auto shell_rx = gateway_->subscribe_shell();
  auto ble_rx = controller_->subscribe();
  host_->app().request_exit();
  ASSERT_TRUE(host_->wait_until([&] { return host_->app().window_labels().empty(); }));
  ASSERT_TRUE(settle(*host_, [&] { return host_->app().emit(kTelemetryEvent, {}).has_value(); }));
  auto telemetry_ended = spawn(forward_telemetry(host_->app(), std::move(telemetry_rx), options_));
  auto shell_ended = spawn(forward_shell_output(host_->app(), std::move(shell_rx), options_));
  auto ble_ended = spawn(forward_ble_status(host_->app(), std::move(ble_rx), options_));
  // Each loop meets the first failure, writes its line and ends; the rest is never read.
  for (int n = 0; n < 5; ++n) {
    gateway_->telemetry_sender().send(telemetry(n));
    gateway_->shell_sender().send(shell(n));
    ble_status_->send(snapshot(n));
  }
  ASSERT_TRUE(settle(*host_, [&] { return telemetry_ended->load() && shell_ended->load() && ble_ended->load(); }));
  auto lines = lines_->copy();
  // The three tasks finish in no fixed order, so the lines are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"BLE session event delivery failed: the application is exiting",
                                             "Shell output event delivery failed: the application is exiting",
                                             "Telemetry event delivery failed: the application is exiting"}));
}

}  // namespace
}  // namespace vantor::desktop
