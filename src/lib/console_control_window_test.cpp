// The command bay in the desktop window (WebKitGTK under Xvfb) on a simulated UAV at
// 127.0.0.1, checked at the vehicle: an emergency stop sent from elsewhere locks the window
// from the vehicle's own report, and a held direct control lives while the window's page
// renews it (from its worker, or from the page's timer when the worker cannot start) and
// stops when the page goes.

#include <gdk/gdk.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "lib/console_window_fixture.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;
using tessnet_monitor::testing::SimRequest;
using tessnet_monitor::testing::SimStreamKind;
using tessnet_monitor::testing::SimVehicleOptions;

// Page helpers every script begins with: a wait, a look-up, a click on an enabled element.
const std::string kControlHelpers = R"(
const until = async (probe, what, ms = 45000) => {
  const started = Date.now();
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() - started > ms) throw new Error('timed out waiting for ' + what);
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

std::uint64_t wall_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class ConsoleControlWindow : public ConsoleBridges {
 protected:
  SimVehicleOptions vehicle_options() override {
    auto o = ConsoleBridges::vehicle_options();
    o.entities = {SimVehicleOptions::complete_uav_entity()};
    auto localization = SimVehicleOptions::localization_stream("uav-1", 5.0);
    localization.encoding = "protobuf";
    o.streams = {{"uav-1.odometry", SimStreamKind::odometry, 20.0},
                 {"uav-1.flight_control_state", SimStreamKind::flight_control, 5.0},
                 localization,
                 {"uav-1.uav_control_state", SimStreamKind::uav_control, 5.0}};
    // Flying, with goals left running until cancelled: a direct control needs an airborne UAV.
    o.airborne = true;
    return o;
  }

  ordered_json page(const std::string& body, int timeout_ms = 120000) {
    auto report = host_->run_script("main", kControlHelpers + body, timeout_ms);
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }

  void wait_for_workbench() {
    ASSERT_TRUE(host_->wait_until([&] {
      auto up = host_->run_script(
          "main", "return window.__VANTOR_CONSOLE__ && document.querySelector('[data-startup=running]') !== null;", 500);
      return up.value("value", ordered_json()) == true;
    }, 60000)) << "the workbench did not start in the window";
  }

  // Connected and attached through the gateway, as another console would.
  void connect_and_attach() {
    auto running = run(gateway_->start_monitor(station(7, "control-window", kSecret)));
    ASSERT_TRUE(running.ok()) << running.error();
    auto connected = run(gateway_->connect_endpoint("127.0.0.1", vehicle_->port()));
    ASSERT_TRUE(connected.ok()) << connected.error();
    key_ = kUid + "@127.0.0.1:" + std::to_string(vehicle_->port()) + "::uav-1";
    ASSERT_TRUE(::vantor::desktop::testing::eventually([&] {
      return locked([&](tessnet_monitor::model::TessnetMonitorInner& inner) { return inner.vehicles.contains(key_); });
    }));
    auto attached = route("/tessnet/entities/attach", {{"vehicleKey", key_}});
    ASSERT_TRUE(attached.contains("resolved")) << attached.dump();
  }

  // The vehicle's card selected and its command bay shown in the window.
  void select_vehicle() {
    wait_for_workbench();
    page("await click('.gcs-header [data-card=' + JSON.stringify(" + js_string(key_) +
         ") + '] .gcs-card__select'); await until(() => find('[data-testid=command-bay]'), 'the bay'); return true;");
  }

  // The page reloads; `gone_at` gets the wall time of its last answer, after which it only
  // leaves (the reload is its next task).
  void reload_page(std::uint64_t* gone_at = nullptr) {
    host_->run_script("main", "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;", 5000);
    if (gone_at != nullptr) *gone_at = wall_ms_now();
    ASSERT_TRUE(host_->wait_until([&] {
      auto fresh = host_->run_script("main", "return window.__beforeReload === undefined && !!window.__VANTOR_CONSOLE__;", 500);
      return fresh.value("value", ordered_json()) == true;
    }, 60000)) << "the page did not reload";
  }

  // Waits until the page's main thread has come up from the workbench's start: its own 20 ms
  // timer ran on time (no gap over 150 ms) for a whole second. The 3-D scene's first frames
  // hold that thread for a second or two in this window, whose WebGL is Mesa's software
  // rasteriser compiling each new shader on it; a control started inside them is stopped by
  // the station for the page's silence, as it must be, and proves nothing about renewals.
  void wait_for_responsive_page() {
    const auto waited = page(R"(
      const begun = Date.now();
      let last = begun;
      let quietSince = begun;
      while (Date.now() - quietSince < 1000) {
        if (Date.now() - begun > 60000) return false;
        await new Promise((r) => setTimeout(r, 20));
        const now = Date.now();
        if (now - last > 150) quietSince = now;
        last = now;
      }
      return true;)");
    ASSERT_EQ(waited, true) << "the page's main thread never ran on time for a second";
  }

  // The world-velocity control at height 1.5 m started from the bay, with its second press.
  void start_velocity_control() {
    // What the page asked of the bridge and when, read beside a failure.
    page(R"(
      const bridge = window.__VANTOR_CONSOLE__.bridge;
      const original = bridge.sendTessnetMonitorCommand.bind(bridge);
      window.__sentCommands = [];
      const t0 = Date.now();
      window.__beats = [];
      let last = Date.now();
      setInterval(() => { const now = Date.now(); if (now - last > 150) window.__beats.push([last, now - last]); last = now; }, 50);
      bridge.sendTessnetMonitorCommand = async (key, command) => {
        const entry = { at: Date.now() - t0, kind: command.kind, renewal: command.correlationId !== undefined };
        window.__sentCommands.push(entry);
        try { const r = await original(key, command); entry.done = Date.now() - t0; return r; } catch (e) { entry.error = String(e); throw e; }
      };
      return true;)");
    page(R"(
      await click('[data-tab=control]');
      await click('[data-mode=worldVelocity]');
      const height = await until(() => find('input[data-field=height]'), 'the height field');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(height, '1.5');
      height.dispatchEvent(new Event('input', { bubbles: true }));
      await until(() => find('input[data-field=height]').value === '1.5', 'the height');
      const send = await click('[data-testid=direct-control-send]');
      await until(() => send.classList.contains('bay-pending') || send.getAttribute('data-armed') === 'true' || send.textContent !== '', 'the armed send');
      await new Promise((r) => setTimeout(r, 100));
      send.click();
      return true;)");
  }

  // When the vehicle took each velocity goal (operation 1) and each cancel (operation 3)
  // of this attempt.
  std::vector<std::uint64_t> goal_times(std::uint8_t operation) const {
    std::vector<std::uint64_t> out;
    for (const SimRequest& r : requests_of("UavDirectControlGoal")) {
      if (r.operation == operation && r.received_at_unix_ms >= since_ms_) out.push_back(r.received_at_unix_ms);
    }
    return out;
  }

  // The station's silence stops of this vehicle's controls: their log times.
  std::vector<std::uint64_t> silence_stops() {
    return locked([&](tessnet_monitor::model::TessnetMonitorInner& inner) {
      std::vector<std::uint64_t> out;
      for (const auto& entry : inner.logs) {
        if (entry.source == "direct-control" && entry.message.ends_with("console stopped renewing") &&
            entry.timestamp_ms >= since_ms_) {
          out.push_back(entry.timestamp_ms);
        }
      }
      return out;
    });
  }

  std::vector<ordered_json> fallback_lines_seen() {
    std::vector<ordered_json> out;
    for (const auto& line : diagnostics::testing::LogCapture::instance().session_lines()) {
      if (line.value("event", "") == "control.renewalClock") out.push_back(line);
    }
    return out;
  }
  std::size_t fallback_lines() { return fallback_lines_seen().size(); }

  int console_log_entries(const std::string& code) {
    return page("return window.__VANTOR_SHELL__.store.getState().logs.filter((e) => e.code === " + js_string(code) +
                ").length;")
        .get<int>();
  }

  // The window's event loop turns only inside the harness's waits: time passes in one, so
  // that the page keeps running (its renewals, its IPC answers) meanwhile.
  void turn_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    host_->wait_until([&] { return std::chrono::steady_clock::now() >= until; }, static_cast<int>(span.count()) + 10000);
  }

  // An attempt starts: the vehicle's goals and the station's stops before now were an
  // earlier attempt's. The window's own loop is watched from now on: a turn of it that came
  // late (it carries the page's messages to the station) is noted with its wall time.
  void begin_attempt() {
    since_ms_ = wall_ms_now();
    loop_gaps_.clear();
    loop_last_ms_ = since_ms_;
    if (loop_watch_ == 0) {
      loop_watch_ = g_timeout_add(50, [](gpointer self) -> gboolean {
        auto* test = static_cast<ConsoleControlWindow*>(self);
        const std::uint64_t now = wall_ms_now();
        if (now - test->loop_last_ms_ > 150) test->loop_gaps_.emplace_back(test->loop_last_ms_, now - test->loop_last_ms_);
        test->loop_last_ms_ = now;
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }
  void TearDown() override {
    if (loop_watch_ != 0) g_source_remove(loop_watch_);
    loop_watch_ = 0;
    ConsoleBridges::TearDown();
  }

  // The longest stand-still of the page's main thread or of the window's loop in the
  // station's silence window before `at` (wall ms): a second or more of it and the page
  // could not have renewed in time.
  std::uint64_t longest_stall_before(std::uint64_t at) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps = loop_gaps_;
    for (const auto& beat : page("return window.__beats || [];")) {
      gaps.emplace_back(beat.at(0).get<std::uint64_t>(), beat.at(1).get<std::uint64_t>());
    }
    std::uint64_t longest = 0;
    for (const auto& [start, gap] : gaps) {
      if (start <= at && start + gap + 1700 >= at) longest = std::max(longest, gap);
    }
    return longest;
  }

  // Holds the control for `hold`, then checks every goal came within 400 ms of the one
  // before. False when the station stopped it for its silence while the page's main thread
  // or the window's loop stood still for a second or more (a machine too loaded to run the
  // page at all): that stop is the dead-man doing its work and proves nothing either way
  // about renewals, so the caller starts again.
  bool hold_for(std::chrono::milliseconds hold) {
    EXPECT_TRUE(host_->wait_until([&] { return !goal_times(1).empty(); }, 30000)) << "no velocity goal reached the vehicle";
    if (goal_times(1).empty()) return true;
    const std::uint64_t started = goal_times(1).front();
    turn_for(hold);
    if (const auto stops = silence_stops(); !stops.empty()) {
      if (const std::uint64_t stall = longest_stall_before(stops.front()); stall >= 1000) {
        std::cout << "the page stood still " << stall << " ms and the station stopped its control "
                  << stops.front() - started << " ms into the hold: again\n";
        return false;
      }
    }
    std::uint64_t previous = started;
    for (const std::uint64_t at : goal_times(1)) {
      if (at > started + static_cast<std::uint64_t>(hold.count())) break;
      EXPECT_LE(at - previous, 400u) << "a gap in the renewals at " << at - started << " ms";
      previous = at;
    }
    EXPECT_GE(previous - started, static_cast<std::uint64_t>(hold.count()) - 400)
        << "the goals stopped early; the bay: "
        << page("const f = document.querySelector('.bay-feedback'); const s = window.__VANTOR_SHELL__.store.getState(); return [f ? f.textContent : '(no feedback)', s.tessnetMonitor.error, s.viewportNotifications.map((n) => n.id + ': ' + n.title + ' / ' + n.detail), s.logs.slice(0, 8).map((l) => l.code + ': ' + l.message + ' ' + (l.detail || ''))];").dump()
        << "; the station: " << ::testing::PrintToString(silence_stops())
        << "; the page sent: " << page("return window.__sentCommands || [];").dump()
        << "; its main thread stalled (at, ms): " << page("return window.__beats || [];").dump()
        << "; the window's loop: " << ::testing::PrintToString(loop_gaps_);
    EXPECT_TRUE(silence_stops().empty()) << "stopped " << silence_stops().front() - started << " ms into the hold; the page sent: "
                                         << page("return window.__sentCommands || [];").dump()
                                         << "; its main thread stalled (at, ms): " << page("return window.__beats || [];").dump()
                                         << "; the window's loop: " << ::testing::PrintToString(loop_gaps_);
    return true;
  }

  std::uint64_t since_ms_ = 0;
  guint loop_watch_ = 0;
  std::uint64_t loop_last_ms_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> loop_gaps_;

  // The page goes (a reload: its timers and its worker end with it); the station stops the
  // control within 1.7 s and its cancel reaches the vehicle within 300 ms of that decision.
  void page_goes_and_the_control_stops() {
    std::uint64_t gone_at = wall_ms_now();
    reload_page(&gone_at);
    ASSERT_TRUE(::vantor::desktop::testing::eventually([&] { return !silence_stops().empty(); }));
    std::this_thread::sleep_for(2s);
    const auto goals = goal_times(1);
    const std::uint64_t last = goals.empty() ? gone_at : std::max(gone_at, goals.back());
    EXPECT_LE(last - gone_at, 1700u) << "goals kept reaching the vehicle after the page went";
    const std::uint64_t decided = silence_stops().front();
    const auto cancels = goal_times(3);
    ASSERT_EQ(cancels.size(), 1u) << "the vehicle received no cancel at the silence stop";
    EXPECT_LE(cancels.front(), decided + 300);
  }
};

class ConsoleStoppedWindow : public ConsoleControlWindow {
 protected:
  ConsoleStoppedWindow() {
    window_in_set_up_ = false;
    // The size the console's screens are read at.
    window_width_ = 1280;
    window_height_ = 800;
  }

  // A second UAV beside the stopped one, healthy throughout, on an endpoint of its own.
  void connect_second_vehicle() {
    SimVehicleOptions o = vehicle_options();
    o.endpoint_uid = "C0N502";
    o.shared_secret = kSecret;
    // Named apart from the first, as two airframes of a fleet are.
    o.entities.front().display_name = "Survey UAV";
    auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    second_ = std::move(*started);
    auto connected = run(gateway_->connect_endpoint("127.0.0.1", second_->port()));
    ASSERT_TRUE(connected.ok()) << connected.error();
    second_key_ = "C0N502@127.0.0.1:" + std::to_string(second_->port()) + "::uav-1";
    ASSERT_TRUE(::vantor::desktop::testing::eventually([&] {
      return locked([&](tessnet_monitor::model::TessnetMonitorInner& inner) { return inner.vehicles.contains(second_key_); });
    }));
    auto attached = route("/tessnet/entities/attach", {{"vehicleKey", second_key_}});
    ASSERT_TRUE(attached.contains("resolved")) << attached.dump();
  }

  void select(const std::string& key) {
    page("await click('.gcs-header [data-card=' + JSON.stringify(" + js_string(key) +
         ") + '] .gcs-card__select'); await until(() => window.__VANTOR_SHELL__.store.getState().tessnetMonitor.snapshot.selectedVehicleKey === " +
         js_string(key) + ", 'the selection'); await until(() => find('[data-testid=command-bay]'), 'the bay'); return true;");
  }

  // What the bay shows of the selected vehicle's controls, once its lock is as expected.
  ordered_json bay(bool locked) {
    return page(std::string("await until(() => !!find('[data-testid=bay-safety-lock]') === ") + (locked ? "true" : "false") +
                R"(, 'the lock');
      await until(() => find('[data-quick-action=land]'), 'the quick actions');
      return { lock: !!find('[data-testid=bay-safety-lock]'),
               stop: find('[data-testid=bay-emergency-stop]').disabled,
               land: find('[data-quick-action=land]').disabled };)");
  }

  // The window alone (at the top left of the screen) saved as `path`.
  void save_window(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, std::min(window_width_, gdk_window_get_width(root)),
                                                 std::min(window_height_, gdk_window_get_height(root)));
    if (shot == nullptr) return;
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }

  void set_look(const char* locale, const char* theme) {
    page(std::string("const s = window.__VANTOR_SHELL__.store.getState(); s.setLocale('") + locale +
         "'); s.setThemeMode('" + theme + "'); return true;");
  }

  // With VANTOR_WINDOW_SHOTS set, the X screen in each language and theme with each vehicle
  // of `keys` selected, saved there as "<name>-<key's name>-<locale>-<theme>.png", for a
  // reader to look at.
  void shots(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
    const char* env = std::getenv("VANTOR_WINDOW_SHOTS");
    if (env == nullptr) return;
    const std::string folder = env;
    // A notice on screen through every switch (a hold of the healthy vehicle, confirmed by its
    // second press), kept there, to read in each language.
    page(R"(
      const s = window.__VANTOR_SHELL__.store.getState();
      s.setNotificationSuccessDismissMs(0); s.setNotificationWarningDismissMs(0); s.setNotificationErrorDismissMs(0);
      return true;)");
    select(keys.back().second);
    page("await click('[data-quick-action=hover]'); await new Promise((r) => setTimeout(r, 100)); await click('[data-quick-action=hover]');"
         "await until(() => find('[data-testid=notification-stack] [data-notification]'), 'the notice'); return true;");
    const auto looks = {std::pair{"zh-CN", "dark"}, {"zh-CN", "light"}, {"en-US", "dark"}, {"en-US", "light"}};
    for (const auto& [locale, theme] : looks) {
      set_look(locale, theme);
      for (const auto& [label, key] : keys) {
        select(key);
        turn_for(1500ms);
        save_window(folder + "/" + name + "-" + label + "-" + locale + "-" + theme + ".png");
      }
    }
  }

  std::unique_ptr<tessnet_monitor::testing::SimVehicle> second_;
  std::string second_key_;
};

