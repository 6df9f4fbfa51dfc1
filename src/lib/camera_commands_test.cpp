// The camera and live-view operations' two front doors side by side (under Xvfb): each
// desktop command invoked by the page through the real window bridge and its HTTP route on
// the running gateway, against the simulated vehicle on 127.0.0.1, whose camera reports
// GStreamer's RTSP server on 127.0.0.1 for live views, pulled by the real relay. The
// monitor's waits run on its manual clock, moved by a pump only where a door waits for a
// lease or a time-out; the relay's waits on a manual relay clock nobody moves.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_window_fixture.hpp"
#include "lib/testing/command_test_support.hpp"
#include "lib/testing/http_call.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "record/record.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::runtime::rtsp::testing::ServerProcess;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using testing::http_call;
namespace bhttp = boost::beast::http;
namespace relay_ns = tessnet_monitor::runtime::media_supervisor;

const std::string kCameraDoorsSecret = "camera-doors-secret";
const std::string kCameraDoorsUid = "CAMS2";
const std::string kWindowOrigin = "vantor://app";
const std::regex kStreamPath("/api/v1/media/live/[0-9a-f]{48}");

// One GET of a live stream held open: the head first, then as much of the body as asked.
class LiveClient {
 public:
  LiveClient(std::uint16_t port, const std::string& target, const std::string& origin) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    if (!origin.empty()) req.set(bhttp::field::origin, origin);
    bhttp::write(socket_, req);
    parser_.body_limit(boost::none);
    bhttp::read_header(socket_, buffer_, parser_);
  }
  unsigned status() const { return parser_.get().result_int(); }
  std::string header(const std::string& name) const {
    auto it = parser_.get().find(name);
    return it == parser_.get().end() ? std::string() : std::string(it->value());
  }
  // At least `n` bytes of the body, unless it ends first.
  std::string read_at_least(std::size_t n) {
    std::string out;
    while (out.size() < n && read_some(out)) {
    }
    return out;
  }
  // Reads until the body ends; false when the connection broke first.
  bool read_to_end() {
    std::string sink;
    while (read_some(sink)) sink.clear();
    return parser_.is_done();
  }

 private:
  bool read_some(std::string& out) {
    if (parser_.is_done()) return false;
    char chunk[16384];
    parser_.get().body().data = chunk;
    parser_.get().body().size = sizeof chunk;
    boost::system::error_code ec;
    bhttp::read_some(socket_, buffer_, parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    out.append(chunk, sizeof chunk - parser_.get().body().size);
    return !ec;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::buffer_body> parser_;
};

using console_testing::ConsoleBridges;
using testing::ClockPump;
using testing::eventually;
using testing::real_wall_ms;

// The host's test page in the window (the commands are invoked on its bridge); each test
// starts its own vehicle. The monitor on the manual clock, the relay on its own.
class CameraDoors : public ConsoleBridges {
 protected:
  CameraDoors() {
    vehicle_in_set_up_ = false;
    console_page_ = false;
    clock_.set_wall_ms(real_wall_ms());
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    options.window_origin = kWindowOrigin;
    options.monitor.clock = clock_.clock();
    options.monitor.live_relay = relay_;
    options.discovery_scan.reply_window = 300ms;
  }
  void TearDown() override {
    ConsoleBridges::TearDown();
    relay_clock_->abandon_sleepers();
  }

  static SimVehicleOptions doors_vehicle(std::string rtsp_url = {}) {
    SimVehicleOptions o;
    o.endpoint_uid = kCameraDoorsUid;
    o.shared_secret = kCameraDoorsSecret;
    o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
    o.entities[0].capabilities.push_back(tessnet_monitor::actions::media::kLiveViewCapability);
    o.media.cameras[0].rtsp_url = std::move(rtsp_url);
    return o;
  }

  // The monitor started and the vehicle connected by address, its entity known.
  void connect(SimVehicleOptions o) {
    start_vehicle(std::move(o));
    if (HasFatalFailure()) return;
    connect_by_address(station(4, "camera-doors", kCameraDoorsSecret), vehicle_->options().entities[0].entity_uid);
  }

  // Attached, and the media lease held: the camera operations then wait for nothing but
  // the vehicle's reply.
  void attach_with_media_lease() {
    ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", {{"vehicleKey", key_}}).contains("resolved"));
    ClockPump pump(clock_);
    auto claimed = run(tessnet_monitor::actions::request_scope(gateway_->monitor(), key_, "org.tessnet.media",
                                                               tessnet_monitor::actions::kClaim));
    ASSERT_TRUE(std::holds_alternative<tessnet_monitor::model::Acknowledged>(claimed));
  }

  struct Door {
    std::string command;
    ordered_json args;
    std::string path;
    ordered_json body;
  };
  std::vector<ordered_json> both(const Door& door) { return {invoke(door.command, door.args), route(door.path, door.body)}; }

  // The vehicle's live-view sessions as the snapshot route lists them.
  ordered_json live_sessions() {
    const auto answer = http_call(port_, bhttp::verb::get, "/api/v1/tessnet/snapshot");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const auto snapshot = ordered_json::parse(answer.body);
    for (const auto& v : snapshot["vehicles"]) {
      if (v["descriptor"]["vehicleKey"] == key_) return v["camera"]["liveSessions"];
    }
    ADD_FAILURE() << "no vehicle " << key_ << " in the snapshot";
    return nullptr;
  }
  tessnet_monitor::model::CameraContext camera() {
    return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key_).camera; });
  }

  void start_camera() {
    camera_server_ = std::make_unique<ServerProcess>(
        RTSP_GST_SERVER, std::vector<std::string>{"--auth", "digest", "--user", "op", "--password", "p@ss"});
  }
  std::string camera_url() const {
    return "rtsp://op:p%40ss@127.0.0.1:" + std::to_string(camera_server_->port()) + "/cam";
  }

  std::unique_ptr<ServerProcess> camera_server_;
  std::shared_ptr<relay_ns::testing::ManualRelayClock> relay_clock_ =
      std::make_shared<relay_ns::testing::ManualRelayClock>();
  std::shared_ptr<relay_ns::H264LiveRelay> relay_ = relay_ns::H264LiveRelay::create(executor_.executor(), relay_clock_);
};

