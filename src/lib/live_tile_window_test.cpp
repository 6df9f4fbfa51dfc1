// A live tile of the console in the desktop window (WebKitGTK under Xvfb): the simulated
// vehicle's camera is GStreamer's RTSP test server on 127.0.0.1, the real relay pulls it,
// and the page fetches the stream across origins from the gateway's loopback address and
// plays it through its media source (GStreamer's H.264 decoder underneath).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "lib/console_window_fixture.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "web_processes.hpp"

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

  // Puts cam-1's tile on the page (window.__tile, its element window.__tileHost); what it
  // reports goes to window.__errors.
  void mount_tile() {
    const auto mounted = host_->run_script(
        "main", "const video = await window.__VANTOR_CONSOLE__.video(); window.__tileHost = document.createElement('div');"
                "document.body.append(window.__tileHost); window.__errors = window.__errors || [];"
                "window.__tile = video.mountLiveTile(window.__tileHost, {vehicleKey: " + ordered_json(key_).dump() + ","
                "camera: {cameraUid: 'cam-1', name: 'cam-1'}, available: true, active: true, locale: 'en-US',"
                "onError: (t) => window.__errors.push(t)}); return true;");
    ASSERT_TRUE(mounted.value("ok", false)) << mounted.dump();
  }
  bool wait_live() {
    return host_->wait_until([&] { return page_value(kTileState) == "live"; }, 60000);
  }

  static inline const std::string kTileState =
      "return document.querySelector('[data-live-tile=\"cam-1\"]').dataset.liveState;";
  std::unique_ptr<ServerProcess> camera_;
};

TEST_F(LiveTileWindow, ATilePlaysTheRelayedStreamAndClosingItEndsTheHostSession) {
  connect_vehicle();
  ASSERT_TRUE(window_call("attachTessnetEntity", ordered_json::array({key_})).contains("resolved"));

  mount_tile();
  ASSERT_TRUE(wait_live()) << page_value(kTileState) << " " << page_value("return window.__errors;");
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

// The camera stops sending: the tile stops saying "Live" once its picture has not moved for
// 2 s ("No new frames"), whatever the host's relay still reports. Its page keeps answering.
TEST_F(LiveTileWindow, ATileWhoseCameraStopsSaysItsPictureStandsStill) {
  connect_vehicle();
  ASSERT_TRUE(window_call("attachTessnetEntity", ordered_json::array({key_})).contains("resolved"));
  mount_tile();
  ASSERT_TRUE(wait_live()) << page_value(kTileState) << " " << page_value("return window.__errors;");
  // The page's own record: when the element last presented a frame, and what the tile said
  // once it stopped saying "live".
  ASSERT_TRUE(host_->run_script("main", R"(
    const tile = document.querySelector('[data-live-tile="cam-1"]'); const v = tile.querySelector('video');
    const watch = window.__watch = {lastFrameAt: performance.now(), frames: v.getVideoPlaybackQuality().totalVideoFrames,
      time: v.currentTime, left: null};
    setInterval(() => {
      const now = performance.now(); const frames = v.getVideoPlaybackQuality().totalVideoFrames;
      if (frames !== watch.frames || v.currentTime !== watch.time) {
        watch.frames = frames; watch.time = v.currentTime; watch.lastFrameAt = now;
      }
      if (watch.left === null && tile.dataset.liveState !== 'live') {
        watch.left = {state: tile.dataset.liveState, afterLastFrameMs: Math.round(now - watch.lastFrameAt),
          text: tile.querySelector('[data-testid=live-state-text]').textContent};
      }
    }, 20);
    return true;)").value("ok", false));
  // Frames arrive, then the camera goes away.
  ASSERT_TRUE(host_->wait_until([&] { return page_value("return window.__watch.frames > 10;") == true; }, 30000));
  camera_.reset();
  ASSERT_TRUE(host_->wait_until([&] { return page_value("return window.__watch.left !== null;") == true; }, 30000))
      << page_value("return window.__watch;") << " " << page_value(kTileState);
  const auto left = page_value("return window.__watch.left;");
  EXPECT_EQ(left.value("state", ""), "frozen") << left.dump() << " " << page_value("return window.__errors;");
  EXPECT_EQ(left.value("text", ""), "No new frames") << left.dump();
  // 2 s and the watch's 250 ms step; the rest is room for a loaded machine (the hung window
  // said "live" over a still picture for 13 minutes).
  EXPECT_LT(left.value("afterLastFrameMs", 0), 5000) << left.dump();
  std::fprintf(stderr, "the tile left \"live\" %d ms after its last frame\n", left.value("afterLastFrameMs", 0));
  ASSERT_TRUE(host_->run_script("main", "window.__tile.unmount(); return true;").value("ok", false));
  EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 0; }, 30000)) << "the host session stayed open";
}

// By hand, to find a hang of the page with live video: VANTOR_LIVE_SOAK=CYCLES:SECONDS opens
// cam-1, keeps it SECONDS and closes it, CYCLES times, asking the page every 500 ms for its
// 50 ms timer's longest gap, the tile's state and the element's frames. The window's own page
// watch is off; a page silent for 10 s is hung, and each web process's stacks go to
// /tmp/live-soak-PID.txt (gdb). Knobs: VANTOR_LIVE_SOAK_CPU_DRAWING=1 draws the way WebKit
// does without GTK's GL (the program did so on Xvfb and hung, within minutes on a loaded
// machine); VANTOR_LIVE_SOAK_BUSY=MS holds the page's main thread MS of every 500 ms, as the
// workbench's scene does; VANTOR_LIVE_SOAK_RATE_FLIP=MS changes the playback rate every MS
// (each change a flushing seek of the engine's pipeline). Load the machine beside it
// (stress-ng --cpu N).
class LiveTileSoak : public LiveTileWindow {
 protected:
  void SetUp() override {
    const char* soak = std::getenv("VANTOR_LIVE_SOAK");
    if (soak == nullptr) GTEST_SKIP() << "by hand: VANTOR_LIVE_SOAK=CYCLES:SECONDS";
    std::sscanf(soak, "%d:%d", &cycles_, &seconds_);
    if (std::getenv("VANTOR_LIVE_SOAK_CPU_DRAWING") != nullptr) {
      ::setenv("GDK_GL", "disable", 1);
      ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    }
    unanswered_restart_ms_ = 0;
    LiveTileWindow::SetUp();
  }

