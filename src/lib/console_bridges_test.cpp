// The console itself in the desktop window (under Xvfb) and in Chromium on the gateway, both
// against the simulated vehicle on 127.0.0.1: one table walks every bridge method that has a
// command and a route through both doors and expects the same outcome and record.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "app/shell/startup.hpp"
#include "ble/central/backend.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "page_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

const std::string kSecret = "console-bridges-secret";
const std::string kUid = "C0N501";

std::shared_ptr<ble::central::Manager> simulated_ble(std::shared_ptr<ble::central::Clock> clock) {
  ble::central::BackendOptions options;
  options.simulated_switch = true;
  options.bus_address = "unix:path=/nonexistent/vantor-test-bus";
  return ble::central::make_manager(clock->executor(), std::move(options));
}

std::string js_string(const std::string& text) { return ordered_json(text).dump(); }

class ConsoleBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::LogCapture::instance();
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", "9", 1);
    tessnet_monitor::testing::SimVehicleOptions o;
    o.endpoint_uid = kUid;
    o.shared_secret = kSecret;
    auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    vehicle_ = std::move(*started);

    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::IpcDispatcher commands = build_command_table(executor_).dispatcher();
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    config.files = &console_files();
    host_ = std::make_unique<HostHarness>(std::move(commands), std::vector{test_window("main")}, config,
                                          [this](Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(
                                                std::make_shared<startup::StartupClock>("run", 0, 0));
                                            builder.manage<ble::BleController>(ble::BleController::start(simulated_ble));
                                          });
    vantor_gateway::GatewayConfig http{vantor_gateway::StaticWebRoot{VANTOR_CONSOLE_WEB_DIR}, std::nullopt, 0, false};
    auto serving = run(gateway_->start_http(http));
    ASSERT_TRUE(serving.ok()) << serving.error();
    port_ = serving.value().port;
    ASSERT_TRUE(host_->wait_until([&] {
      auto kind = host_->run_script(
          "main", "return window.__VANTOR_CONSOLE__ ? window.__VANTOR_CONSOLE__.kind : null;", 500);
      return kind.value("value", ordered_json()) == "host";
    })) << "the console did not start in the window";
  }
  void TearDown() override {
    if (gateway_) {
      run(gateway_->stop_monitor());
      run(gateway_->stop_http());
    }
    host_.reset();
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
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

  // The same calls in Chromium on the gateway.
  ordered_json chromium_calls(const ordered_json& calls) {
    const auto file = dir_.path() / "calls.json";
    std::ofstream(file) << calls.dump();
    const std::string command = std::string(VANTOR_NODE) + " " + VANTOR_CONSOLE_SOURCE_DIR +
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
    }, 30000)) << "the vehicle did not appear";
  }

  ordered_json params(std::initializer_list<ordered_json> list) { return ordered_json(list); }

  platform::testing::TempDir dir_;
  std::unique_ptr<tessnet_monitor::testing::SimVehicle> vehicle_;
  async::Executor executor_{3, 2};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
  std::uint16_t port_ = 0;
  std::string connection_;
  std::string key_;
};

// The top-level keys of a record; a value that is not an object stands for itself.
ordered_json shape(const ordered_json& value) {
  if (!value.is_object()) return value.is_null() ? ordered_json() : ordered_json(value.type_name());
  std::set<std::string> keys;
  for (const auto& item : value.items()) keys.insert(item.key());
  return ordered_json(keys);
}

