#include "vantor_gateway/http/events/events.hpp"

#include <poll.h>

#include "async/manual_steady_clock.hpp"
#include "vantor_gateway/http/events/event_texts.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

namespace websocket = boost::beast::websocket;
namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using bhttp::verb;
using namespace std::chrono_literals;

TessnetVisualSampleEvent visual(const std::string& kind, const std::string& stream, const std::string& topic,
                                std::uint64_t session = 1) {
  TessnetVisualSampleEvent e;
  e.connection_id = "c1";
  e.vehicle_key = "v1";
  e.session_id = session;
  e.sample.stream_uid = stream;
  e.sample.visual_kind = kind;
  e.sample.topic_name = topic;
  return e;
}

TEST(EventTexts, OneTextPerEventAndTheSameBytesAfterItLeavesTheRing) {
  http::events::EventTexts texts;
  auto first = std::make_shared<const TessnetVisualSampleEvent>(visual("image", "i", "first"));
  const auto text = texts.text(first);
  EXPECT_EQ(*text, http::events::host_event_text(*first));
  EXPECT_EQ(texts.text(first).get(), text.get());
  EXPECT_EQ(texts.serialised(), 1u);
  // An equal event is another event: it gets its own text.
  auto equal = std::make_shared<const TessnetVisualSampleEvent>(*first);
  EXPECT_NE(texts.text(equal).get(), text.get());
  for (std::size_t i = 0; i < http::events::EventTexts::kRingSize; ++i) {
    texts.text(std::make_shared<const TessnetVisualSampleEvent>(visual("image", "i", std::to_string(i))));
  }
  const auto again = texts.text(first);
  EXPECT_EQ(*again, *text);
  EXPECT_EQ(texts.serialised(), 3u + http::events::EventTexts::kRingSize);
  // The kinds keep apart rings and their own wrapping.
  auto shell = std::make_shared<const TessnetShellOutputEvent>();
  EXPECT_EQ(*texts.text(shell), http::events::host_event_text(*shell));
}

class EventSocket : public testing::GatewayFixture {
 protected:
  GatewayOptions options() override {
    GatewayOptions o;
    o.event_clock = clock_;
    return o;
  }

  std::unique_ptr<websocket::stream<boost::asio::ip::tcp::socket>> open(std::uint16_t port, std::size_t clients = 1) {
    auto ws = std::make_unique<websocket::stream<boost::asio::ip::tcp::socket>>(io_);
    ws->next_layer().connect({boost::asio::ip::address_v4::loopback(), port});
    ws->handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
    // Ready once the last of the three subscriptions exists.
    TessnetShellOutputEvent ready;
    ready.connection_id = "ready";
    while (gateway_->shell_sender().send(ready) < clients) std::this_thread::yield();
    EXPECT_NE(read(*ws).find(R"({"kind":"shell","payload":{"connectionId":"ready")"), std::string::npos);
    return ws;
  }

  static std::string read(websocket::stream<boost::asio::ip::tcp::socket>& ws) {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  }

  void send(const TessnetVisualSampleEvent& e) { gateway_->visual_sender().send(e); }

  std::shared_ptr<vantor::async::ManualSteadyClock> clock_ = std::make_shared<vantor::async::ManualSteadyClock>();
  boost::asio::io_context io_;
};

