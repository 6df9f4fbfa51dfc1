// The command table behind the real window bridge (under Xvfb): what the page's `invoke`
// gets back, the Bluetooth rows on the simulated peripheral, and a spawned download that
// does not hold up an inline command.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_window_fixture.hpp"
#include "lib/forwarders.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "updater/testing/update_server.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using webview_host::testing::HostHarness;

// The program's shared state and its command table, plus `test.release` for the tests.
class Dispatch : public updater::testing::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    gateway_ = vantor_gateway::VantorGateway::create(executor_.executor());
    // Rows are added to the dispatcher taken from the built table, so `test.release` sits beside
    // the program's own commands and must be registered before the dispatcher is moved into the
    // host below.
    webview_host::IpcDispatcher commands = build_command_table(executor_).dispatcher();
    commands.add_inline("test.release", [this](webview_host::Invocation&) {
      released_ = true;
      return IpcOutcome::success(nullptr);
    });
    // The host receives the same `gateway_` that the tests keep, which is how an event sent from a
    // test body can come out in the page.
    host_ = console_testing::command_host(executor_, gateway_, std::move(commands));
    ASSERT_TRUE(host_->wait_ready("main"));
  }
  void TearDown() override {
    // Set before the host goes: a test that failed before invoking `test.release` would otherwise
    // leave the slow reply's callback looping on this flag.
    released_ = true;
    // Dropped by hand because members are destroyed in reverse order: `released_`, which the
    // `test.release` handler writes through `this`, would otherwise end before the host that holds
    // the handler.
    host_.reset();
  }

  // Returns the whole report: `ok` tells whether the script ran through, `value` holds what its
  // body returned.
  ordered_json script(const std::string& body) { return host_->run_script("main", body); }

  // Declared first and so destroyed last, after the gateway created on it and the host.
  async::Executor executor_{2, 2};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
  // Atomic because the command handler and TearDown write it while the download reply's callback
  // polls it.
  std::atomic<bool> released_{false};
};

TEST_F(Dispatch, ThePageGetsEachReplyOrErrorText) {
  // `args` is JavaScript source pasted into the call, not JSON, hence the unquoted keys; `command`
  // is a plain string that gets quoted later.
  struct Case {
    std::string command;
    std::string args;
    std::string outcome;  // "resolved: <json>" or "rejected: <text>"
  };
  // Names match exactly: a trailing space, a capital letter or an empty name is not found, and the
  // message echoes the name as sent, so the first row has two spaces before "not". A null value
  // and a missing key give different texts. 'a b' has three characters, so it passes the length
  // rule and fails on the space.
  const std::vector<Case> cases = {
      {"tessnet_monitor_snapshot ", "{}", "rejected: command tessnet_monitor_snapshot  not found"},
      {"Get_host_info", "{}", "rejected: command Get_host_info not found"},
      {"", "{}", "rejected: command  not found"},
      {"stage_update", "{releaseId: null}",
       "rejected: invalid args `releaseId` for command `stage_update`: invalid type: null, expected a string"},
      {"ble_scan_start", "{timeoutSecs: 5}",
       "rejected: invalid args `prefix` for command `ble_scan_start`: command ble_scan_start missing required key "
       "prefix"},
      {"ble_set_alias", "{alias: ''}", "rejected: alias must be 1 to 8 characters"},
      {"ble_set_alias", "{alias: 'a b'}", "rejected: alias must contain only lowercase ASCII letters and digits"},
      {"ble_connect", "{name: 'kestrane-z'}", "rejected: device 'kestrane-z' is not in the scan list"},
      {"export_update_logs", "[1, 2]",
       "resolved: {\"path\":\"" + plan("").parent_path().string() + "\"}"},
  };
  for (const auto& c : cases) {
    // Dumping the name as JSON yields a valid string literal even for the empty name. The catch
    // turns a rejection into an ordinary value, so both outcomes compare as text.
    auto report = script("try { return 'resolved: ' + JSON.stringify(await vantorHost.invoke(" +
                         ordered_json(c.command).dump() + ", " + c.args +
                         ")); } catch (e) { return 'rejected: ' + e; }");
    EXPECT_EQ(report["value"], c.outcome) << c.command;
  }
  // An argument the command does not know is ignored rather than rejected.
  auto info = script("return await vantorHost.invoke('get_host_info', {unused: 1});");
  ASSERT_TRUE(info["ok"].get<bool>()) << info.dump();
  EXPECT_EQ(info["value"]["platform"], "linux");
  EXPECT_EQ(info["value"]["isNative"], true);
}

