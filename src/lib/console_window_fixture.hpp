#pragma once

// The console in the desktop window (under Xvfb) beside the gateway serving it and the
// simulated vehicle, all on 127.0.0.1; shared by the window tests, each setting the knobs
// it needs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/testing/console_paths.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/or_error.hpp"
#include "platform/testing/temp_dir.hpp"
#include "record/record.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop::console_testing {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

inline const std::string kSecret = "console-bridges-secret";
inline const std::string kUid = "C0N501";

using ::vantor::desktop::testing::simulated_ble;

inline std::string js_string(const std::string& text) { return ordered_json(text).dump(); }

class ConsoleBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::LogCapture::instance();
    environment_set_ = true;
    // The page loads and saves its preferences in a folder of the test, never the user's own.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) previous_config_home_ = home;
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", "9", 1);
    if (vehicle_in_set_up_) {
      start_vehicle(vehicle_options());
      if (HasFatalFailure()) return;
    }

    vantor_gateway::GatewayOptions options;
    gateway_options(options);
    gateway_ = vantor_gateway::VantorGateway::create(executor_, std::move(options));
    if (!window_in_set_up_) return;
    create_host();
    auto serving = serve();
    ASSERT_TRUE(serving.ok()) << serving.error();
    wait_for_page();
  }
  void TearDown() override {
    if (gateway_) {
      run(gateway_->stop_monitor());
      run(gateway_->stop_http());
    }
    host_.reset();
    // A test skipped before the fixture's set-up leaves the environment as it found it.
    if (!environment_set_) return;
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    if (previous_config_home_) {
      ::setenv("XDG_CONFIG_HOME", previous_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Knobs a test sets in its constructor. Without the vehicle it may start one itself
  // (`start_vehicle`); without the window it serves (`serve`) and opens it (`open_window`)
  // when it is ready to.
  bool vehicle_in_set_up_ = true;
  bool window_in_set_up_ = true;
  // The console in the window; else the host's test page, which only answers scripts.
  bool console_page_ = true;

  // The simulated vehicle SetUp starts; a test adds to the fixture's endpoint and secret.
  virtual tessnet_monitor::testing::SimVehicleOptions vehicle_options() {
    tessnet_monitor::testing::SimVehicleOptions o;
    o.endpoint_uid = kUid;
    o.shared_secret = kSecret;
    return o;
  }
  // What the gateway is created with (a clock, a relay, dialogs).
  virtual void gateway_options(vantor_gateway::GatewayOptions&) {}

  void start_vehicle(tessnet_monitor::testing::SimVehicleOptions o) {
    auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    vehicle_ = std::move(*started);
  }

  // The console's files on `port` (0: a free one); `port_` once it serves.
  platform::OrError<vantor_gateway::GatewayStatus> serve(std::uint16_t port = 0) {
    vantor_gateway::GatewayConfig http{vantor_gateway::StaticWebRoot{::vantor::desktop::testing::console_web_dir()}, std::nullopt, port, false};
    auto serving = run(gateway_->start_http(http));
    if (serving.ok()) port_ = serving.value().port;
    return serving;
  }

  void create_host() {
    webview_host::IpcDispatcher commands = build_command_table(executor_).dispatcher();
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    if (console_page_) config.files = &console_files();
    host_ = std::make_unique<HostHarness>(std::move(commands), std::vector{test_window("main")}, config,
                                          [this](Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(
                                                std::make_shared<startup::StartupClock>("run", 0, 0));
                                            builder.manage<ble::BleController>(ble::BleController::start(simulated_ble));
                                          });
  }
  void wait_for_page() {
    if (!console_page_) {
      ASSERT_TRUE(host_->wait_ready("main")) << "the test page did not load in the window";
      return;
    }
    ASSERT_TRUE(host_->wait_until([&] {
      auto kind = host_->run_script(
          "main", "return window.__VANTOR_CONSOLE__ ? window.__VANTOR_CONSOLE__.kind : null;", 500);
      return kind.value("value", ordered_json()) == "host";
    })) << "the console did not start in the window";
  }
  void open_window() {
    create_host();
    wait_for_page();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(
        executor_.executor(),
        [](boost::asio::awaitable<T> t, std::promise<T>& p) -> boost::asio::awaitable<void> {
          p.set_value(co_await std::move(t));
        }(std::move(task), promise),
        boost::asio::detached);
    return future.get();
  }
  void run(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(executor_.executor(), std::move(task), boost::asio::use_future).get();
  }

  // One bridge call in the window: {"resolved": value} or {"rejected": message}.
  ordered_json window_call(const std::string& method, const ordered_json& params) {
    auto report = host_->run_script(
        "main", "const b = window.__VANTOR_CONSOLE__.bridge; try { const v = await b[" + js_string(method) +
                    "](..." + params.dump() + "); return {resolved: v === undefined ? null : v}; } " +
                    "catch (e) { return {rejected: String(e && e.message !== undefined ? e.message : e)}; }");
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }

#ifdef VANTOR_NODE
  // The same calls in Chromium on the gateway.
  ordered_json chromium_calls(const ordered_json& calls) {
    const auto file = dir_.path() / "calls.json";
    std::ofstream(file) << calls.dump();
    const std::string command = std::string(VANTOR_NODE) + " " + ::vantor::desktop::testing::console_source_dir() +
                                "/tests/browser/walk-bridge.mjs http://127.0.0.1:" + std::to_string(port_) + " " +
                                file.string();
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (auto n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      pclose(pipe);
    }
    auto parsed = ordered_json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  }
#endif

  void connect_vehicle() {
    auto defaults = window_call("getTessnetMonitorDefaults", ordered_json::array());
    ASSERT_TRUE(defaults.contains("resolved")) << defaults.dump();
    ordered_json config = defaults["resolved"];
    config["tcpListenPort"] = 0;
    config["sharedSecret"] = kSecret;
    ASSERT_TRUE(window_call("startTessnetMonitor", ordered_json::array({config})).contains("resolved"));
    auto connected = window_call("connectTessnetEndpoint",
                                 ordered_json::array({{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle_->port()}}}));
    ASSERT_TRUE(connected.contains("resolved")) << connected.dump();
    connection_ = kUid + "@127.0.0.1:" + std::to_string(vehicle_->port());
    ASSERT_TRUE(host_->wait_until([&] {
      auto snapshot = window_call("getTessnetMonitorSnapshot", ordered_json::array());
      for (const auto& v : snapshot["resolved"].value("vehicles", ordered_json::array())) {
        key_ = v["descriptor"].value("vehicleKey", "");
        if (!key_.empty()) return true;
      }
      return false;
    }, 60000)) << "the vehicle did not appear";
  }

  // The connected vehicle's camera record in the host's snapshot (its live-view sessions
  // with their diagnostics), null when the vehicle is not there.
  ordered_json camera_record() {
    const auto snapshot = vantor::record::to_value(gateway_->snapshot());
    for (const auto& v : snapshot["vehicles"]) {
      if (v["descriptor"]["vehicleKey"] == key_) return v["camera"];
    }
    return nullptr;
  }
  // What the host logged of its live views and media, to read beside a failed wait.
  static std::string media_log() {
    std::string out;
    for (const auto& line : diagnostics::testing::LogCapture::instance().tracing_lines()) {
      const std::string text = line.dump();
      if (text.find("live") != std::string::npos || text.find("media") != std::string::npos ||
          text.find("rtsp") != std::string::npos) {
        out += text + "\n";
      }
    }
    return out;
  }
  // The live-view sessions the host holds for the connected vehicle.
  std::size_t live_session_count() {
    const auto camera = camera_record();
    return camera.is_object() ? camera["liveSessions"].size() : 0;
  }

  ordered_json params(std::initializer_list<ordered_json> list) { return ordered_json(list); }

  std::filesystem::path config_home() const { return dir_.path() / "config"; }
  std::filesystem::path settings_file() const { return config_home() / "com.vantor.gcs" / "app-shell-settings.json"; }

  // The host file as it is now; discarded when missing or unreadable.
  ordered_json stored_settings() const {
    std::ifstream file(settings_file());
    return ordered_json::parse(file, nullptr, false);
  }

  // Preference changes as the settings dialog makes them: store actions (`s` is the store's
  // state), then the coalesced save sent at once and awaited. The record the page persisted.
  ordered_json change_preferences(const std::string& actions) {
    auto report = host_->run_script("main",
        "const shell = window.__VANTOR_SHELL__; const s = shell.store.getState(); " + actions +
            " shell.persistence.flush(); await shell.persistence.settled(); return shell.persistence.persisted();",
        20000);
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }

  bool environment_set_ = false;
  std::optional<std::string> previous_config_home_;

  platform::testing::TempDir dir_;
  std::unique_ptr<tessnet_monitor::testing::SimVehicle> vehicle_;
  async::Executor executor_{3, 2};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
  std::uint16_t port_ = 0;
  std::string connection_;
  std::string key_;
};

// How often the gateway was asked to start since the process began.
// The log is written by a background thread and a flush only asks it to write, so the count
// is read once the fixture's own start has been written (a start never seen would make every
// later count one short).
inline std::size_t gateway_starts() {
  if (!diagnostics::testing::LogCapture::instance().wait_tracing_event("gateway.start.requested", {},
                                                                       std::chrono::seconds(60))) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& line : diagnostics::testing::LogCapture::instance().tracing_lines()) {
    if (line.contains("fields") && line["fields"].value("event", "") == "gateway.start.requested") ++count;
  }
  return count;
}

}  // namespace vantor::desktop::console_testing
