// A live tile of the console in the desktop window (WebKitGTK under Xvfb): the simulated
// vehicle's camera is GStreamer's RTSP test server on 127.0.0.1, the real relay pulls it,
// and the page fetches the stream across origins from the gateway's loopback address and
// plays it through its media source (GStreamer's H.264 decoder underneath).

#include <filesystem>

#include "lib/console_window_fixture.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;
using tessnet_monitor::runtime::rtsp::testing::ServerProcess;

class LiveTileWindow : public ConsoleBridges {
 protected:
  void SetUp() override {
    camera_ = std::make_unique<ServerProcess>(RTSP_GST_SERVER, std::vector<std::string>{});
    ConsoleBridges::SetUp();
  }
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    auto o = ConsoleBridges::vehicle_options();
    o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
    o.entities[0].capabilities.push_back("media-live-view-session-v1");
    o.media.cameras[0].rtsp_url = camera_->url("/cam");
    return o;
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    options.monitor.live_relay =
        tessnet_monitor::runtime::media_supervisor::H264LiveRelay::create(executor_.executor());
  }

  ordered_json page_value(const std::string& body) { return host_->run_script("main", body).value("value", ordered_json()); }

  std::unique_ptr<ServerProcess> camera_;
};

TEST_F(LiveTileWindow, ATilePlaysTheRelayedStreamAndClosingItEndsTheHostSession) {
  connect_vehicle();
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
  // else by the decoder's own count of presented frames. A page that presents none within
  // 100 s fails with the element's state; a loaded machine decodes slowly, not never.
  const auto advanced = host_->run_script(
      "main",
      "const v = document.querySelector('[data-live-tile=\"cam-1\"] video');"
      "const stalled = new Promise((_, reject) => setTimeout(() => {"
      "  const ranges = Array.from({length: v.buffered.length}, (_, i) => [v.buffered.start(i), v.buffered.end(i)]);"
      "  reject(new Error('no frames presented: ' + JSON.stringify({currentTime: v.currentTime, paused: v.paused,"
      "    readyState: v.readyState, ranges, quality: v.getVideoPlaybackQuality().totalVideoFrames})));"
      "}, 100000));"
      "const presented = (async () => {"
      "if (typeof v.requestVideoFrameCallback === 'function') {"
      "  return await new Promise((resolve) => { let first = -1, seen = 0;"
      "    const step = (now, meta) => { if (first < 0) first = meta.presentedFrames; seen += 1;"
      "      if (seen > 10) resolve({how: 'rvfc', first, last: meta.presentedFrames}); else v.requestVideoFrameCallback(step); };"
      "    v.requestVideoFrameCallback(step); }); }"
      "const count = () => v.getVideoPlaybackQuality().totalVideoFrames; const first = count();"
      "while (count() < first + 10) await new Promise((r) => setTimeout(r, 50));"
      "return {how: 'quality', first, last: count()}; })();"
      "return await Promise.race([presented, stalled]);",
      120000);
  ASSERT_TRUE(advanced.value("ok", false)) << advanced.dump();
  EXPECT_GT(advanced["value"]["last"].get<double>(), advanced["value"]["first"].get<double>()) << advanced.dump();
  EXPECT_EQ(live_session_count(), 1u);

  ASSERT_TRUE(host_->run_script("main", "window.__tile.unmount(); return true;").value("ok", false));
  EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 0; }, 30000)) << "the host session stayed open";
  EXPECT_EQ(page_value("return window.__errors;"), ordered_json::array());
}

}  // namespace
}  // namespace vantor::desktop