TEST_F(Dispatch, BluetoothRowsReachTheWorkerAndItsStatusReachesThePage) {
  // Started before the scan so that its first update is forwarded too. The page also listens
  // before it invokes, and it takes an update with `scanning` false as the end only once an
  // earlier one has been seen.
  start_ble_event_forwarder(host_->app());
  // The scan answers at once; its updates arrive as window events, the last one when it ends.
  auto scanned = script(R"JS(
    const seen = [];
    const ended = new Promise((resolve) => vantorHost.listen("gcs://ble-session", (e) => {
      seen.push(e.payload);
      if (!e.payload.scanning && seen.length > 1) resolve();
    }));
    const answer = await vantorHost.invoke("ble_scan_start", {prefix: "kestrane", timeoutSecs: 1});
    await ended;
    const last = seen[seen.length - 1];
    return {answer, first: seen[0].scanning, names: last.candidates.map((c) => c.name)};
  )JS");
  ASSERT_TRUE(scanned["ok"].get<bool>()) << scanned.dump();
  // The command itself resolves to null; the candidates come only through the events.
  EXPECT_EQ(scanned["value"]["answer"], nullptr);
  EXPECT_EQ(scanned["value"]["first"], true);
  EXPECT_EQ(scanned["value"]["names"], ordered_json::array({"kestrane-ab12"}));

  // Needs the scan above: a name missing from the scan list is rejected, as the table of cases
  // shows.
  auto connected = script("return await vantorHost.invoke('ble_connect', {name: 'kestrane-ab12'});");
  ASSERT_TRUE(connected["ok"].get<bool>()) << connected.dump();
  EXPECT_EQ(connected["value"]["connectedName"], "kestrane-ab12");
  // If this second connect succeeded, the script would return nothing and the comparison would
  // fail.
  auto again = script("try { await vantorHost.invoke('ble_connect', {name: 'kestrane-ab12'}); } catch (e) { return e; }");
  EXPECT_EQ(again["value"], "already connected");
  // The refused second connect has left the first connection in place.
  auto status = script("return await vantorHost.invoke('ble_status', {});");
  EXPECT_EQ(status["value"]["connectedName"], "kestrane-ab12");
  // The password reaches the device only: no log line of the run holds it.
  auto& logs = diagnostics::testing::LogCapture::instance();
  auto provisioned = script("return await vantorHost.invoke('ble_wifi_provision', {ssid: 'lab', password: 'pw-Secret-4711'});");
  ASSERT_TRUE(provisioned["ok"].get<bool>()) << provisioned.dump();
  // Searching the dumped line covers every nested field. The password has only letters, digits and
  // hyphens, which JSON does not escape, so a plain substring search finds it.
  for (const auto& line : logs.tracing_lines()) EXPECT_EQ(line.dump().find("pw-Secret-4711"), std::string::npos);
  for (const auto& line : logs.session_lines()) EXPECT_EQ(line.dump().find("pw-Secret-4711"), std::string::npos);
  auto gone = script("return await vantorHost.invoke('ble_disconnect', {});");
  EXPECT_EQ(gone["value"]["connectedName"], nullptr);
}

