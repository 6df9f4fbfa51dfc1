// The console's workbench in the desktop window (under Xvfb) on the simulated vehicle at
// 127.0.0.1: the session heartbeat and the operator's selection in the real session log,
// and flight logs downloaded through the connection manager into a folder the test picks
// in place of the native dialog.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/console_window_fixture.hpp"
#include "platform/testing/scripted_dialogs.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;

constexpr std::size_t kChunk = 65536;

// `size` bytes beginning with `head`, the rest a counting pattern.
std::vector<std::uint8_t> log_bytes(const std::string& head, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Page helpers every script of the test begins with: a wait for a condition and a click on
// the first element a selector finds (visible modals carry "is-visible").
const std::string kPageHelpers = R"(
const until = async (probe, what, ms = 45000) => {
  const started = Date.now();
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() - started > ms) {
      const modals = [...document.querySelectorAll('.cds--modal.is-visible')].map((m) => (m.getAttribute('data-testid') || '?') + ': ' + m.textContent.slice(0, 300));
      throw new Error('timed out waiting for ' + what + '; open: ' + JSON.stringify(modals));
    }
    await new Promise((r) => setTimeout(r, 50));
  }
};
const find = (selector) => document.querySelector(selector);
const click = async (selector) => {
  const element = await until(() => { const e = find(selector); return e && !e.disabled ? e : null; }, selector);
  element.click();
  return element;
};
)";