// Stopped by another console (here the gateway's HTTP route) before the window ever opened:
// the window, then the same window reloaded, lock the vehicle from its report alone, and a
// second vehicle keeps its own controls and stop.
TEST_F(ConsoleStoppedWindow, AVehicleStoppedElsewhereIsLockedInTheWindowFromItsReport) {
  auto serving = serve();
  ASSERT_TRUE(serving.ok()) << serving.error();
  connect_and_attach();
  ASSERT_FALSE(HasFatalFailure());
  connect_second_vehicle();
  ASSERT_FALSE(HasFatalFailure());
  auto killed = route("/tessnet/commands", {{"vehicleKey", key_}, {"command", {{"kind", "emergencyKill"}, {"confirmed", true}}}});
  ASSERT_TRUE(killed.contains("resolved")) << killed.dump();
  ASSERT_TRUE(::vantor::desktop::testing::eventually([&] {
    return locked([&](tessnet_monitor::model::TessnetMonitorInner& inner) {
      const auto& flight = inner.vehicles.at(key_).flight_control_state;
      return flight && flight->control_state == 6;
    });
  }));
  open_window();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "opened after the stop" : "reloaded");
    if (pass == 1) reload_page();
    wait_for_workbench();
    select(key_);
    EXPECT_EQ(bay(true), (ordered_json{{"lock", true}, {"stop", true}, {"land", true}}));
    select(second_key_);
    EXPECT_EQ(bay(false), (ordered_json{{"lock", false}, {"stop", false}, {"land", false}}));
  }
  shots("window-bay", {{"stopped", key_}, {"healthy", second_key_}});
  EXPECT_EQ(requests("TakeoffGoal"), 0u);
  EXPECT_EQ(requests("EmergencyKillGoal"), 1u);
}