TEST_F(CameraDoors, TheCameraListIsTheVehiclesCatalogAndIsKeptForIt) {
  connect(doors_vehicle());
  const ordered_json by_key = {{"vehicleKey", key_}};
  const ordered_json request = {{"vehicleKey", key_}, {"cameraUid", "cam-1"}};

  // Not attached: the camera operations name what is missing before anything is sent; a
  // refused photo leaves the camera context as it was.
  for (const auto& answer : both({"tessnet_camera_list", by_key, "/tessnet/cameras/list", by_key})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "select and attach the entity before operating it"}}));
  }
  locked([&](TessnetMonitorInner& inner) { inner.vehicles.at(key_).camera.operation_error = "earlier"; });
  const auto refused = both({"tessnet_camera_take_photo", {{"request", request}}, "/tessnet/cameras/photo", request});
  for (const auto& answer : refused) EXPECT_EQ(answer, (ordered_json{{"rejected", "载具实例尚未附着"}}));
  EXPECT_EQ(camera().operation, std::nullopt);
  EXPECT_EQ(camera().operation_error, "earlier");
  EXPECT_EQ(requests("CameraListRequest"), 0u);
  EXPECT_EQ(requests("CameraTakePhotoRequest"), 0u);

  ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", by_key).contains("resolved"));
  const auto answers = both({"tessnet_camera_list", by_key, "/tessnet/cameras/list", by_key});
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.contains("resolved")) << answer.dump();
    const auto& catalog = answer["resolved"];
    EXPECT_EQ(catalog["generatedAtNs"], "1700000000000000000");
    EXPECT_EQ(catalog["cameraManagerAvailable"], true);
    ASSERT_EQ(catalog["cameras"].size(), 1u);
    EXPECT_EQ(catalog["cameras"][0]["cameraUid"], "cam-1");
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(requests("CameraListRequest"), 2u);
  const auto kept = camera().catalog;
  ASSERT_TRUE(kept);
  EXPECT_EQ(vantor::record::to_value(*kept), answers[1]["resolved"]);

  const ordered_json no_view = {{"liveSessionId", "live-none"}};
  for (const auto& answer : both({"tessnet_camera_close_live_view", no_view, "/tessnet/cameras/live/close", no_view})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "unknown live-view session"}}));
  }
  const auto broken = http_call(port_, bhttp::verb::post, "/api/v1/tessnet/cameras/live/close", "1");
  EXPECT_EQ(broken.status, 422u);
  EXPECT_NE(broken.body.find("expected struct CloseLiveViewRequest"), std::string::npos) << broken.body;

  const ordered_json unknown = {{"vehicleKey", "nobody"}};
  for (const auto& answer : both({"tessnet_camera_list", unknown, "/tessnet/cameras/list", unknown})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "unknown vehicle: nobody"}}));
  }
}

