#pragma once

// The console in the desktop window (under Xvfb) beside the gateway serving it and the
// simulated vehicle, all on 127.0.0.1; shared by the window tests and the command tests
// (the host's test page in the window, each command beside its route), each setting the
// knobs it needs.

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

#include <boost/beast/http.hpp>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/testing/command_test_support.hpp"
#include "lib/testing/console_paths.hpp"
#include "lib/testing/http_call.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/or_error.hpp"
#include "platform/testing/temp_dir.hpp"
#include "record/record.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "testsupport/deliver.hpp"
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

// The program's command table (`commands`) behind the window's bridge, with what the program
// shares with it: the gateway, a start-up clock and the BLE worker on the simulated adapter.
// The page: `files`, else the host's test page.
inline std::unique_ptr<HostHarness> command_host(async::Executor& executor, vantor_gateway::SharedGateway gateway,
                                                 webview_host::IpcDispatcher commands,
                                                 const webview_host::EmbeddedFiles* files = nullptr,
                                                 webview_host::WindowOptions window = test_window("main")) {
  webview_host::AppConfig config;
  config.program_executor = &executor;
  config.files = files;
  return std::make_unique<HostHarness>(std::move(commands), std::vector{std::move(window)}, config,
                                       [gateway](Application::Builder& builder) {
                                         builder.manage<vantor_gateway::SharedGateway>(gateway);
                                         builder.manage<std::shared_ptr<startup::StartupClock>>(
                                             std::make_shared<startup::StartupClock>("run", 0, 0));
                                         builder.manage<ble::BleController>(ble::BleController::start(simulated_ble));
                                       });
}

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
  // The window's inner size (the host's test window is 640x480).
  int window_width_ = 0;
  int window_height_ = 0;
  // The window's hung-page watch (unset: the window's own default; 0 turns it off).
  std::optional<int> unanswered_restart_ms_;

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

  // The console's files on `port` (0: a free one), on the LAN too with `lan`; `port_` once
  // it serves.
  platform::OrError<vantor_gateway::GatewayStatus> serve(std::uint16_t port = 0, bool lan = false) {
    vantor_gateway::GatewayConfig http{vantor_gateway::StaticWebRoot{::vantor::desktop::testing::console_web_dir()}, std::nullopt, port, lan};
    auto serving = run(gateway_->start_http(http));
    if (serving.ok()) port_ = serving.value().port;
    return serving;
  }

  void create_host() {
    auto window = test_window("main");
    if (window_width_ > 0) window.inner_width = window_width_;
    if (window_height_ > 0) window.inner_height = window_height_;
    if (unanswered_restart_ms_) window.unanswered_restart_ms = *unanswered_restart_ms_;
    host_ = command_host(executor_, gateway_, build_command_table(executor_).dispatcher(),
                         console_page_ ? &console_files() : nullptr, std::move(window));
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
    return ::vantor::testing::run_on(executor_.executor(), std::move(task));
  }

  template <class F>
  auto locked(F&& f) {
    return tessnet_monitor::model::with_monitor_state(*gateway_->monitor(), std::forward<F>(f));
  }

  // A monitor configuration for `connect_by_address`: the station's id, name and secret, a
  // free listening port.
  static tessnet_monitor::model::TessnetMonitorConfig station(std::uint32_t agent_id, std::string node_name,
                                                              std::string secret) {
    tessnet_monitor::model::TessnetMonitorConfig config;
    config.ground_station_agent_id = agent_id;
    config.node_name = std::move(node_name);
    config.shared_secret = std::move(secret);
    config.tcp_listen_port = 0;
    return config;
  }

  // The monitor started through the gateway with `config`, its liveness loop stopped (these
  // tests move the monitor clock, which it would read as silence), and the vehicle connected
  // by address: `connection_` names the connection, and with `entity` `key_` its vehicle,
  // once the monitor knows it.
  void connect_by_address(const tessnet_monitor::model::TessnetMonitorConfig& config,
                          const std::string& entity = {}) {
    auto running = run(gateway_->start_monitor(config));
    ASSERT_TRUE(running.ok()) << running.error();
    locked([](tessnet_monitor::model::TessnetMonitorInner& inner) { inner.resources.link_health_stop->store(true); });
    auto connected = run(gateway_->connect_endpoint("127.0.0.1", vehicle_->port()));
    ASSERT_TRUE(connected.ok()) << connected.error();
    connection_ = vehicle_->options().endpoint_uid + "@127.0.0.1:" + std::to_string(vehicle_->port());
    if (entity.empty()) return;
    key_ = connection_ + "::" + entity;
    ASSERT_TRUE(::vantor::desktop::testing::eventually([&] {
      return locked([&](tessnet_monitor::model::TessnetMonitorInner& inner) { return inner.vehicles.contains(key_); });
    }));
  }

  // {"resolved": value} or {"rejected": text}, through the bridge of the host's test page.
  ordered_json invoke(const std::string& command, const ordered_json& args) {
    auto report = host_->run_script(
        "main", "try { return {resolved: await vantorHost.invoke(" + ordered_json(command).dump() + ", " +
                    args.dump() + ")}; } catch (e) { return {rejected: String(e)}; }");
    EXPECT_TRUE(report["ok"].get<bool>()) << report.dump();
    return report["value"];
  }
  // The same form from a route under /api/v1: 200 resolves with the body (204 with null), 400
  // rejects with the error text; any other answer comes back as {"status", "body"}.
  ordered_json route_answer(boost::beast::http::verb method, const std::string& path, const std::string& body) {
    const auto answer = ::vantor::desktop::testing::http_call(port_, method, "/api/v1" + path, body);
    if (answer.status == 200) return {{"resolved", ordered_json::parse(answer.body)}};
    if (answer.status == 204 && answer.body.empty()) return {{"resolved", nullptr}};
    if (answer.status != 400) return {{"status", answer.status}, {"body", answer.body}};
    const auto error = ordered_json::parse(answer.body, nullptr, false);
    return {{"rejected", error.is_object() && error.contains("error") ? error["error"] : ordered_json(answer.body)}};
  }
  // Of a route that answers nothing else.
  ordered_json route(boost::beast::http::verb method, const std::string& path, const std::string& body) {
    auto outcome = route_answer(method, path, body);
    EXPECT_FALSE(outcome.contains("status")) << path << " " << outcome.dump();
    return outcome;
  }
  ordered_json route(const std::string& path, const ordered_json& body) {
    return route(boost::beast::http::verb::post, path, body.dump());
  }

  // What the vehicle received of one request type, in arrival order; how many.
  std::vector<tessnet_monitor::testing::SimRequest> requests_of(const std::string& type) const {
    std::vector<tessnet_monitor::testing::SimRequest> out;
    for (auto& r : vehicle_->requests_seen()) {
      if (r.type_ref.name == type) out.push_back(std::move(r));
    }
    return out;
  }
  std::size_t requests(const std::string& type) const { return requests_of(type).size(); }
  // Waits (real time, bounded) until the vehicle has received `count` requests of `type`.
  bool wait_requests(const std::string& type, std::size_t count, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (requests(type) >= count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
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

  // The monitor's clock, for a test that hands it to the gateway (`gateway_options`).
  tessnet_monitor::model::testing::ManualClock clock_;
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