TEST_F(ConsoleBridges, InTheWindowTheHostAnswersAndShellOutputIsFilteredByConnection) {
  auto info = window_call("getHostInfo", ordered_json::array());
  EXPECT_EQ(info["resolved"].value("isNative", false), true) << info.dump();
  EXPECT_EQ(host_->run_script("main", "return window.__VANTOR_CONSOLE__.bridge.isNative();")["value"], true);

  auto subscribed = host_->run_script("main",
      "window.__shell = []; await window.__VANTOR_CONSOLE__.bridge.onTessnetShellOutput('c1', "
      "(e) => window.__shell.push(e.connectionId + ':' + e.dataBase64)); return true;");
  ASSERT_TRUE(subscribed.value("ok", false)) << subscribed.dump();
  for (const char* connection : {"c2", "c1", "c2"}) {
    host_->app().emit("gcs://shell-output", ordered_json{{"connectionId", connection}, {"sessionUid", "s"},
                                                         {"dataBase64", "aGk="}, {"eof", false}, {"droppedBytes", 0}});
  }
  ASSERT_TRUE(host_->wait_until([&] {
    return host_->run_script("main", "return window.__shell.length;")["value"] == 1;
  }));
  EXPECT_EQ(host_->run_script("main", "return window.__shell;")["value"], ordered_json::array({"c1:aGk="}));

  auto goal = window_call("requestTessnetTeamGoal",
                          ordered_json::array({{{"teamId", "t"}, {"vehicleKey", "v"}, {"frameId", "map"},
                                                {"sourceStampNs", 1.5},
                                                {"pose", {{"xM", 0}, {"yM", 0}, {"zM", 0}, {"qx", 0}, {"qy", 0}, {"qz", 0}, {"qw", 1}}}}}));
  EXPECT_EQ(goal, (ordered_json{{"rejected", "TeamGoal requires a valid frame and finite pose"}}));
}

TEST_F(ConsoleBridges, APageErrorInTheWindowReachesBothLogsAsFrontendError) {
  // A rejection nobody handles: scripts the test evaluates count as foreign to the page, so
  // an error thrown by one would reach the page muted.
  host_->run_script("main", "Promise.reject(new Error('window boom Bearer abc.def tail')); return true;");
  const auto& logs = diagnostics::testing::LogCapture::instance();
  const auto reported = [](const ordered_json& line) {
    const auto& fields = line.contains("fields") ? line["fields"] : line;
    return fields.value("message", "") == "window boom [REDACTED] tail";
  };
  std::optional<ordered_json> session;
  // The report travels through the window's loop, so the wait turns it.
  ASSERT_TRUE(host_->wait_until([&] {
    for (const auto& line : logs.session_lines()) {
      if (line.value("event", "") == "frontend.error" && reported(line)) session = line;
    }
    return session.has_value();
  })) << ordered_json(logs.session_lines()).dump();
  EXPECT_EQ(session->value("kind", ""), "unhandledrejection");
  EXPECT_EQ(session->value("source", ""), "promise");
  bool traced = false;
  EXPECT_TRUE(host_->wait_until([&] {
    for (const auto& line : logs.tracing_lines()) {
      if (line["fields"].value("event", "") == "frontend.error" && reported(line)) traced = true;
    }
    return traced;
  }));
}

// How often the gateway was asked to start since the test began.
std::size_t gateway_starts() {
  std::size_t count = 0;
  for (const auto& line : diagnostics::testing::LogCapture::instance().tracing_lines()) {
    if (line.contains("fields") && line["fields"].value("event", "") == "gateway.start.requested") ++count;
  }
  return count;
}