TEST_F(CameraDoors, PhotosAndRecordingsRunUnderTheMediaLeaseAndShowInTheCameraContext) {
  SimVehicleOptions o = doors_vehicle();
  o.media.cameras.push_back({});
  o.media.cameras[1].camera_uid = "cam-2";
  o.media.cameras[1].photo_references = false;
  connect(std::move(o));
  attach_with_media_lease();
  const ordered_json cam1 = {{"vehicleKey", key_}, {"cameraUid", "cam-1"}};

  const auto photos = both({"tessnet_camera_take_photo", {{"request", cam1}}, "/tessnet/cameras/photo", cam1});
  for (const auto& answer : photos) {
    ASSERT_TRUE(answer.contains("resolved")) << answer.dump();
    const auto& result = answer["resolved"];
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "photo taken");
    EXPECT_EQ(result["photo"]["kind"], "photo");
    EXPECT_EQ(result["photo"]["cacheState"], "remote");
    EXPECT_EQ(result["thumbnail"]["kind"], "thumbnail");
    EXPECT_TRUE(result["video"].is_null());
    const auto assets = camera().assets;
    EXPECT_TRUE(assets.contains(result["photo"]["assetId"].get<std::string>()));
    EXPECT_TRUE(assets.contains(result["thumbnail"]["assetId"].get<std::string>()));
  }
  EXPECT_NE(photos[0]["resolved"]["photo"]["assetId"], photos[1]["resolved"]["photo"]["assetId"]);
  EXPECT_EQ(camera().operation, std::nullopt);
  EXPECT_EQ(camera().operation_error, std::nullopt);

  // A photo the vehicle keeps without references still succeeds and adds nothing.
  const ordered_json cam2 = {{"vehicleKey", key_}, {"cameraUid", "cam-2"}};
  const auto assets_before = camera().assets.size();
  for (const auto& answer : both({"tessnet_camera_take_photo", {{"request", cam2}}, "/tessnet/cameras/photo", cam2})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved",
                                     {{"success", true},
                                      {"message", "photo stored"},
                                      {"photo", nullptr},
                                      {"thumbnail", nullptr},
                                      {"video", nullptr}}}}));
  }
  EXPECT_EQ(camera().assets.size(), assets_before);

  // A recording: the start carries no assets, the stop its video.
  for (const auto& answer : both({"tessnet_camera_start_recording", {{"request", cam1}},
                                  "/tessnet/cameras/recording/start", cam1})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved",
                                     {{"success", true},
                                      {"message", ""},
                                      {"photo", nullptr},
                                      {"thumbnail", nullptr},
                                      {"video", nullptr}}}}));
  }
  EXPECT_EQ(requests("CameraStartRecordingRequest"), 2u);
  for (const auto& answer : both({"tessnet_camera_stop_recording", {{"request", cam1}},
                                  "/tessnet/cameras/recording/stop", cam1})) {
    ASSERT_TRUE(answer.contains("resolved")) << answer.dump();
    EXPECT_EQ(answer["resolved"]["video"]["kind"], "video");
    EXPECT_EQ(answer["resolved"]["video"]["mimeType"], "video/mp4");
    EXPECT_TRUE(answer["resolved"]["photo"].is_null());
    EXPECT_TRUE(camera().assets.contains(answer["resolved"]["video"]["assetId"].get<std::string>()));
  }
  EXPECT_EQ(camera().operation, std::nullopt);
  EXPECT_EQ(camera().operation_error, std::nullopt);

  // The vehicle's refusal is an error of the operation, kept as the camera's last error.
  const ordered_json missing = {{"vehicleKey", key_}, {"cameraUid", "cam-9"}};
  for (const auto& answer : both({"tessnet_camera_stop_recording", {{"request", missing}},
                                  "/tessnet/cameras/recording/stop", missing})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "media request failed: MediaCameraUnavailable"}}));
    EXPECT_EQ(camera().operation, std::nullopt);
    EXPECT_EQ(camera().operation_error, "media request failed: MediaCameraUnavailable");
  }
}