  void page_setup(const std::string& body) { ASSERT_TRUE(host_->run_script("main", body).value("ok", false)) << body; }

  // Each web process's threads and stacks into a file, and its resident memory then and 10 s later.
  static void dump_web_processes() {
    for (pid_t process : webview_host::testing::web_processes_of(::getpid())) {
      const long before = webview_host::testing::resident_kib(process);
      const std::string file = "/tmp/live-soak-" + std::to_string(process) + ".txt";
      const std::string gdb = "gdb -p " + std::to_string(process) +
                              " -batch -ex 'info threads' -ex 'thread apply all bt' > " + file + " 2>&1";
      if (std::system(gdb.c_str()) != 0) std::fprintf(stderr, "gdb failed on %d\n", process);
      std::this_thread::sleep_for(10s);
      std::fprintf(stderr, "web process %d: %ld KiB resident, 10 s later %ld KiB; stacks in %s\n", process, before,
                   webview_host::testing::resident_kib(process), file.c_str());
    }
  }

  int cycles_ = 3;
  int seconds_ = 60;
};

TEST_F(LiveTileSoak, OpenKeepCloseAgainWhileThePageAnswers) {
  connect_vehicle();
  ASSERT_TRUE(window_call("attachTessnetEntity", ordered_json::array({key_})).contains("resolved"));
  page_setup(R"(
    window.__beat = {last: performance.now(), gap: 0};
    setInterval(() => { const now = performance.now(); window.__beat.gap = Math.max(window.__beat.gap, now - window.__beat.last);
      window.__beat.last = now; }, 50);
    return true;)");
  if (const char* busy = std::getenv("VANTOR_LIVE_SOAK_BUSY")) {
    page_setup("setInterval(() => { const end = performance.now() + " + std::string(busy) +
               "; while (performance.now() < end) {} }, 500); return true;");
  }
  if (const char* flip = std::getenv("VANTOR_LIVE_SOAK_RATE_FLIP")) {
    page_setup("setInterval(() => { const v = document.querySelector('[data-live-tile=\"cam-1\"] video');"
               " if (v) v.playbackRate = v.playbackRate === 1 ? 1.05 : 1; }, " + std::string(flip) + "); return true;");
  }
  const std::string probe = R"(
    const gap = window.__beat.gap; window.__beat.gap = 0;
    const t = document.querySelector('[data-live-tile="cam-1"]'); const v = t && t.querySelector('video');
    // Frames the element presented, where the engine tells each one.
    if (v && v.__presented === undefined && typeof v.requestVideoFrameCallback === 'function') {
      v.__presented = 0; const step = () => { v.__presented += 1; v.requestVideoFrameCallback(step); };
      v.requestVideoFrameCallback(step);
    }
    return {gap: Math.round(gap), state: t ? t.dataset.liveState : null, presented: v ? v.__presented ?? null : null,
      frames: v ? v.getVideoPlaybackQuality().totalVideoFrames : -1, time: v ? v.currentTime : -1,
      rate: v ? v.playbackRate : -1,
      ahead: v && v.buffered.length ? Math.round((v.buffered.end(v.buffered.length - 1) - v.currentTime) * 1000) : -1,
      errors: window.__errors || []};)";
  const auto begun = std::chrono::steady_clock::now();
  const auto seconds_since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  for (int cycle = 0; cycle < cycles_; ++cycle) {
    mount_tile();
    const auto opened = std::chrono::steady_clock::now();
    std::fprintf(stderr, "[%.1f] cycle %d opened\n", seconds_since(begun), cycle);
    auto answered = opened;
    ordered_json last;
    while (std::chrono::steady_clock::now() - opened < std::chrono::seconds(seconds_)) {
      const auto asked = std::chrono::steady_clock::now();
      auto answer = host_->run_script("main", probe, 2000);
      if (answer.value("ok", false)) {
        answered = std::chrono::steady_clock::now();
        last = answer["value"];
        const auto web = webview_host::testing::web_processes_of(::getpid());
        std::fprintf(stderr, "[%.1f] +%.1f %s %ld KiB\n", seconds_since(begun), seconds_since(opened), last.dump().c_str(),
                     web.empty() ? -1L : webview_host::testing::resident_kib(web.front()));
      } else if (std::chrono::steady_clock::now() - answered > 10s) {
        std::fprintf(stderr, "[%.1f] hung %.1f s after opening; last answer %s\n", seconds_since(begun),
                     seconds_since(opened), last.dump().c_str());
        dump_web_processes();
        FAIL() << "the page stopped answering in cycle " << cycle << "; the host's view of the camera: "
               << camera_record().dump();
      }
      host_->wait_until([&] { return std::chrono::steady_clock::now() - asked > 500ms; }, 1000);
    }
    page_setup("window.__tile.unmount(); window.__tileHost.remove(); return true;");
    EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 0; }, 30000)) << "the host session stayed open";
    std::fprintf(stderr, "[%.1f] cycle %d closed\n", seconds_since(begun), cycle);
  }
}

}  // namespace
}  // namespace vantor::desktop