TEST_F(Dispatch, TheGatewaysEventsReachThePageAsWindowEvents) {
  start_telemetry_event_forwarder(host_->app());
  start_visual_event_forwarder(host_->app());
  start_shell_event_forwarder(host_->app());
  // Kept on `window` because each script has its own scope and a later one reads the list. The
  // listeners must exist before the sends below. Each entry is event, vehicle key and visual kind,
  // with an empty string for what the payload lacks.
  ASSERT_TRUE(script(R"JS(
    window.seen = [];
    for (const name of ["gcs://telemetry-snapshot", "gcs://visual-sample", "gcs://shell-output"]) {
      vantorHost.listen(name, (e) => window.seen.push(e.event + " " + (e.payload.vehicleKey || "") + " " +
                                                      (e.payload.sample ? e.payload.sample.visualKind : "")));
    }
    return true;
  )JS")["ok"].get<bool>());
  tessnet_monitor::model::TessnetTelemetrySnapshotEvent telemetry;
  telemetry.vehicle_key = "uav-1";
  gateway_->telemetry_sender().send(telemetry);
  tessnet_monitor::model::TessnetVisualSampleEvent cloud;
  cloud.vehicle_key = "uav-1";
  cloud.sample.visual_kind = "point_cloud";
  cloud.sample.stream_uid = "lidar-1";
  gateway_->visual_sender().send(cloud);
  // Another stream: the window keeps only the newest sample of each stream that is still
  // waiting for the page, so a loaded main loop would fold two samples of one stream into one.
  tessnet_monitor::model::TessnetVisualSampleEvent image = cloud;
  image.sample.visual_kind = "image";
  image.sample.stream_uid = "cam-1";
  gateway_->visual_sender().send(image);
  // The point cloud waits for the next flush (at most 100 ms); the others come at once.
  auto seen = script(R"JS(
    while (window.seen.length < 3) await new Promise((r) => setTimeout(r, 10));
    return window.seen.slice().sort();
  )JS");
  // Sorted in the page, so arrival order does not matter. The telemetry entry ends in a space
  // because it has no sample. Nothing is sent for the shell, so an entry from it would break the
  // match.
  EXPECT_EQ(seen["value"], ordered_json::array({"gcs://telemetry-snapshot uav-1 ", "gcs://visual-sample uav-1 image",
                                                "gcs://visual-sample uav-1 point_cloud"}));
}

TEST_F(Dispatch, AnInlineCommandAnswersWhileADownloadIsStillReceiving) {
  const std::string package(64 * 1024, 'p');
  vantor::testing::HttpReply slow;
  // The full 65536 bytes are announced up front, so after the first 32768 the client knows that
  // more is due.
  slow.content_length = package.size();
  // The first half at once, the rest only once the page has had its inline answer.
  slow.next_piece = [this, package](std::size_t index) -> std::string {
    if (index == 0) return package.substr(0, package.size() / 2);
    // Pieces 0 and 1 already make up the whole package.
    if (index > 1) return {};
    while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return package.substr(package.size() / 2);
  };
  serve("/files/pkg.zip", slow);
  publish({updater::testing::release_of(
      "r1", updater::testing::artifact_of("a1", "pkg.zip", package, std::string("/files/pkg.zip")))});

  // The download is started without awaiting it, and the release is invoked only after the inline
  // answer. Were the inline command held up by the download, neither could finish: the second half
  // waits for a release the script would never reach.
  auto order = script(R"JS(
    const events = [];
    const download = vantorHost.invoke("download_update", {releaseId: "r1"}).then((r) => { events.push("download"); return r; });
    const logs = await vantorHost.invoke("export_update_logs", {});
    events.push("inline");
    await vantorHost.invoke("test.release", {});
    const staged = await download;
    return {events, staged, logs};
  )JS");
  ASSERT_TRUE(order["ok"].get<bool>()) << order.dump();
  // The order is forced, not a matter of timing: the download cannot complete before the release,
  // which follows the "inline" entry.
  EXPECT_EQ(order["value"]["events"], ordered_json::array({"inline", "download"}));
  EXPECT_EQ(order["value"]["staged"]["stagingPath"], staged("pkg.zip").string());
}

}  // namespace
}  // namespace vantor::desktop