class ConsoleWorkbenchWindow : public ConsoleBridges {
 protected:
  void SetUp() override {
    ConsoleBridges::SetUp();
    if (HasFatalFailure()) return;
    wait_for_workbench();
  }
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    auto o = ConsoleBridges::vehicle_options();
    // Flight logs come with the vendor profile 2.19.
    for (auto& profile : o.profiles) {
      if (profile.id == "com.kestrane.vantor") {
        profile.minor = 19;
        profile.schema = "vantor-v2.19";
      }
    }
    o.fc_logs = {
        {7, 1'700'000'000, log_bytes("ULog", kChunk + 4464), false},
        {8, 1'700'000'100, log_bytes("ULog", kChunk + 100), true},  // answers its first chunk again
        {9, 0, log_bytes("NotU", 100), false},
    };
    return o;
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override { options.file_dialogs = dialogs_; }

  void wait_for_workbench() {
    ASSERT_TRUE(host_->wait_until([&] {
      auto up = host_->run_script(
          "main", "return window.__VANTOR_CONSOLE__ && document.querySelector('[data-startup=running]') !== null;", 500);
      return up.value("value", ordered_json()) == true;
    })) << "the workbench did not start in the window";
  }

  // The body's value; a failed script fails the test with its error.
  ordered_json page(const std::string& body) {
    auto report = host_->run_script("main", kPageHelpers + body, 120000);
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }

  ordered_json bridge_call(const std::string& method, const ordered_json& params) {
    return page("return await window.__VANTOR_CONSOLE__.bridge[" + js_string(method) + "](..." + params.dump() + ");");
  }

  // Connected and attached through the bridge, then the page restarts: its first snapshot
  // brings the attached vehicle back as the open card.
  void attach_and_restart() {
    connect_vehicle();
    if (HasFatalFailure()) return;
    bridge_call("attachTessnetEntity", ordered_json::array({key_}));
    ASSERT_TRUE(host_->wait_until([&] {
      auto snapshot = bridge_call("getTessnetMonitorSnapshot", ordered_json::array());
      for (const auto& v : snapshot.value("vehicles", ordered_json::array())) {
        if (v["descriptor"].value("attached", false)) return true;
      }
      return false;
    })) << "the vehicle was not attached";
    host_->run_script("main", "window.__beforeRestart = true; setTimeout(() => location.reload(), 0); return true;", 5000);
    // The restarted page, not the old one on its way out.
    ASSERT_TRUE(host_->wait_until([&] {
      auto fresh = host_->run_script("main", "return window.__beforeRestart === undefined;", 500);
      return fresh.value("value", ordered_json()) == true;
    })) << "the page did not restart";
    wait_for_workbench();
    page("await until(() => find('.gcs-header [data-card]'), 'the card'); return true;");
  }

  std::vector<ordered_json> session_events(const std::string& event) {
    std::vector<ordered_json> out;
    for (auto& line : diagnostics::testing::LogCapture::instance().session_lines()) {
      if (line.value("event", "") == event) out.push_back(std::move(line));
    }
    return out;
  }

  std::shared_ptr<platform::testing::ScriptedDialogs> dialogs_ = std::make_shared<platform::testing::ScriptedDialogs>();
};

TEST_F(ConsoleWorkbenchWindow, HeartbeatsReachTheSessionLogAndSelectingACardRecordsTheAction) {
  // The page's own send times (the heartbeat's spacing rule is the page's; the host stamps
  // its lines to the second only).
  ASSERT_TRUE(host_->wait_until([&] {
    return page("return window.__VANTOR_SESSION_LOG__.recentBeats().length;").get<int>() >= 4;
  }, 60000));
  const auto beats = page("return window.__VANTOR_SESSION_LOG__.recentBeats();");
  for (std::size_t i = 1; i < beats.size(); ++i) {
    EXPECT_GE(beats[i].get<double>() - beats[i - 1].get<double>(), 800.0) << beats.dump();
  }
  // Every beat sent reaches the file, with the heartbeat summary.
  ASSERT_TRUE(host_->wait_until([&] { return session_events("session.heartbeat").size() >= beats.size(); }, 30000));
  const auto lines = session_events("session.heartbeat");
  for (const auto& line : lines) {
    for (const char* key : {"cards", "selected", "planner", "connections"}) EXPECT_TRUE(line.contains(key)) << line.dump();
    EXPECT_EQ(line.value("planner", ""), "none") << line.dump();
  }

  attach_and_restart();
  page("await click('.gcs-header [data-card=' + JSON.stringify(" + js_string(key_) +
       ") + '] .gcs-card__select'); return true;");
  std::optional<ordered_json> selected;
  ASSERT_TRUE(host_->wait_until([&] {
    for (const auto& line : session_events("operator.action")) {
      if (line.value("name", "") == "selectVehicle" && line.value("vehicleKey", "") == key_) selected = line;
    }
    return selected.has_value();
  }, 30000)) << "no selectVehicle action in the session log";
  EXPECT_EQ(selected->value("event", ""), "operator.action");
  // The next beats carry the open card and the selection.
  ASSERT_TRUE(host_->wait_until([&] {
    for (const auto& line : session_events("session.heartbeat")) {
      if (line.value("cards", 0) == 1 && line.value("selected", "") == key_) return true;
    }
    return false;
  }, 30000)) << "no heartbeat with the selected card";
}

// The window at 1280x800 on a UAV with the whole flight-control contract, so its planning
// tab draws the route.
class ConsoleLookWindow : public ConsoleWorkbenchWindow {
 protected:
  ConsoleLookWindow() {
    window_width_ = 1280;
    window_height_ = 800;
  }
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    auto o = ConsoleWorkbenchWindow::vehicle_options();
    o.entities = {tessnet_monitor::testing::SimVehicleOptions::complete_uav_entity()};
    o.confirm_terminal = true;
    return o;
  }
};

// The main view in the window as the operator sees it, in both languages and both themes,
// with a route open: the selected waypoint's readout and the status display leave every
// button of the scene's top bar its own clicks. Where VANTOR_LOOK_DIR names a folder, a
// screenshot of each lands there.
TEST_F(ConsoleLookWindow, TheRouteReadoutAndTheStatusDisplayLeaveTheSceneButtonsFreeInEveryLanguageAndTheme) {
  attach_and_restart();
  page("await click('.gcs-header [data-card=' + JSON.stringify(" + js_string(key_) +
       ") + '] .gcs-card__select'); await click('[data-tab=planning]');"
       "await until(() => find('[data-testid=waypoint-readout]'), 'the waypoint readout'); return true;");
  const char* shots = std::getenv("VANTOR_LOOK_DIR");
  for (const std::string locale : {"zh-CN", "en-US"}) {
    for (const std::string theme : {"dark", "light"}) {
      page("await click('[data-testid=settings-button]');"
           "await click('.gcs-settings-nav [data-section=\"Preferences\"]');"
           "(await until(() => find('#locale-" + locale + "'), 'the language')).click();"
           "(await until(() => find('#theme-" + theme + "'), 'the theme')).click();"
           "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"
           "await until(() => !find('[data-testid=settings-dialog]'), 'settings closed');"
           "await new Promise((r) => setTimeout(r, 600)); return true;");
      const auto covered = page(R"(
        const out = [];
        for (const b of document.querySelectorAll('.scene-topbar button')) {
          const r = b.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) continue;
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (top && !b.contains(top)) out.push(b.textContent + ' under ' + (top.className || top.tagName));
        }
        return out;)");
      EXPECT_EQ(covered, ordered_json::array()) << locale << " " << theme;
      if (shots != nullptr) {
        const auto shot = host_->snapshot("main", (std::filesystem::path(shots) / ("window-" + locale + "-" + theme + "-main-uav-planning.png")).string());
        EXPECT_TRUE(shot.taken);
      }
    }
  }
}