TEST_F(CameraDoors, ARecordingTheVehicleNeverAnswersTimesOutAfterEightSeconds) {
  SimVehicleOptions o = doors_vehicle();
  o.script = {{"CameraStartRecordingRequest", std::nullopt, SimBehaviour::silent, 0ms, 2}};
  connect(std::move(o));
  attach_with_media_lease();
  const ordered_json cam1 = {{"vehicleKey", key_}, {"cameraUid", "cam-1"}};
  ClockPump pump(clock_);
  for (const auto& answer : both({"tessnet_camera_start_recording", {{"request", cam1}},
                                  "/tessnet/cameras/recording/start", cam1})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "CameraStartRecordingRequest timed out after 8000 ms"}}));
    EXPECT_EQ(camera().operation, std::nullopt);
    EXPECT_EQ(camera().operation_error, "CameraStartRecordingRequest timed out after 8000 ms");
  }
}

// The route hands out the stream path relative to the gateway's origin, the desktop command
// the absolute loopback URL; the stream has one consumer at a time, names one allowed
// origin, and is gone once its view is closed.
TEST_F(CameraDoors, ALiveViewStreamsToOneConsumerThroughEitherDoorUntilItIsClosed) {
  start_camera();
  connect(doors_vehicle(camera_url()));
  ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", {{"vehicleKey", key_}}).contains("resolved"));
  const ordered_json cam1 = {{"vehicleKey", key_}, {"cameraUid", "cam-1"}};

  const auto opened = route("/tessnet/cameras/live/open", cam1);
  ASSERT_TRUE(opened.contains("resolved")) << opened.dump();
  const auto& handle = opened["resolved"];
  const std::string path = handle["streamUrl"];
  EXPECT_TRUE(std::regex_match(path, kStreamPath)) << path;
  EXPECT_EQ(handle["state"], "live");
  EXPECT_EQ(handle["vehicleKey"], key_);
  EXPECT_EQ(handle["cameraUid"], "cam-1");
  EXPECT_EQ(handle["width"], 320);
  EXPECT_EQ(handle["height"], 240);
  EXPECT_TRUE(std::regex_match(handle["codec"].get<std::string>(), std::regex("avc1\\.42[0-9A-F]{4}")));
  const std::string live_session_id = handle["liveSessionId"];

  {
    LiveClient first(port_, path, kWindowOrigin);
    ASSERT_EQ(first.status(), 200u);
    EXPECT_EQ(first.header("Content-Type"), "application/vnd.vantor.h264-stream");
    EXPECT_EQ(first.header("Cache-Control"), "no-store");
    EXPECT_EQ(first.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(first.header("Access-Control-Allow-Origin"), kWindowOrigin);
    EXPECT_EQ(first.header("Transfer-Encoding"), "chunked");
    const std::string start = first.read_at_least(4 + 13);
    ASSERT_GE(start.size(), 17u);
    EXPECT_EQ(start.substr(0, 4), "VTH1");

    const auto second = http_call(port_, bhttp::verb::get, path);
    EXPECT_EQ(second.status, 409u);
    EXPECT_EQ(second.body, "live stream already has an active consumer");
    // A page of another origin is refused before the stream is looked at.
    EXPECT_EQ(http_call(port_, bhttp::verb::get, path, {}, "http://evil.example").status, 403u);
    // The first stream goes on.
    EXPECT_GE(first.read_at_least(1000).size(), 1000u);
    // The snapshot's camera block names the session and its reader.
    const auto listed = live_sessions();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["liveSessionId"], live_session_id);
    EXPECT_EQ(listed[0]["cameraUid"], "cam-1");
    EXPECT_EQ(listed[0]["consumerActive"], true);

    EXPECT_EQ(route("/tessnet/cameras/live/close", {{"liveSessionId", live_session_id}}),
              (ordered_json{{"resolved", nullptr}}));
    EXPECT_TRUE(first.read_to_end()) << "the stream ends with its view";
  }
  EXPECT_EQ(requests("CameraStopRtspRequest"), 1u);
  EXPECT_EQ(live_sessions(), ordered_json::array());
  const auto gone = http_call(port_, bhttp::verb::get, path);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_TRUE(gone.body.empty());
  EXPECT_EQ(route("/tessnet/cameras/live/close", {{"liveSessionId", live_session_id}}),
            (ordered_json{{"rejected", "unknown live-view session"}}));

  const auto desktop = invoke("tessnet_camera_open_live_view", {{"request", cam1}});
  ASSERT_TRUE(desktop.contains("resolved")) << desktop.dump();
  const std::string url = desktop["resolved"]["streamUrl"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  ASSERT_EQ(url.rfind(origin + "/api/v1/media/live/", 0), 0u) << url;
  const std::string desktop_path = url.substr(origin.size());
  EXPECT_TRUE(std::regex_match(desktop_path, kStreamPath)) << desktop_path;
  EXPECT_NE(desktop_path, path);
  {
    LiveClient same_origin(port_, desktop_path, origin);
    ASSERT_EQ(same_origin.status(), 200u);
    EXPECT_EQ(same_origin.header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(same_origin.read_at_least(4).substr(0, 4), "VTH1");
  }
  // The consumer went away: a new one may read once the relay has let the first go.
  ASSERT_TRUE(eventually([&] { return http_call(port_, bhttp::verb::head, desktop_path).status == 200; }));
  {
    LiveClient no_origin(port_, desktop_path, "");
    ASSERT_EQ(no_origin.status(), 200u);
    EXPECT_EQ(no_origin.header("Access-Control-Allow-Origin"), kWindowOrigin);
    EXPECT_EQ(no_origin.read_at_least(4).substr(0, 4), "VTH1");
  }

  const std::string desktop_id = desktop["resolved"]["liveSessionId"];
  EXPECT_EQ(invoke("tessnet_camera_close_live_view", {{"liveSessionId", desktop_id}}),
            (ordered_json{{"resolved", nullptr}}));
  EXPECT_EQ(invoke("tessnet_camera_close_live_view", {{"liveSessionId", desktop_id}}),
            (ordered_json{{"rejected", "unknown live-view session"}}));
  EXPECT_EQ(http_call(port_, bhttp::verb::get, desktop_path).status, 404u);
  EXPECT_EQ(requests("CameraStopRtspRequest"), 2u);
  EXPECT_EQ(relay_->source_count(), 0u);
}

// A camera that sends one key frame and then nothing: the page that leaves is noticed by its
// closed socket, not by a write that never comes, so the view can be read again at once.
TEST_F(CameraDoors, AReaderThatLeavesAStalledViewFreesItForTheNext) {
  ServerProcess camera(RTSP_SCRIPT_SERVER, {"--silence"});
  connect(doors_vehicle(camera.url("/cam")));
  ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", {{"vehicleKey", key_}}).contains("resolved"));
  const auto opened = route("/tessnet/cameras/live/open", {{"vehicleKey", key_}, {"cameraUid", "cam-1"}});
  ASSERT_TRUE(opened.contains("resolved")) << opened.dump();
  const std::string path = opened["resolved"]["streamUrl"];
  {
    LiveClient reader(port_, path, kWindowOrigin);
    ASSERT_EQ(reader.status(), 200u);
    EXPECT_EQ(reader.read_at_least(4).substr(0, 4), "VTH1");
    EXPECT_EQ(http_call(port_, bhttp::verb::get, path).status, 409u);
  }
  // No frame comes again (its reconnection waits on the test's clock), so only the closed
  // socket can tell the gateway that the reader has gone.
  ASSERT_TRUE(eventually([&] { return http_call(port_, bhttp::verb::head, path).status == 200; }));
}

// What the proof runs by hand: the first four bytes a plain client reads.
TEST_F(CameraDoors, CurlReadsTheStreamMagic) {
  start_camera();
  connect(doors_vehicle(camera_url()));
  ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", {{"vehicleKey", key_}}).contains("resolved"));
  const auto opened = route("/tessnet/cameras/live/open", {{"vehicleKey", key_}, {"cameraUid", "cam-1"}});
  ASSERT_TRUE(opened.contains("resolved")) << opened.dump();
  // Bounded: curl ends on its next write after `head` has gone, and a camera that stalls
  // would leave it waiting for that write.
  const std::string command = "/usr/bin/curl -s --max-time 30 http://127.0.0.1:" + std::to_string(port_) +
                              opened["resolved"]["streamUrl"].get<std::string>() + " | head -c 4";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char magic[8] = {};
  const std::size_t n = std::fread(magic, 1, sizeof magic, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(magic, n), "VTH1");
}

}  // namespace
}  // namespace vantor::desktop
