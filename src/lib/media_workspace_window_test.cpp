// The Media workspace of the console in the desktop window (WebKitGTK under Xvfb): the
// simulated vehicle at 127.0.0.1 has one camera (GStreamer's RTSP test server) and a media
// library with one photo. The operator opens the camera's live view from the catalog and
// previews the photo; both are judged by the page's own state, not by eye.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/console_window_fixture.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;
using tessnet_monitor::runtime::rtsp::testing::ServerProcess;

constexpr std::uint32_t kPhotoSide = 48;

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// A real greyscale PNG of `side` × `side` pixels; its pixel data is one stored (uncompressed)
// deflate block, so no compressor is needed.
std::string png_photo(std::uint32_t side) {
  std::string raw;
  for (std::uint32_t row = 0; row < side; ++row) {
    raw.push_back('\0');  // filter: none
    for (std::uint32_t x = 0; x < side; ++x) raw.push_back(static_cast<char>((row * 5 + x * 3) & 0xff));
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const auto length = static_cast<std::uint16_t>(raw.size());
  std::string zlib = {'\x78', '\x01', '\x01'};
  zlib.push_back(static_cast<char>(length & 0xff));
  zlib.push_back(static_cast<char>(length >> 8));
  zlib.push_back(static_cast<char>(~length & 0xff));
  zlib.push_back(static_cast<char>((~length >> 8) & 0xff));
  zlib += raw;
  put_u32(zlib, (b << 16) | a);

  std::string out = "\x89PNG\r\n\x1a\n";
  const auto chunk = [&](const std::string& type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    put_u32(out, crc32(type + data));
  };
  std::string header;
  put_u32(header, side);
  put_u32(header, side);
  header += std::string{'\x08', '\x00', '\x00', '\x00', '\x00'};  // 8 bits, greyscale
  chunk("IHDR", header);
  chunk("IDAT", zlib);
  chunk("IEND", "");
  return out;
}

// Page helpers every script of the test begins with: a wait for a condition and a click on
// the first enabled element a selector finds.
const std::string kPageHelpers = R"(
const until = async (probe, what, ms = 60000) => {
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
const shell = () => window.__VANTOR_SHELL__.store.getState();
// Asks the host for a fresh snapshot until `probe` holds on the store.
const untilFresh = async (probe, what) => {
  const started = Date.now();
  for (;;) {
    await shell().refreshTessnetSnapshot().catch(() => null);
    if (probe()) return true;
    if (Date.now() - started > 60000) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 200));
  }
};
)";