TEST_F(ConsoleBridges, PreferencesSavedInTheWindowSurviveAReloadAndTheLanSwitchRestartsTheGatewayOnce) {
  const auto config_home = dir_.path() / "config";
  const char* saved_home = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> previous_home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  const auto restore_home = [&] {
    if (previous_home) ::setenv("XDG_CONFIG_HOME", previous_home->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  };

  // Changes go through the store and its coalesced saving, as the settings dialog makes them.
  const auto change = [&](const std::string& actions) {
    return host_->run_script("main",
        "const shell = window.__VANTOR_SHELL__; const s = shell.store.getState(); " + actions +
        " shell.persistence.flush(); await shell.persistence.settled(); const p = shell.persistence.persisted(); "
        "return {uiScalePercent: p.uiScalePercent, locale: p.locale, gatewayAllowLan: p.gatewayAllowLan, gatewayPort: p.gatewayPort};",
        20000);
  };
  const auto before = gateway_starts();

  // A view preference, and the port the gateway already serves on: nothing restarts.
  auto kept = change("s.setUiScalePercent(120); s.setLocale('en-US'); s.setGatewayPort(" + std::to_string(port_) + ");");
  ASSERT_TRUE(kept.value("ok", false)) << kept.dump();
  EXPECT_EQ(kept["value"], (ordered_json{{"uiScalePercent", 120}, {"locale", "en-US"}, {"gatewayAllowLan", false},
                                         {"gatewayPort", port_}}));
  EXPECT_EQ(gateway_starts(), before);

  // The LAN switch: one restart, on all interfaces, on the same port.
  auto lan = change("s.setGatewayAllowLan(true);");
  ASSERT_TRUE(lan.value("ok", false)) << lan.dump();
  EXPECT_EQ(lan["value"].value("gatewayAllowLan", false), true);
  EXPECT_EQ(gateway_starts(), before + 1);
  auto status = run(gateway_->status());
  EXPECT_TRUE(status.running) << status.last_error.value_or("");
  EXPECT_EQ(status.bind_address, "0.0.0.0");
  EXPECT_EQ(status.port, port_);
  EXPECT_FALSE(status.last_error.has_value()) << *status.last_error;

  // The host file holds the record.
  std::ifstream file(config_home / "com.vantor.gcs" / "app-shell-settings.json");
  auto stored = ordered_json::parse(file, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("uiScalePercent", 0), 120);
  EXPECT_EQ(stored.value("locale", ""), "en-US");
  EXPECT_EQ(stored.value("gatewayAllowLan", false), true);

  // A new page starts from the host file and saves nothing, so the gateway is not restarted.
  host_->run_script("main", "setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(host_->wait_until([&] {
    auto state = host_->run_script("main",
        "const shell = window.__VANTOR_SHELL__; if (!shell || !window.__VANTOR_CONSOLE__) return null; "
        "const s = shell.store.getState(); return {uiScalePercent: s.uiScalePercent, locale: s.locale, "
        "gatewayAllowLan: s.gatewayAllowLan, lang: document.documentElement.lang};",
        500);
    return state.value("value", ordered_json()) ==
           ordered_json{{"uiScalePercent", 120}, {"locale", "en-US"}, {"gatewayAllowLan", true}, {"lang", "en-US"}};
  }, 30000)) << "the reloaded page did not take the saved preferences";
  EXPECT_EQ(host_->run_script("main", "return window.__VANTOR_SHELL__.persistence.hasPendingSave();")["value"], false);
  EXPECT_EQ(gateway_starts(), before + 1);
  restore_home();
}

