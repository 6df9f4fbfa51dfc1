// A hostile vehicle floods its flight-control state at full speed while two clients of each
// event stream (the event socket, the telemetry event stream) read it over 127.0.0.1: one
// slowly, one as fast as it can. Once the flood is over, each must be handed the newest
// state after no more than what the kernel's buffers held for it: nothing older waited for
// it in the gateway. What the slow one lost is counted and logged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/http/events/client_events.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway::testing::slow_readers {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimStream;
using tessnet_monitor::testing::SimStreamKind;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::diagnostics::testing::LogCapture;

const std::string kSecret = "slow-reader-secret";
constexpr std::size_t kSendBufferBytes = 8 * 1024;  // the gateway's, for these event streams
constexpr int kReceiveBufferBytes = 4 * 1024;      // each reader's
constexpr auto kFlood = 1000ms;

// One event's JSON at a time, from a raw socket whose receive buffer was made small before it
// connected; `bytes` is what was read of the stream so far. A read that waits 10 s throws.
class Reader {
 public:
  explicit Reader(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    socklen_t size = sizeof receive_buffer;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, &size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  virtual ~Reader() { ::close(fd_); }
  virtual std::string next() = 0;

  std::atomic<std::size_t> bytes{0};
  int receive_buffer = 0;  // what the kernel made of the asked size

 protected:
  void send_text(const std::string& text) {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("send");
    }
  }
  // Until `text_` holds at least `n` bytes.
  void fill(std::size_t n) {
    while (text_.size() < n) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 10000) != 1) throw std::runtime_error("nothing for 10 s");
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) throw std::runtime_error("closed");
      bytes += static_cast<std::size_t>(got);
      text_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::size_t fill_until(std::string_view end) {
    for (;;) {
      if (const auto at = text_.find(end); at != std::string::npos) return at;
      fill(text_.size() + 1);
    }
  }
  void skip_head() {
    text_.erase(0, fill_until("\r\n\r\n") + 4);
  }

  int fd_ = -1;
  std::string text_;
};