class MediaWorkspaceWindow : public ConsoleBridges {
 protected:
  void SetUp() override {
    camera_ = std::make_unique<ServerProcess>(RTSP_GST_SERVER, std::vector<std::string>{});
    ConsoleBridges::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->wait_until([&] {
      auto up = host_->run_script(
          "main", "return window.__VANTOR_SHELL__ !== undefined && document.querySelector('[data-startup=running]') !== null;",
          500);
      return up.value("value", ordered_json()) == true;
    })) << "the workbench did not start in the window";
  }
  // What the simulated vehicle's --camera-rtsp and --media-asset photo:FILE offer.
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    auto o = ConsoleBridges::vehicle_options();
    o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
    auto& capabilities = o.entities[0].capabilities;
    capabilities.push_back("media-live-view-session-v1");
    capabilities.push_back("media-library-v1");
    capabilities.push_back("camera-management-v1");
    o.media.cameras[0].rtsp_url = camera_->url("/cam");
    tessnet_monitor::testing::SimMediaAsset photo;
    photo.asset_id = "library-photo-1";
    photo.kind = 1;
    photo.mime_type = "image/png";
    photo.data = png_photo(kPhotoSide);
    photo.camera_uid = "cam-1";
    photo.display_name = "Library photo 1";
    o.media.assets.push_back(std::move(photo));
    return o;
  }
  // The window reaches live streams and cached files on the gateway's loopback address.
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    options.monitor.live_relay =
        tessnet_monitor::runtime::media_supervisor::H264LiveRelay::create(executor_.executor());
  }

  // The body's value; a failed script fails the test with its error.
  ordered_json page(const std::string& body) {
    auto report = host_->run_script("main", kPageHelpers + body, 120000);
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report.value("value", ordered_json());
  }
  ordered_json bridge_call(const std::string& method, const ordered_json& params) {
    return page("return await window.__VANTOR_CONSOLE__.bridge[" + ordered_json(method).dump() + "](..." +
                params.dump() + ");");
  }

  // Connected and attached through the window's bridge, the vehicle selected in the store.
  void attach_vehicle() {
    connect_vehicle();
    if (HasFatalFailure()) return;
    bridge_call("attachTessnetEntity", ordered_json::array({key_}));
    const std::string key = ordered_json(key_).dump();
    page("await untilFresh(() => shell().tessnetMonitor.vehiclesById[" + key + "]?.descriptor.attached === true, 'attached');"
         "if (shell().tessnetMonitor.snapshot?.selectedVehicleKey !== " + key + ") shell().selectDrone(" + key + ");"
         "await until(() => shell().tessnetMonitor.snapshot?.selectedVehicleKey === " + key + ", 'selected');"
         "return true;");
  }

  // Runs `before`, then waits until camera cam-1's tile is live: "live", or the time-out
  // with the tile's state, the workspace shown and the error notices.
  ordered_json until_live(const std::string& before, const std::string& what) {
    return page(before + "return await until(() => find('[data-live-tile=\"cam-1\"]')?.dataset.liveState === 'live' ? 'live' : null, " +
                ordered_json(what).dump() + ")"
                ".catch((e) => String(e) + ' ' + find('[data-live-tile=\"cam-1\"]')?.dataset.liveState + ' ' + shell().activeWorkspace + ' ' +"
                " [...document.querySelectorAll('[data-testid=media-notice-error]')].map((n) => n.textContent).join('|'));");
  }

  // Frames reach the screen: counted by requestVideoFrameCallback where the engine has it,
  // else by the decoder's own count of presented frames.
  ordered_json frames_advance(const std::string& video) {
    return page("const v = await until(() => find(" + ordered_json(video).dump() + "), 'the video');" +
                R"(
const state = () => ({paused: v.paused, readyState: v.readyState, networkState: v.networkState,
  currentTime: v.currentTime, rate: v.playbackRate, error: v.error?.code ?? null,
  buffered: [...Array(v.buffered.length).keys()].map((i) => [v.buffered.start(i), v.buffered.end(i)]),
  decoded: v.getVideoPlaybackQuality().totalVideoFrames, dropped: v.getVideoPlaybackQuality().droppedVideoFrames,
  connected: v.isConnected, context: find('[data-testid=media-workspace]')?.dataset.context,
  tiles: [...document.querySelectorAll('[data-live-tile]')].map((t) => [t.dataset.liveTile, t.dataset.liveState, t.querySelector('video') === v, t.querySelector('video')?.src ?? '']),
  notices: [...document.querySelectorAll('[data-testid=media-notice-error]')].map((e) => e.textContent),
  key: shell().tessnetMonitor.snapshot?.selectedVehicleKey});
const stalled = new Promise((resolve) => setTimeout(() => resolve({stalled: state()}), 60000));
if (typeof v.requestVideoFrameCallback === 'function') {
  return await Promise.race([stalled, new Promise((resolve) => { let first = -1, seen = 0;
    const step = (now, meta) => { if (first < 0) first = meta.presentedFrames; seen += 1;
      if (seen > 10) resolve({first, last: meta.presentedFrames}); else v.requestVideoFrameCallback(step); };
    v.requestVideoFrameCallback(step); })]);
}
const count = () => v.getVideoPlaybackQuality().totalVideoFrames; const first = count();
await until(() => count() >= first + 10, 'ten more frames');
return {first, last: count()};)");
  }

  std::unique_ptr<ServerProcess> camera_;
};