TEST_F(ConsoleBridges, EveryMethodWithACommandAndARouteGivesTheSameOutcomeThroughBothDoors) {
  connect_vehicle();
  const ordered_json v = key_;
  const ordered_json c = connection_;
  // Method, parameters. Requests the vehicle refuses or that the record engine rejects are
  // part of the table too: both doors must agree on those as well.
  const std::vector<std::pair<std::string, ordered_json>> table = {
      {"getGatewayStatus", params({})},
      {"getTessnetMonitorDefaults", params({})},
      {"getTessnetMonitorSnapshot", params({})},
      {"retryTessnetClock", params({c})},
      {"selectTessnetVehicle", params({v})},
      {"selectTessnetDiscoveredDevice", params({"nope"})},
      {"connectTessnetDiscoveredDevice", params({"nope"})},
      {"attachTessnetEntity", params({v})},
      {"requestTessnetMonitorAuthority", params({v})},
      {"sendTessnetMonitorCommand", params({v, {{"kind", "hover"}}})},
      {"ugvMovePoint", params({{{"vehicleKey", v}}})},
      {"ugvVelocity", params({{{"vehicleKey", v}}})},
      {"ugvHold", params({{{"vehicleKey", v}}})},
      {"cancelUgvAction", params({{{"vehicleKey", v}}})},
      {"ugvNavGoal", params({{{"vehicleKey", v}}})},
      {"ugvWaypointMission", params({{{"vehicleKey", v}}})},
      {"ugvReturnHome", params({v})},
      {"cancelUgvPlanning", params({{{"vehicleKey", v}}})},
      {"requestTessnetPlannerReturn", params({v})},
      {"requestTessnetPlannerCancel", params({v})},
      {"requestTessnetPlannerSetHome", params({{{"vehicleKey", v}}})},
      {"formationSet", params({{{"vehicleKey", v}}})},
      {"formationLeaderTarget", params({{{"vehicleKey", v}}})},
      {"formationStopDynamic", params({{{"vehicleKey", v}}})},
      {"requestTessnetTeamDemoStart", params({{{"teamId", "team-a"}}})},
      {"setTessnetTeamMode", params({{{"connectionId", c}}})},
      {"requestTessnetStartupQueue", params({c, {{"action", "get"}}})},
      {"activateTessnetRelocalizationMap", params({c, "relative/map.pcd"})},
      {"seedTessnetRelocalization", params({c, ordered_json::object()})},
      {"mappingStart", params({v})},
      {"mappingStop", params({v})},
      {"requestTessnetFeatureList", params({c})},
      {"requestTessnetFeatureDetail", params({c, "mavros"})},
      {"requestTessnetTopicList", params({c})},
      {"requestTessnetConfigurationList", params({c})},
      {"requestTessnetConfigurationDescribe", params({c, "vehicle.parameters", "en-US"})},
      {"requestTessnetConfigurationGet", params({c, "vehicle.parameters"})},
      {"requestTessnetRuntimeLogList", params({c})},
      {"openTessnetShell", params({c, 80, 24})},
      // Cameras, media assets and data files: the vehicle's own answers and the refusals
      // of unknown ids or a bad page, the same through both doors.
      {"requestCameraList", params({v})},
      {"takeCameraPhoto", params({v, "cam-x"})},
      {"startCameraRecording", params({v, "cam-x"})},
      {"stopCameraRecording", params({v, "cam-x"})},
      {"openCameraLiveView", params({v, "cam-x"})},
      {"closeCameraLiveView", params({"nope"})},
      {"listMediaAssets", params({v, {{"cameraUid", ""}, {"kinds", ordered_json::array()}, {"createdAfterNs", ""},
                                      {"createdBeforeNs", ""}, {"pageSize", 0}, {"pageToken", ""}}})},
      {"prepareMediaAsset", params({v, "nope"})},
      {"cancelMediaAssetTransfer", params({v, "nope"})},
      {"exportMediaAsset", params({v, "nope"})},
      {"listTessnetDataFiles", params({v, {{"pageSize", 257}}})},
      {"prepareTessnetDataFile", params({v, "nope"})},
      {"cancelTessnetDataFile", params({v, "nope"})},
      {"exportTessnetDataFile", params({v, "nope"})},
      {"readTessnetDataFilePartial", params({v, "nope", 0, 100})},
      {"releaseTessnetMonitorAuthority", params({v})},
      {"detachTessnetEntity", params({v})},
  };
  ordered_json calls = ordered_json::array();
  std::vector<ordered_json> window;
  for (const auto& [method, p] : table) {
    window.push_back(window_call(method, p));
    calls.push_back({{"method", method}, {"params", p}});
  }
  auto browser = chromium_calls(calls);
  ASSERT_EQ(browser.value("kind", ""), "gateway") << browser.dump();
  const auto& outcomes = browser["outcomes"];
  ASSERT_EQ(outcomes.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [method, p] = table[i];
    SCOPED_TRACE(method + " window " + window[i].dump().substr(0, 400) + " chromium " + outcomes[i].dump().substr(0, 400));
    ASSERT_EQ(window[i].contains("resolved"), outcomes[i].contains("resolved"));
    if (window[i].contains("resolved")) {
      EXPECT_EQ(shape(window[i]["resolved"]), shape(outcomes[i]["resolved"]));
    }
  }
}

}  // namespace
}  // namespace vantor::desktop