TEST_F(EventSocket, FramesCoalescedPointCloudsAndPings) {
  const auto port = start();
  auto ws = open(port);

  TessnetTelemetrySnapshotEvent telemetry;
  telemetry.connection_id = "c1";
  telemetry.vehicle_key = "v1";
  telemetry.session_id = 7;
  gateway_->telemetry_sender().send(telemetry);
  EXPECT_EQ(read(*ws), R"({"kind":"telemetry","payload":{"connectionId":"c1","vehicleKey":"v1","sessionId":7}})");

  // Settle the flush timer: whichever tick takes it, the first cloud comes out alone.
  send(visual("point_cloud", "s0", "p0"));
  clock_->advance(http::events::kFlushPeriod);
  EXPECT_NE(read(*ws).find(R"("topicName":"p0")"), std::string::npos);
  send(visual("image", "i", "d0"));
  EXPECT_NE(read(*ws).find(R"("topicName":"d0")"), std::string::npos);

  send(visual("point_cloud", "s1", "a"));
  send(visual("point_cloud", "s1", "b"));
  send(visual("point_cloud", "s2", "c"));
  send(visual("image", "i", "d"));
  const auto image = read(*ws);
  EXPECT_EQ(image.rfind(R"({"kind":"visual","payload":{"connectionId":"c1")", 0), 0u);
  EXPECT_NE(image.find(R"("topicName":"d")"), std::string::npos);
  clock_->advance(http::events::kFlushPeriod);
  EXPECT_NE(read(*ws).find(R"("topicName":"b")"), std::string::npos);
  EXPECT_NE(read(*ws).find(R"("topicName":"c")"), std::string::npos);

  std::string pong;
  ws->control_callback([&](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pong = std::string(payload);
  });
  ws->text(true);
  ws->write(boost::asio::buffer(std::string("ignored")));
  ws->ping("hello");
  // The pong comes back beside the event frames, in no fixed place among them.
  for (int i = 0; i < 100 && pong.empty(); ++i) {
    send(visual("image", "i", "e"));
    EXPECT_NE(read(*ws).find(R"("topicName":"e")"), std::string::npos);
  }
  EXPECT_EQ(pong, "hello");
}