TEST_F(ConsoleControlWindow, AHeldControlLivesWhileTheWindowRenewsItAndStopsWhenItsPageGoes) {
  connect_and_attach();
  ASSERT_FALSE(HasFatalFailure());
  std::size_t before = 0;
  for (int attempt = 1;; ++attempt) {
    begin_attempt();
    reload_page();  // the page opened before the attach: its next start draws the card
    // The page before the reload may have fallen back already: this window's loop turns only
    // inside the harness's waits, so that page's worker could not load its file meanwhile.
    before = fallback_lines();
    select_vehicle();
    wait_for_responsive_page();
    ASSERT_FALSE(HasFatalFailure());
    start_velocity_control();
    if (hold_for(10s)) break;
    ASSERT_LT(attempt, 3) << "the page stood still in every attempt";
  }
  // The worker served: the page's timer never had to.
  EXPECT_EQ(fallback_lines(), before) << ::testing::PrintToString(fallback_lines_seen());
  EXPECT_EQ(console_log_entries("control.renewalClock"), 0);
  page_goes_and_the_control_stops();
}

TEST_F(ConsoleControlWindow, AWorkerThatStopsAnsweringLeavesTheRenewalsToThePageTimerAndSaysSoOnce) {
  connect_and_attach();
  ASSERT_FALSE(HasFatalFailure());
  std::size_t before = 0;
  for (int attempt = 1;; ++attempt) {
    begin_attempt();
    reload_page();
    // Once for each page: a page before the reload, its worker slow on a loaded machine, may
    // have said so already.
    before = fallback_lines();
    select_vehicle();
    wait_for_responsive_page();
    ASSERT_FALSE(HasFatalFailure());
    // As a worker that stopped answering: nothing the page posts reaches it any more.
    page("Worker.prototype.postMessage = function () {}; return true;");
    start_velocity_control();
    if (hold_for(5s)) break;
    ASSERT_LT(attempt, 3) << "the page stood still in every attempt";
  }
  ASSERT_TRUE(host_->wait_until([&] { return fallback_lines() >= before + 1; }, 10000));
  turn_for(500ms);
  EXPECT_EQ(fallback_lines() - before, 1u);
  EXPECT_EQ(console_log_entries("control.renewalClock"), 1);
  page_goes_and_the_control_stops();
}

}  // namespace
}  // namespace vantor::desktop