TEST_F(ConsoleWorkbenchWindow, FlightLogsDownloadIntoThePickedFolderFileByFile) {
  attach_and_restart();
  const auto folder = dir_.path() / "logs";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "log_007_70000.ulg") << "older";

  const auto open_list = [&] {
    page(R"(
      await click('[data-testid=connection-manager-button]');
      await click('[data-testid=manage-view] [data-testid=flight-logs]');
      await until(() => document.querySelectorAll('[data-testid=fc-log-list].is-visible tr[data-log-id]').length === 3, 'the log list');
      return true;)");
  };
  const auto pick_and_download = [&](const std::vector<int>& ids) {
    std::string picks;
    for (int id : ids) picks += "await click('[data-testid=fc-log-list].is-visible tr[data-log-id=\"" + std::to_string(id) + "\"]');\n";
    page(picks + "await click('[data-testid=fc-log-list].is-visible .cds--modal-footer .cds--btn--primary'); return true;");
  };

  // Replace: the existing file is overwritten; the out-of-order log and the one without the
  // header fail on their own and the others go on.
  open_list();
  dialogs_->choose(folder);
  pick_and_download({7, 8, 9});
  const auto conflict = page(R"(
    const dialog = await until(() => find('[data-testid=fc-log-conflicts].is-visible'), 'the conflict dialog');
    const text = dialog.textContent;
    await click('[data-testid=fc-log-conflicts].is-visible [data-testid=fc-log-replace]');
    return text;)");
  EXPECT_NE(conflict.get<std::string>().find("log_007_70000.ulg"), std::string::npos) << conflict.dump();
  EXPECT_NE(conflict.get<std::string>().find(folder.string()), std::string::npos) << conflict.dump();
  const auto failures = page(R"(
    await until(() => find('[data-testid=fc-log-done].is-visible'), 'the end of the download', 90000);
    return [...document.querySelectorAll('[data-testid=fc-log-done].is-visible [data-testid=fc-log-failures] li')].map((e) => e.textContent);)");
  EXPECT_EQ(failures, ordered_json::array({"#8：飞控日志数据顺序错误：期望 65536，收到 0", "#9：飞控日志文件头无效"}));
  const auto bytes = log_bytes("ULog", kChunk + 4464);
  EXPECT_EQ(read_file(folder / "log_007_70000.ulg"), std::string(bytes.begin(), bytes.end()));
  EXPECT_FALSE(std::filesystem::exists(folder / "log_008_65636.ulg"));
  EXPECT_FALSE(std::filesystem::exists(folder / "log_009_100.ulg"));

  // Skip: the file already there is left as it is and nothing is fetched for it.
  std::ofstream(folder / "log_007_70000.ulg", std::ios::trunc) << "kept";
  page(R"(
    await click('[data-testid=fc-log-done].is-visible .cds--btn--secondary');
    await until(() => !find('[data-testid=fc-log-done].is-visible'), 'the summary to close');
    return true;)");
  page("await click('[data-testid=flight-logs]'); await until(() => document.querySelectorAll('[data-testid=fc-log-list].is-visible tr[data-log-id]').length === 3, 'the log list'); return true;");
  dialogs_->choose(folder);
  pick_and_download({7});
  const auto skipped = page(R"(
    await click('[data-testid=fc-log-conflicts].is-visible [data-testid=fc-log-skip]');
    await until(() => find('[data-testid=fc-log-done].is-visible'), 'the end of the download', 90000);
    return document.querySelectorAll('[data-testid=fc-log-done].is-visible [data-testid=fc-log-failures] li').length;)");
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(read_file(folder / "log_007_70000.ulg"), "kept");
  EXPECT_EQ(dialogs_->asked(), (std::vector<std::string>{"folder", "folder"}));
}

}  // namespace
}  // namespace vantor::desktop