// A flush timer held up past its ticks skips them and keeps its beat: after a stall from
// 100 ms to 250 ms the next flush is at 300 ms, not 100 ms after the stall.
TEST_F(EventSocket, AStalledFlushTimerKeepsItsBeat) {
  const auto port = start();
  auto ws = open(port);
  const auto parked = [&] {
    for (int i = 0; i < 10000 && clock_->pending_alarms() != 1; ++i) std::this_thread::sleep_for(1ms);
    return clock_->pending_alarms() == 1;
  };
  ASSERT_TRUE(parked());  // the first tick has gone; the next is due at 100 ms
  clock_->advance(250ms);
  ASSERT_TRUE(parked());
  send(visual("point_cloud", "s1", "held"));
  send(visual("image", "i", "after"));
  EXPECT_NE(read(*ws).find(R"("topicName":"after")"), std::string::npos);
  clock_->advance(50ms);
  pollfd readable{ws->next_layer().native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "no flush at 300 ms";
  EXPECT_NE(read(*ws).find(R"("topicName":"held")"), std::string::npos);
}

TEST_F(EventSocket, EveryClientGetsTheSameBytesFromOneSerialisation) {
  const auto port = start();
  auto a = open(port);
  auto b = open(port, 2);
  // Past a last shell event on both, no readiness event is left to serialise.
  TessnetShellOutputEvent sync;
  sync.connection_id = "sync";
  gateway_->shell_sender().send(sync);
  for (auto* ws : {a.get(), b.get()}) {
    while (read(*ws).find(R"("connectionId":"sync")") == std::string::npos) {
    }
  }
  const auto before = gateway_->event_texts().serialised();
  TessnetTelemetrySnapshotEvent telemetry;
  telemetry.connection_id = "c1";
  gateway_->telemetry_sender().send(telemetry);
  send(visual("image", "i", "d"));
  // The channels keep no order between them, and the first client also saw the second one's
  // readiness event.
  std::vector<std::string> expected = {http::events::host_event_text(telemetry),
                                       http::events::host_event_text(visual("image", "i", "d"))};
  std::sort(expected.begin(), expected.end());
  for (auto* ws : {a.get(), b.get()}) {
    std::vector<std::string> got;
    while (got.size() < 2) {
      auto frame = read(*ws);
      if (frame.find(R"("connectionId":"ready")") == std::string::npos) got.push_back(std::move(frame));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(gateway_->event_texts().serialised() - before, 2u);
}

TEST_F(EventSocket, ALoopbackSocketOutlivesARestartAndTheFinalStopClosesIt) {
  const auto port = start();
  auto ws = open(port);
  ASSERT_TRUE(run(gateway_->start_http(config(0))).ok());
  send(visual("image", "i", "after-restart"));
  EXPECT_NE(read(*ws).find("after-restart"), std::string::npos);
  run(gateway_->stop_http());
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws->read(buffer, ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(gateway_->upgraded_sockets().size(), 0u);
}

TEST_F(EventSocket, OpeningRefusals) {
  const auto port = start();
  const std::vector<std::pair<std::string, std::string>> good = {
      {"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(request(port, verb::head, "/api/v1/events", good).status, 405u);
  struct Case {
    std::size_t drop;
    std::string text;
  };
  const std::vector<Case> cases = {{0, "Connection header did not include 'upgrade'"},
                                   {1, "`Upgrade` header did not include 'websocket'"},
                                   {2, "`Sec-WebSocket-Version` header did not include '13'"},
                                   {3, "`Sec-WebSocket-Key` header missing"}};
  for (const auto& c : cases) {
    auto headers = good;
    headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(c.drop));
    const auto reply = request(port, verb::get, "/api/v1/events", headers);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, c.text);
  }
}

TEST(UpgradedSocketRegistry, LanSocketsCloseOnATokenChangeLoopbackOnesOnTheFinalStop) {
  UpgradedSockets sockets;
  std::vector<std::string> closed;
  const auto first = sockets.next_generation();
  sockets.make_current(first);
  ASSERT_TRUE(sockets.add(true, first, [&] { closed.push_back("loopback"); }));
  ASSERT_TRUE(sockets.add(false, first, [&] { closed.push_back("lan"); }));
  // The next server's generation: the LAN socket of the old token closes at once.
  const auto second = sockets.next_generation();
  ASSERT_TRUE(sockets.add(false, second, [&] { closed.push_back("not yet current"); }) == std::nullopt);
  sockets.make_current(second);
  EXPECT_EQ(closed, std::vector<std::string>{"lan"});
  ASSERT_TRUE(sockets.add(false, second, [&] { closed.push_back("lan-2"); }));
  sockets.close_all();
  EXPECT_EQ(closed, (std::vector<std::string>{"lan", "loopback", "lan-2"}));
  EXPECT_EQ(sockets.size(), 0u);
}

// A LAN socket let in by the old server just before the token changed, registering only
// after the change, is refused; so is any LAN socket once no server is current (a stop, a
// failed start, a server that ended on its own), while loopback ones always register.
TEST(UpgradedSocketRegistry, ALateLanSocketOfAPastTokenIsRefusedAndAnEndedGenerationClosesLanOnes) {
  UpgradedSockets sockets;
  std::vector<std::string> closed;
  const auto old = sockets.next_generation();
  sockets.make_current(old);
  ASSERT_TRUE(sockets.add(false, old, [&] { closed.push_back("lan-old"); }));
  sockets.make_current(sockets.next_generation());
  EXPECT_EQ(sockets.add(false, old, [&] { closed.push_back("late"); }), std::nullopt);
  const auto current = sockets.next_generation();
  sockets.make_current(current);
  ASSERT_TRUE(sockets.add(false, current, [&] { closed.push_back("lan-current"); }));
  ASSERT_TRUE(sockets.add(true, old, [&] { closed.push_back("loopback"); }));
  sockets.end_generation();
  EXPECT_EQ(closed, (std::vector<std::string>{"lan-old", "lan-current"}));
  EXPECT_EQ(sockets.add(false, current, [&] {}), std::nullopt);
  EXPECT_EQ(sockets.size(), 1u);
}

}  // namespace
}  // namespace vantor_gateway