class SocketReader : public Reader {
 public:
  explicit SocketReader(std::uint16_t port) : Reader(port) {
    send_text("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    skip_head();
  }
  // The server's frames are unmasked and unfragmented; only text frames carry events.
  std::string next() override {
    for (;;) {
      fill(2);
      const int opcode = static_cast<unsigned char>(text_[0]) & 0x0f;
      std::size_t length = static_cast<unsigned char>(text_[1]) & 0x7f;
      std::size_t at = 2;
      if (length >= 126) {
        const std::size_t width = length == 126 ? 2 : 8;
        fill(2 + width);
        length = 0;
        for (std::size_t i = 0; i < width; ++i) length = length << 8 | static_cast<unsigned char>(text_[2 + i]);
        at += width;
      }
      fill(at + length);
      std::string payload = text_.substr(at, length);
      text_.erase(0, at + length);
      if (opcode != 1) continue;
      const auto frame = ordered_json::parse(payload);
      return frame.at("kind") == "telemetry" ? frame.at("payload").dump() : std::string("{}");
    }
  }
};

class TelemetryStreamReader : public Reader {
 public:
  explicit TelemetryStreamReader(std::uint16_t port) : Reader(port) {
    send_text("GET /api/v1/tessnet/telemetry HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    skip_head();
  }
  // Each message is "data: " + one line + "\n\n"; the chunks' own lines around it are skipped.
  std::string next() override {
    for (;;) {
      const auto start = fill_until("data: ");
      text_.erase(0, start + 6);
      const auto end = fill_until("\n\n");
      std::string line = text_.substr(0, end);
      text_.erase(0, end + 2);
      return line;
    }
  }
};

struct Case {
  std::string name;  // as the loss lines name the stream
  std::function<std::unique_ptr<Reader>(std::uint16_t)> open;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SlowEventReader : public GatewayFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    LogCapture::instance();
    // The monitor's start scans for vehicles: on 127.0.0.1 only, and with no cache of them.
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    GatewayFixture::SetUp();
    port_ = start();
  }
  void TearDown() override {
    if (gateway_) run(gateway_->stop_monitor());
    GatewayFixture::TearDown();
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
  }
  GatewayOptions options() override {
    GatewayOptions o;
    o.transport.event_send_buffer_bytes = kSendBufferBytes;
    return o;
  }
  Reply post(const std::string& path, const std::string& body) {
    return request(port_, bhttp::verb::post, "/api/v1" + path, {}, body);
  }
  template <class F>
  auto locked(F&& f) {
    return tessnet_monitor::model::with_monitor_state(*gateway_->monitor(), std::forward<F>(f));
  }
  vantor::platform::testing::TempDir dir_;
  std::uint16_t port_ = 0;
};

// The newest flight-control state the reader saw of `key`, and the bytes read until then.
struct Seen {
  std::uint64_t stamp = 0;
  std::size_t bytes_at = 0;
  std::size_t events = 0;
};

TEST_P(SlowEventReader, GetsTheNewestStateAfterAFloodAndWhatItLostIsCounted) {
  auto& logs = LogCapture::instance();
  auto started = post("/tessnet/start", ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 9696},
                                                     {"udpBindPort", 0}, {"udpTargetPort", 9}, {"tcpListenPort", 0},
                                                     {"groundStationAgentId", 3}, {"agentId", 1}, {"nodeName", "gw"},
                                                     {"sharedSecret", kSecret}}
                                            .dump());
  ASSERT_EQ(started.status, 200u) << started.body;
  SimVehicleOptions o;
  o.endpoint_uid = "VFLD000000000001";
  o.shared_secret = kSecret;
  // Then quiet: nothing newer comes after the flood.
  SimStream state{"uav-1.flight_control_state", SimStreamKind::flight_control, 0.01};
  state.flood_for = kFlood;
  o.streams = {state};
  auto vehicle = SimVehicle::start(std::move(o));
  ASSERT_TRUE(vehicle) << vehicle.error();
  auto r = post("/tessnet/connect/endpoint",
                ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", (*vehicle)->port()}}.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string key = "VFLD000000000001@127.0.0.1:" + std::to_string((*vehicle)->port()) + "::uav-1";
  const auto stored_stamp = [&] {
    return locked([&](TessnetMonitorInner& inner) -> std::uint64_t {
      const auto v = inner.vehicles.find(key);
      if (v == inner.vehicles.end() || !v->second.flight_control_state) return 0;
      return v->second.flight_control_state->source_stamp_ns;
    });
  };

  for (auto until = std::chrono::steady_clock::now() + 10s;
       !locked([&](TessnetMonitorInner& inner) { return inner.vehicles.contains(key); }) &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }

  auto slow = GetParam().open(port_);
  auto fast = GetParam().open(port_);
  for (auto until = std::chrono::steady_clock::now() + 10s;
       gateway_->telemetry_sender().receiver_count() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(gateway_->telemetry_sender().receiver_count(), 2u);

  // Each reader reads at its pace until the flood is over, then on until it meets the newest
  // state, noting how many bytes it had read by then.
  std::atomic<std::uint64_t> newest{0};
  std::atomic<bool> give_up{false};
  auto read = [&](Reader& reader, std::chrono::milliseconds pause) {
    Seen seen;
    try {
      while (!give_up) {
        const auto event = ordered_json::parse(reader.next());
        ++seen.events;
        if (event.value("vehicleKey", "") == key && event.contains("flightControlState")) {
          // Written as text: a 64-bit count does not fit a JSON number.
          seen.stamp = std::stoull(event["flightControlState"]["sourceStampNs"].get<std::string>());
          seen.bytes_at = reader.bytes;
        }
        const std::uint64_t last = newest.load();
        if (last != 0 && seen.stamp == last) break;
        if (last == 0) std::this_thread::sleep_for(pause);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << GetParam().name << ": " << e.what() << " after " << seen.events << " events, the last state "
                    << seen.stamp << " of " << newest.load();
    }
    return seen;
  };
  Seen slow_seen, fast_seen;
  std::size_t slow_bytes_at_end = 0, fast_bytes_at_end = 0;
  std::uint64_t produced = 0;
  {
    std::jthread slow_reader([&] { slow_seen = read(*slow, 20ms); });
    std::jthread fast_reader([&] { fast_seen = read(*fast, 0ms); });
    // A failed step lets the readers go.
    bool over = false;
    struct GiveUp {
      std::atomic<bool>& flag;
      const bool& over;
      ~GiveUp() { flag = !over; }
    } on_failure{give_up, over};
    const auto attached = run(tessnet_monitor::actions::attach(gateway_->monitor(), key, true));
    ASSERT_FALSE(std::holds_alternative<tessnet_monitor::model::ReplyError>(attached))
        << std::get<tessnet_monitor::model::ReplyError>(attached).text;
    const auto flood_end = std::chrono::steady_clock::now() + kFlood;
    std::this_thread::sleep_until(flood_end);
    // Over once the vehicle sends nothing more and the monitor has taken in what it kept.
    bool settled = false;
    for (std::uint64_t samples = 0, stamp = 0; !settled;) {
      ASSERT_LT(std::chrono::steady_clock::now(), flood_end + 20s) << "the flood goes on";
      std::this_thread::sleep_for(100ms);
      const std::uint64_t now_samples = (*vehicle)->counters().samples;
      const std::uint64_t now_stamp = stored_stamp();
      settled = now_samples == samples && now_stamp == stamp && stamp != 0;
      samples = now_samples;
      stamp = now_stamp;
    }
    // What the readers had read when the flood was over: what follows is what waited for them.
    slow_bytes_at_end = slow->bytes;
    fast_bytes_at_end = fast->bytes;
    produced = (*vehicle)->counters().samples;
    newest = stored_stamp();
    over = true;
    // A reader that met the newest state already learns it's over from one more event.
    TessnetTelemetrySnapshotEvent marker;
    marker.vehicle_key = "marker";
    gateway_->telemetry_sender().send(marker);
  }
  ASSERT_NE(newest.load(), 0u);
  ASSERT_EQ(slow_seen.stamp, newest.load()) << GetParam().name;
  ASSERT_EQ(fast_seen.stamp, newest.load()) << GetParam().name;

  // Only the kernel's buffers (ours and the reader's) and the frame being written lay
  // between the flood's end and the newest state.
  const std::size_t kernel = kSendBufferBytes + static_cast<std::size_t>(slow->receive_buffer) + 8 * 1024;
  const auto waited = [](const Seen& seen, std::size_t at_end) { return seen.bytes_at > at_end ? seen.bytes_at - at_end : 0; };
  EXPECT_LE(waited(slow_seen, slow_bytes_at_end), kernel)
      << GetParam().name << ": " << slow_seen.events << " events read of " << produced << " sent";
  EXPECT_LE(waited(fast_seen, fast_bytes_at_end), kernel) << GetParam().name;
  // The fast one was held back by no one: it read far more than the slow one.
  EXPECT_GT(fast_seen.events, slow_seen.events) << GetParam().name;

  // The slow reader's losses: counted on the gateway and summarised in the log.
  slow.reset();
  fast.reset();
  EXPECT_GT(gateway_->event_losses()->coalesced(), 0u);
  EXPECT_TRUE(logs.wait_tracing_event("gateway.events.client_losses", {{"stream", GetParam().name}}))
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SlowEventReader,
    ::testing::Values(
        Case{"event socket", [](std::uint16_t port) { return std::make_unique<SocketReader>(port); }},
        Case{"telemetry stream", [](std::uint16_t port) { return std::make_unique<TelemetryStreamReader>(port); }}),
    [](const auto& p) { return p.param.name == "event socket" ? "EventSocket" : "TelemetryStream"; });

}  // namespace
}  // namespace vantor_gateway::testing::slow_readers