TEST_F(MediaWorkspaceWindow, TheCameraPlaysFromTheCatalogAndTheLibraryPhotoShowsItsImage) {
  attach_vehicle();
  ASSERT_FALSE(key_.empty());
  page("shell().selectWorkspace('video'); await click('[data-testid=camera-toggle-cam-1]'); return true;");

  // The tile goes live and its frames advance; the host holds one session for it.
  const auto live = until_live("", "live");
  ASSERT_EQ(live, "live") << camera_record().dump() << "\n" << media_log();
  const auto advanced = frames_advance("[data-live-tile=\"cam-1\"] video");
  ASSERT_TRUE(advanced.contains("last")) << advanced.dump();
  EXPECT_GT(advanced["last"].get<double>(), advanced["first"].get<double>()) << advanced.dump();
  EXPECT_EQ(live_session_count(), 1u);

  // The library lists the vehicle's photo; its preview is fetched into the gateway's cache
  // and shown from the gateway's loopback address, decoded to its real size.
  const auto shown = page(R"(
await click('[data-testid=media-view-library]');
await click('[data-asset=library-photo-1] [data-testid=asset-preview]');
const img = await until(() => { const i = find('[data-testid=viewer-photo]'); return i && i.complete && i.naturalWidth > 0 ? i : null; }, 'the photo');
return {src: img.src, width: img.naturalWidth, height: img.naturalHeight,
        phase: find('[data-asset=library-photo-1]').dataset.phase,
        errors: [...document.querySelectorAll('[data-testid=media-notice-error], [data-testid=viewer-render-error], [data-testid=viewer-failed]')].map((e) => e.textContent)};)");
  EXPECT_EQ(shown.value("width", 0), static_cast<int>(kPhotoSide)) << shown.dump();
  EXPECT_EQ(shown.value("height", 0), static_cast<int>(kPhotoSide)) << shown.dump();
  EXPECT_EQ(shown.value("phase", ""), "ready") << shown.dump();
  EXPECT_EQ(shown.value("src", "").rfind("http://127.0.0.1:", 0), 0u) << shown.dump();
  EXPECT_EQ(shown["errors"], ordered_json::array()) << shown.dump();
  page("await click('[data-testid=viewer-close]'); await until(() => !find('[data-testid=media-viewer]'), 'closed'); return true;");
}

TEST_F(MediaWorkspaceWindow, LeavingTheWorkspaceClosesItsLiveSessionAndComingBackPlaysAgain) {
  attach_vehicle();
  ASSERT_FALSE(key_.empty());
  const auto live =
      until_live("shell().selectWorkspace('video'); await click('[data-testid=camera-toggle-cam-1]');", "live");
  ASSERT_EQ(live, "live") << camera_record().dump() << "\n" << media_log();
  ASSERT_TRUE(host_->wait_until([&] { return live_session_count() == 1; }, 30000));

  // The workspace stays mounted, but its tiles close while another workspace is shown.
  page("shell().selectWorkspace('operations'); return true;");
  EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 0; }, 30000)) << "the host session stayed open";

  // Its media context keeps the open camera: back in the workspace, even before the page has
  // heard that the old session closed, the tile plays again.
  const auto again = until_live("shell().selectWorkspace('video');", "live again");
  ASSERT_EQ(again, "live") << camera_record().dump() << "\n" << media_log();
  const auto advanced = frames_advance("[data-live-tile=\"cam-1\"] video");
  ASSERT_TRUE(advanced.contains("last")) << advanced.dump();
  EXPECT_GT(advanced["last"].get<double>(), advanced["first"].get<double>()) << advanced.dump();
  EXPECT_TRUE(host_->wait_until([&] { return live_session_count() == 1; }, 30000));
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-testid=media-notice-error]')].map((e) => e.textContent);"),
            ordered_json::array());
}

}  // namespace
}  // namespace vantor::desktop
