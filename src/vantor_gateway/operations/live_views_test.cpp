// Live views through the gateway after the monitor was started and stopped by its routes:
// the real server on 127.0.0.1, the gateway's monitor in session with the simulated
// vehicle, whose camera reports GStreamer's RTSP server on 127.0.0.1, pulled by the real
// relay on a manual relay clock.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/actions/media/live.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"

namespace vantor_gateway {
namespace {

using namespace std::chrono_literals;
namespace relay_ns = tessnet_monitor::runtime::media_supervisor;
using boost::beast::http::verb;
using tessnet_monitor::actions::media::kLiveViewCapability;
using tessnet_monitor::actions::media::testing::kSimMediaVehicle;
using tessnet_monitor::actions::media::testing::SimMediaSession;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::runtime::rtsp::testing::ServerProcess;
using vantor::platform::testing::wait_until;

// A GET of a live stream that reads the head and the first bytes, then goes away.
bool consume_briefly(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool got_magic = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    while (!got_magic) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      got_magic = received.find("VTH1") != std::string::npos;
    }
  }
  ::close(fd);
  return got_magic;
}

class GatewayLiveViews : public testing::GatewayFixture {
 protected:
  GatewayOptions options() override {
    GatewayOptions o;
    o.monitor.live_relay = relay_;
    o.discovery_scan.reply_window = 300ms;
    return o;
  }
  void SetUp() override {
    // The start's LAN scan stays on this host.
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    GatewayFixture::SetUp();
    port_ = start();
  }
  void TearDown() override {
    run(gateway_->stop_monitor());
    session_.reset();
    GatewayFixture::TearDown();
    relay_clock_->abandon_sleepers();
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
  }

  testing::Reply post(const std::string& path, const std::string& body) {
    return request(port_, verb::post, "/api/v1" + path, {}, body);
  }

  std::size_t live_records() {
    return session_->locked([](TessnetMonitorInner& inner) { return inner.live_view_sessions.size(); });
  }

  std::shared_ptr<relay_ns::testing::ManualRelayClock> relay_clock_ =
      std::make_shared<relay_ns::testing::ManualRelayClock>();
  std::shared_ptr<relay_ns::H264LiveRelay> relay_ = relay_ns::H264LiveRelay::create(executor_.executor(), relay_clock_);
  vantor::platform::testing::TempDir dir_;
  std::unique_ptr<SimMediaSession> session_;
  std::uint16_t port_ = 0;
};

// A monitor start and stop close every relay source; the relay must still give each later
// view's abandoned consumer its grace time and then release the view, so that a closed tab
// does not leave the vehicle's RTSP source running.
TEST_F(GatewayLiveViews, AnAbandonedStreamIsReleasedAfterMonitorStartsAndStops) {
  ASSERT_TRUE(std::filesystem::exists(RTSP_GST_SERVER)) << "GStreamer RTSP server not built";
  const std::string config = R"({"remoteIp":"127.0.0.1","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,)"
                             R"("tcpListenPort":0,"groundStationAgentId":3,"agentId":1,"nodeName":"gw",)"
                             R"("sharedSecret":"live-views-secret"})";
  ASSERT_EQ(post("/tessnet/start", config).status, 200u);
  ASSERT_EQ(post("/tessnet/stop", "{}").status, 200u);
  ASSERT_EQ(post("/tessnet/start", config).status, 200u);

  ServerProcess camera(RTSP_GST_SERVER, {"--auth", "digest", "--user", "op", "--password", "p@ss"});
  session_ = std::make_unique<SimMediaSession>(gateway_->monitor());
  auto vehicle = SimMediaSession::options();
  vehicle.media.cameras[0].rtsp_url = "rtsp://op:p%40ss@127.0.0.1:" + std::to_string(camera.port()) + "/cam";
  ASSERT_EQ(session_->connect(std::move(vehicle)), "");
  session_->locked([](TessnetMonitorInner& inner) {
    inner.vehicles.at(kSimMediaVehicle).capabilities = {kLiveViewCapability};
  });

  auto opened = run(gateway_->camera_open_live_view_for_gateway({kSimMediaVehicle, "cam-1"}));
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string path = opened.value().stream_url;
  ASSERT_EQ(path.rfind("/api/v1/media/live/", 0), 0u) << path;
  ASSERT_TRUE(consume_briefly(port_, path));

  ASSERT_TRUE(wait_until([&] { return relay_->grace_task_count() == 1 && relay_clock_->sleepers() == 1; }))
      << "the ended consumer started no grace time";
  relay_clock_->advance(4999ms);
  EXPECT_EQ(live_records(), 1u);
  relay_clock_->advance(1ms);
  EXPECT_EQ(camera.read_line_within(10s), "teardown /cam");
  ASSERT_TRUE(wait_until([&] { return live_records() == 0 && session_->seen("CameraStopRtspRequest").size() == 1; }));
  EXPECT_EQ(relay_->source_count(), 0u);
}

// The end of the program ends the relay for good; monitor stops before it do not.
TEST_F(GatewayLiveViews, OnlyTheProgramsEndShutsTheRelayDown) {
  run(gateway_->stop_monitor());
  auto registered = relay_->register_source("live-1", "token-1", {});
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<relay_ns::RelaySource>>(registered));
  run(gateway_->stop_monitor());
  EXPECT_EQ(relay_->source_count(), 0u);
  run(gateway_->shut_down_live_relay());
  auto refused = relay_->register_source("live-2", "token-2", {});
  ASSERT_TRUE(std::holds_alternative<relay_ns::RelayError>(refused));
  EXPECT_EQ(std::get<relay_ns::RelayError>(refused).text, "live video relay has shut down");
}

}  // namespace
}  // namespace vantor_gateway
