// The console itself in the desktop window (under Xvfb) and in Chromium on the gateway, both
// against the simulated vehicle on 127.0.0.1: one table walks every bridge method that has a
// command and a route through both doors and expects the same outcome and record.

#include "lib/console_window_fixture.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;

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

// View preferences and a port the gateway already serves on: the host writes the file and
// restarts nothing, so a LAN browser keeps its token. (Switching LAN binds every interface,
// so that half runs in a private network namespace: console_lan_window_test.cpp.)
TEST_F(ConsoleBridges, PreferencesSavedInTheWindowSurviveAReloadAndRestartNothing) {
  const auto before = gateway_starts();
  const auto persisted = change_preferences("s.setUiScalePercent(120); s.setLocale('en-US'); s.setGatewayPort(" +
                                            std::to_string(port_) + ");");
  EXPECT_EQ(persisted.value("uiScalePercent", 0), 120) << persisted.dump();
  EXPECT_EQ(persisted.value("locale", ""), "en-US");
  EXPECT_EQ(persisted.value("gatewayPort", 0), port_);
  EXPECT_EQ(gateway_starts(), before);

  const auto stored = stored_settings();
  ASSERT_TRUE(stored.is_object()) << settings_file();
  EXPECT_EQ(stored.value("uiScalePercent", 0), 120);
  EXPECT_EQ(stored.value("locale", ""), "en-US");
  EXPECT_EQ(stored.value("gatewayAllowLan", true), false);
  EXPECT_EQ(stored.value("gatewayPort", 0), port_);

  // A new page starts from the host file and saves nothing.
  host_->run_script("main", "setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(host_->wait_until([&] {
    auto state = host_->run_script("main",
        "const shell = window.__VANTOR_SHELL__; if (!shell || !window.__VANTOR_CONSOLE__) return null; "
        "const s = shell.store.getState(); return {uiScalePercent: s.uiScalePercent, locale: s.locale, "
        "gatewayPort: s.gatewayPort, lang: document.documentElement.lang};",
        500);
    return state.value("value", ordered_json()) ==
           ordered_json{{"uiScalePercent", 120}, {"locale", "en-US"}, {"gatewayPort", port_}, {"lang", "en-US"}};
  })) << "the reloaded page did not take the saved preferences";
  EXPECT_EQ(host_->run_script("main", "return window.__VANTOR_SHELL__.persistence.hasPendingSave();")["value"], false);
  EXPECT_EQ(gateway_starts(), before);
  auto status = run(gateway_->status());
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.bind_address, "127.0.0.1");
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
