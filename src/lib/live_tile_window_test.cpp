// A live tile of the console in the desktop window (WebKitGTK under Xvfb): the simulated
// vehicle's camera is GStreamer's RTSP test server on 127.0.0.1, the real relay pulls it,
// and the page fetches the stream across origins from the gateway's loopback address and
// plays it through its media source (GStreamer's H.264 decoder underneath).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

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
#include "record/record.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using tessnet_monitor::runtime::rtsp::testing::ServerProcess;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

const std::string kSecret = "live-tile-window-secret";
const std::string kUid = "LIVEW1";

std::shared_ptr<ble::central::Manager> simulated_ble(std::shared_ptr<ble::central::Clock> clock) {
  ble::central::BackendOptions options;
  options.simulated_switch = true;
  options.bus_address = "unix:path=/nonexistent/vantor-test-bus";
  return ble::central::make_manager(clock->executor(), std::move(options));
}

class LiveTileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(RTSP_GST_SERVER)) GTEST_SKIP() << "no GStreamer RTSP server";
    diagnostics::testing::LogCapture::instance();
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", "9", 1);
    camera_ = std::make_unique<ServerProcess>(RTSP_GST_SERVER, std::vector<std::string>{});

    tessnet_monitor::testing::SimVehicleOptions o;
    o.endpoint_uid = kUid;
    o.shared_secret = kSecret;
    o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
    o.entities[0].capabilities.push_back("media-live-view-session-v1");
    o.media.cameras[0].rtsp_url = camera_->url("/cam");
    auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    vehicle_ = std::move(*started);

    vantor_gateway::GatewayOptions options;
    options.monitor.live_relay =
        tessnet_monitor::runtime::media_supervisor::H264LiveRelay::create(executor_.executor());
    gateway_ = vantor_gateway::VantorGateway::create(executor_, std::move(options));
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
        "main", "const b = window.__VANTOR_CONSOLE__.bridge; try { const v = await b[" + ordered_json(method).dump() +
                    "](..." + params.dump() + "); return {resolved: v === undefined ? null : v}; } " +
                    "catch (e) { return {rejected: String(e && e.message !== undefined ? e.message : e)}; }");
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }
  ordered_json page_value(const std::string& body) { return host_->run_script("main", body).value("value", ordered_json()); }

  std::size_t live_session_count() {
    const auto snapshot = vantor::record::to_value(gateway_->snapshot());
    for (const auto& v : snapshot["vehicles"]) {
      if (v["descriptor"]["vehicleKey"] == key_) return v["camera"]["liveSessions"].size();
    }
    return 0;
  }

  platform::testing::TempDir dir_;
  std::unique_ptr<ServerProcess> camera_;
  std::unique_ptr<tessnet_monitor::testing::SimVehicle> vehicle_;
  async::Executor executor_{3, 2};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
  std::string key_;
};

TEST_F(LiveTileWindow, ATilePlaysTheRelayedStreamAndClosingItEndsTheHostSession) {
  auto defaults = window_call("getTessnetMonitorDefaults", ordered_json::array());
  ASSERT_TRUE(defaults.contains("resolved")) << defaults.dump();
  ordered_json config = defaults["resolved"];
  config["tcpListenPort"] = 0;
  config["sharedSecret"] = kSecret;
  ASSERT_TRUE(window_call("startTessnetMonitor", ordered_json::array({config})).contains("resolved"));
  ASSERT_TRUE(window_call("connectTessnetEndpoint",
                          ordered_json::array({{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle_->port()}}}))
                  .contains("resolved"));
  ASSERT_TRUE(host_->wait_until([&] {
    auto snapshot = window_call("getTessnetMonitorSnapshot", ordered_json::array());
    for (const auto& v : snapshot["resolved"].value("vehicles", ordered_json::array())) key_ = v["descriptor"].value("vehicleKey", "");
    return !key_.empty();
  }, 30000)) << "the vehicle did not appear";
  ASSERT_TRUE(window_call("attachTessnetEntity", ordered_json::array({key_})).contains("resolved"));

  const auto mounted = host_->run_script(
      "main", "const video = await window.__VANTOR_CONSOLE__.video(); const host = document.createElement('div');"
              "document.body.append(host); window.__errors = [];"
              "window.__tile = video.mountLiveTile(host, {vehicleKey: " + ordered_json(key_).dump() + ","
              "camera: {cameraUid: 'cam-1', name: 'cam-1'}, available: true, active: true, locale: 'en-US',"
              "onError: (t) => window.__errors.push(t)}); return true;");
  ASSERT_TRUE(mounted.value("ok", false)) << mounted.dump();
  const std::string state = "return document.querySelector('[data-live-tile=\"cam-1\"]').dataset.liveState;";
  ASSERT_TRUE(host_->wait_until([&] { return page_value(state) == "live"; }, 60000))
      << page_value(state) << " " << page_value("return window.__errors;");
  EXPECT_EQ(page_value("return document.querySelector('[data-testid=live-state-text]').textContent;"), "Live");

  // Frames reach the screen: counted by requestVideoFrameCallback where the engine has it,
  // else by the decoder's own count of presented frames.
  const auto advanced = host_->run_script(
      "main",
      "const v = document.querySelector('[data-live-tile=\"cam-1\"] video');"
      "if (typeof v.requestVideoFrameCallback === 'function') {"
      "  return await new Promise((resolve) => { let first = -1, seen = 0;"
      "    const step = (now, meta) => { if (first < 0) first = meta.presentedFrames; seen += 1;"
      "      if (seen > 10) resolve({how: 'rvfc', first, last: meta.presentedFrames}); else v.requestVideoFrameCallback(step); };"
      "    v.requestVideoFrameCallback(step); }); }"
      "const count = () => v.getVideoPlaybackQuality().totalVideoFrames; const first = count();"
      "while (count() < first + 10) await new Promise((r) => setTimeout(r, 50));"
      "return {how: 'quality', first, last: count()};");
  ASSERT_TRUE(advanced.value("ok", false)) << advanced.dump();
  EXPECT_GT(advanced["value"]["last"].get<double>(), advanced["value"]["first"].get<double>()) << advanced.dump();
  EXPECT_EQ(live_session_count(), 1u);

  ASSERT_TRUE(host_->run_script("main", "window.__tile.unmount(); return true;").value("ok", false));
  EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 0; }, 30000)) << "the host session stayed open";
  EXPECT_EQ(page_value("return window.__errors;"), ordered_json::array());
}

}  // namespace
}  // namespace vantor::desktop
