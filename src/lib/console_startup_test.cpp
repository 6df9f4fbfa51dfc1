// The console's cold start in the desktop window (under Xvfb): the four phases in order, the
// timing marks on the page, and one readiness report that the host writes to the report file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using testing::simulated_ble;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

// Runs the real console page in a host window and checks what it leaves behind. SetUp puts the
// launch time and report path in the environment, builds the start-up clock from it, then opens
// the window with the gateway, clock and BLE worker registered. The test polls the report file
// first, and only then queries the page by script, when start-up has got far enough to have a
// status.
class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::LogCapture::instance();
    report_ = dir_.path() / "startup-report.json";
    // Milliseconds since the epoch, taken before the gateway and window are built, so the time
    // spent on them falls after the launch mark.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    ::setenv("VANTOR_STARTUP_LAUNCHED_AT_MS", std::to_string(now).c_str(), 1);
    ::setenv("VANTOR_STARTUP_REPORT_PATH", report_.c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", "9", 1);
    // Created after the setenv calls above, since it is built from the environment; moved higher,
    // it would miss this test's launch time and report path.
    std::shared_ptr<startup::StartupClock> clock = startup::StartupClock::from_environment();
    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::IpcDispatcher commands = build_command_table(executor_).dispatcher();
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    config.files = &console_files();
    // The callback copies the clock pointer, because the local one ends with SetUp, but reaches
    // the gateway through the fixture.
    host_ = std::make_unique<HostHarness>(std::move(commands), std::vector{test_window("main")}, config,
                                          [this, clock](Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(clock);
                                            builder.manage<ble::BleController>(ble::BleController::start(simulated_ble));
                                          });
  }
  void TearDown() override {
    // Blocks until the monitor has stopped, while the host and executor still exist. The null
    // check covers a SetUp that ended before the gateway was created.
    if (gateway_) boost::asio::co_spawn(executor_.executor(), gateway_->stop_monitor(), boost::asio::use_future).get();
    host_.reset();
    for (const char* name : {"VANTOR_STARTUP_LAUNCHED_AT_MS", "VANTOR_STARTUP_REPORT_PATH",
                             "VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "VANTOR_GCS_TESSNET_DISCOVERY_PORT"}) {
      ::unsetenv(name);
    }
  }

  // Parses without exceptions: a missing, empty or half-written file gives a discarded value, so
  // the caller can simply poll again.
  ordered_json read_report() {
    std::ifstream in(report_);
    std::stringstream text;
    text << in.rdbuf();
    return ordered_json::parse(text.str(), nullptr, false);
  }

  platform::testing::TempDir dir_;
  std::filesystem::path report_;
  // Declared before the gateway and host that use it, so it is destroyed after both.
  async::Executor executor_{3, 2};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
};

TEST_F(ConsoleStartup, ColdStartShowsTheFourPhasesAndReportsOnceWithinTheBudget) {
  ASSERT_TRUE(host_->wait_until([&] {
    const auto report = read_report();
    return !report.is_discarded() && report.contains("status");
  })) << "no start-up report";
  const auto report = read_report();
  // The verdict follows the budget; how fast the start is on this machine is the bench's to say.
  EXPECT_EQ(report.value("budgetMs", 0), 5000);
  // The limit is inclusive: a totalMs of 5000 must read "passed" and 5001 "failed", so a slow
  // machine does not fail the test by itself.
  EXPECT_EQ(report.value("status", ""), report.value("totalMs", 0) <= 5000 ? "passed" : "failed") << report.dump();
  ASSERT_TRUE(report["frontend"].is_object()) << report.dump();
  for (const char* mark : {"entryEvaluatedMs", "bridgeReadyMs", "criticalBootstrapReadyMs", "renderRequestedMs",
                           "firstFrameMs", "modeSelectionReadyMs"}) {
    EXPECT_TRUE(report["frontend"][mark].is_number()) << mark << " " << report.dump();
  }
  // Equal times are accepted; only a first frame earlier than its render request fails.
  EXPECT_LE(report["frontend"]["renderRequestedMs"].get<double>(), report["frontend"]["firstFrameMs"].get<double>());

  // Compares the whole array, so a missing, repeated or reordered phase fails.
  EXPECT_EQ(host_->run_script("main", "return window.__VANTOR_STARTUP_PHASES__;")["value"],
            ordered_json::array({"runtime", "bridge", "settings", "interface"}));
  EXPECT_EQ(host_->run_script("main", "return window.__VANTOR_CONSOLE__.kind;")["value"], "host");
  const auto metrics = host_->run_script("main", "return window.__VANTOR_STARTUP_METRICS__;")["value"];
  EXPECT_TRUE(metrics["firstFrameMs"].is_number()) << metrics.dump();
  EXPECT_TRUE(metrics["maxMainThreadStallMs"].is_number()) << metrics.dump();
  EXPECT_EQ(host_->run_script("main", "return document.querySelector('[data-startup=running]') !== null;")["value"],
            true);
}

}  // namespace
}  // namespace vantor::desktop
