/*
 * Starts, stops, reconfigures and restarts a gateway and checks what its status record, its HTTP
 * routes and the port itself show afterwards. GatewayFixture supplies the gateway, its web root
 * and the helpers; run hands back an awaitable's result, so the steps of a test follow one
 * another. A restart asked for through the config route or schedule_http_restart finishes later,
 * so those tests poll with eventually. SamePortRestart instead spawns the restart on the executor
 * and competes for the port from the test's thread while it runs.
 */
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/write.hpp>

#include "diagnostics/testing/log_capture.hpp"
#include "record/record.hpp"
#include "testsupport/test_port.hpp"
#include "vantor_gateway/http/server.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

using testing::GatewayFixture;
namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using bhttp::verb;

class Lifecycle : public GatewayFixture {};

// Polls a condition the server reaches on its own (a scheduled restart), at most 5 s.
template <class F>
bool eventually(F f) {
  // 500 looks with a 10 ms sleep after each failed one make the 5 s; the time f itself takes comes
  // on top.
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(Lifecycle, StatusBeforeAnyStartIsTheDefaultRecord) {
  // The whole text is compared, which pins the order of the fields, the empty list and the nulls
  // along with the values.
  EXPECT_EQ(vantor::record::to_text(run(gateway_->status())),
            R"({"running":false,"allowLan":false,"bindAddress":"127.0.0.1","port":5175,)"
            R"("localUrl":"http://127.0.0.1:5175","lanUrls":[],"webSource":{"kind":"static","buildMeta":null},)"
            R"("lastError":null})");
  // The source is a static root even before a configuration was given, holding a placeholder
  // folder; std::get throws if the variant holds anything else.
  const auto source = run(gateway_->web_source());
  EXPECT_EQ(std::get<StaticWebRoot>(source).folder, kUnconfiguredWebRoot);
}

TEST_F(Lifecycle, PortZeroShowsTheChosenPortAndStopEndsServing) {
  const auto port = start();
  ASSERT_NE(port, 0);
  const auto status = run(gateway_->status());
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.bind_address, "127.0.0.1");
  EXPECT_EQ(status.port, port);
  EXPECT_EQ(status.local_url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(status.lan_urls.empty());
  EXPECT_EQ(request(port, verb::get, "/").status, 200u);
  run(gateway_->stop_http());
  EXPECT_FALSE(run(gateway_->status()).running);
  // Stopping changes only the running flag here: the status keeps the last port instead of going
  // back to the default 5175.
  EXPECT_EQ(run(gateway_->status()).port, port);
  // Asks the port itself, since a status of "not running" does not prove that the listener is
  // closed.
  EXPECT_FALSE(listening(port));
}

TEST_F(Lifecycle, TakenPortFailsWithTheBindTextAndLeavesNothingRunning) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and the acceptor listens on it until the test ends,
  // so the start below must fail to bind.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = holder.local_endpoint().port();
  // A server is already running when the bind fails, so the checks below show that a failed bind
  // ends the earlier server too, unlike a refused configuration.
  start();
  auto started = run(gateway_->start_http(config(port)));
  ASSERT_FALSE(started.ok());
  const std::string prefix = "gateway bind failed on 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_EQ(started.error().rfind(prefix, 0), 0u) << started.error();
  // The system's reason follows the prefix; only its presence is checked, because its wording
  // depends on the platform.
  EXPECT_GT(started.error().size(), prefix.size());
  const auto status = run(gateway_->status());
  EXPECT_FALSE(status.running);
  // The status names the port that was asked for, not the one the earlier server had.
  EXPECT_EQ(status.port, port);
  EXPECT_EQ(status.last_error, started.error());
  // A later successful start clears it.
  start();
  EXPECT_EQ(run(gateway_->status()).last_error, std::nullopt);
}

TEST_F(Lifecycle, ARefusedConfigurationLeavesTheServerRunning) {
  const auto port = start();
  GatewayConfig bad = config(0);
  // Port 0 leaves the missing folder as the only reason to refuse. The folder has to be checked
  // before the old server is stopped, or the last two checks would fail.
  bad.web_source = StaticWebRoot{root_ / "missing"};
  auto started = run(gateway_->start_http(bad));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "gateway web root does not exist: " + (root_ / "missing").string());
  EXPECT_TRUE(run(gateway_->status()).running);
  EXPECT_EQ(request(port, verb::get, "/").status, 200u);
}

TEST_F(Lifecycle, LanStartsMakeANewTokenEachTimeAndTheStatusRouteHidesIt) {
  start(true);
  const auto first = run(gateway_->status());
  EXPECT_EQ(first.bind_address, "0.0.0.0");
  // The expected addresses come from this machine's own interfaces. Without a usable one both
  // lists are empty and the loop below checks nothing.
  const auto urls = gateway_lan_urls(true, first.port, local_interface_addresses());
  ASSERT_EQ(first.lan_urls.size(), urls.size());
  std::string token;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string prefix = urls[i] + "/#gatewayToken=";
    // Searching with rfind from position 0 matches only at the start. It is an ASSERT because the
    // substr below needs the whole prefix to be there.
    ASSERT_EQ(first.lan_urls[i].rfind(prefix, 0), 0u);
    const std::string t = first.lan_urls[i].substr(prefix.size());
    EXPECT_EQ(t.size(), 32u);
    // All addresses of one start carry the same token, so each is compared with the one before it.
    if (i > 0) {
      EXPECT_EQ(t, token);
    }
    token = t;
  }
  const auto over_http = request(first.port, verb::get, "/api/v1/gateway/status");
  EXPECT_EQ(over_http.status, 200u);
  // The name is searched for in the whole body, so the token may not appear under any field, while
  // the in-process status above does carry it.
  EXPECT_EQ(over_http.body.find("gatewayToken"), std::string::npos);

  auto again = run(gateway_->start_http(config(0, true)));
  ASSERT_TRUE(again.ok());
  // Without a LAN address there is no URL to compare, and front() on an empty vector is undefined.
  if (!urls.empty()) {
    EXPECT_NE(again.value().lan_urls.front(), first.lan_urls.front());
  }
}

TEST(LanUrls, OnlyUsableIpv4AddressesSortedAsTextOnce) {
  using boost::asio::ip::make_address;
  const std::vector<boost::asio::ip::address> addresses = {
      make_address("192.168.1.9"), make_address("192.168.1.10"), make_address("127.0.0.1"),
      make_address("0.0.0.0"),     make_address("::1"),          make_address("192.168.1.9"),
      make_address("169.254.3.4")};
  EXPECT_EQ(gateway_lan_urls(true, 5175, addresses),
            (std::vector<std::string>{"http://169.254.3.4:5175", "http://192.168.1.10:5175",
                                      "http://192.168.1.9:5175"}));
  EXPECT_TRUE(gateway_lan_urls(false, 5175, addresses).empty());
}

TEST_F(Lifecycle, ConfigRouteRefusesUnreadableBodiesInPlainText) {
  const auto port = start();
  struct Case {
    std::string content_type;
    std::string body;
    unsigned status;
    // Only the start is compared, so that details after it, such as a parser's own words, may
    // vary.
    std::string text_start;
  };
  // Each case has one thing wrong. The text/plain body is valid JSON, so only its type can be
  // refused; 70000 does not fit a 16-bit port, whose largest value is 65535. The last body is one
  // byte more than 2 MiB (2 * 1024 * 1024 = 2097152), and as it is all spaces, a 413 instead of a
  // 400 shows that the size counts before the parsing.
  const std::vector<Case> cases = {
      {"text/plain", R"({"allowLan":false,"port":1})", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", R"({"allowLan":"yes","port":5175})", 422,
       "Failed to deserialize the JSON body into the target type: allowLan: "},
      {"application/json", R"({"port":5175})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `allowLan`"},
      {"application/json", R"({"allowLan":true,"port":70000})", 422,
       "Failed to deserialize the JSON body into the target type: port: "},
      {"application/json", "{", 400, "Failed to parse the request body as JSON"},
      {"application/json", "", 400, "Failed to parse the request body as JSON"},
      {"application/json", std::string(2'097'153, ' '), 413, "Failed to buffer the request body: "},
  };
  for (const auto& c : cases) {
    const auto reply =
        request(port, verb::put, "/api/v1/gateway/config", {{"Content-Type", c.content_type}}, c.body);
    // The cut at 40 characters keeps the 2 MiB body out of a failure message.
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(reply.body.rfind(c.text_start, 0), 0u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_TRUE(run(gateway_->status()).running);
}

TEST_F(Lifecycle, ConfigRouteAnswersThenRestartsOnTheNewPort) {
  const auto old_port = start();
  // The new port is fixed in advance rather than left at 0, because the request, the expected
  // reply and the polling all name it.
  const auto new_port = vantor::testsupport::claim_test_port();
  // The body may also be an array with the fields in order, allowLan and then port, and a type
  // ending in +json with a charset parameter counts as JSON. The reply below is the object form
  // all the same.
  const auto reply = request(old_port, verb::put, "/api/v1/gateway/config",
                             {{"Content-Type", "application/vnd.test+json; charset=utf-8"}},
                             "[false," + std::to_string(new_port) + "]");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"allowLan":false,"port":)" + std::to_string(new_port) + "}");
  EXPECT_TRUE(eventually([&] { return run(gateway_->status()).port == new_port; }));
  EXPECT_TRUE(listening(new_port));
  // The status names the new server as soon as it listens; the old one stops after it, so
  // its port closes a moment later (under load, after this test's first look).
  EXPECT_TRUE(eventually([&] { return !listening(old_port); }));
}

TEST_F(Lifecycle, ConfigRouteRefusesAWebRootThatIsGone) {
  const auto port = start();
  // The folder existed when the server started, so only a fresh check at the request can notice
  // that it is gone. That check comes before the answer: the client gets a 400, not a 200 followed
  // by a failed restart.
  fs::remove_all(web_root_);
  const auto reply = request(port, verb::put, "/api/v1/gateway/config", {}, R"({"allowLan":false,"port":0})");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"gateway web root does not exist: )" + web_root_.string() + R"("})");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_TRUE(run(gateway_->status()).running);
}

TEST_F(Lifecycle, AFailedRestartIsRecordedAsTheLastError) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto taken = holder.local_endpoint().port();
  start();
  // The scheduled restart hands no result back to its caller, so the status is where its failure
  // shows.
  gateway_->schedule_http_restart(config(taken));
  EXPECT_TRUE(eventually([&] { return run(gateway_->status()).last_error.has_value(); }));
  EXPECT_FALSE(run(gateway_->status()).running);
}

// A restart on the same port hands the port from the old listener to the new one without a
// moment in which another socket could take it (here a plain bind standing for an outgoing
// connection's ephemeral port), while a client is still in the middle of a request.
struct SamePortSwitch {
  const char* name;
  bool from_lan;
  bool to_lan;
};

class SamePortRestart : public GatewayFixture, public ::testing::WithParamInterface<SamePortSwitch> {
 protected:
  // On a port the kernel never hands out by itself: one it chose for a loopback listener
  // may meanwhile go to another test's socket on 127.0.0.2, which then rightly refuses the
  // widening to every address.
  std::uint16_t start_on_a_claimed_port(bool lan) {
    const auto port = vantor::testsupport::claim_test_port();
    auto started = run(gateway_->start_http(config(port, lan)));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    // ASSERT macros work only in functions returning void, so 0 reports the failed start and the
    // caller's ASSERT_NE ends the test.
    return started.ok() ? port : 0;
  }
};

TEST_P(SamePortRestart, NoOtherSocketCanTakeThePortInBetween) {
  namespace ip = boost::asio::ip;
  const auto port = start_on_a_claimed_port(GetParam().from_lan);
  ASSERT_NE(port, 0);

  boost::asio::io_context io;
  ip::tcp::socket busy(io);
  busy.connect({ip::address_v4::loopback(), port});
  // The head promises 100 body bytes but only "{" follows, so this request stays unfinished while
  // the server is being replaced.
  const std::string head = "POST /api/v1/diagnostics/frontend-error HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
  boost::asio::write(busy, boost::asio::buffer(head));

  using Started = OrError<GatewayStatus>;
  std::promise<Started> promise;
  auto restarting = promise.get_future();
  // The task and the promise are passed as parameters, not captured: parameters live in the
  // coroutine's frame, while the lambda object is gone once this statement ends. The promise goes
  // by reference and must outlive the coroutine's use of it.
  boost::asio::co_spawn(
      executor_.executor(),
      [](boost::asio::awaitable<Started> task, std::promise<Started>& p) -> boost::asio::awaitable<void> {
        p.set_value(co_await std::move(task));
      }(gateway_->start_http(config(port, GetParam().to_lan)), promise),
      boost::asio::detached);
  ip::tcp::socket squatter(io);
  bool taken = false;
  // A wait of zero only polls, so the bind is tried as often as possible for as long as the
  // restart runs.
  while (restarting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    boost::system::error_code ec;
    // A failed bind leaves the socket open, so it is opened once and then reused; ec starts clear
    // in each round.
    if (!squatter.is_open()) squatter.open(ip::tcp::v4(), ec);
    if (!ec) squatter.bind({ip::address_v4::loopback(), port}, ec);
    if (!ec) {
      taken = true;
      break;
    }
  }
  // Waits for the restart even when the loop ended early, because the coroutine still refers to
  // the promise on this stack.
  auto started = restarting.get();
  EXPECT_FALSE(taken);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value().port, port);
  EXPECT_EQ(started.value().allow_lan, GetParam().to_lan);
  EXPECT_EQ(request(port, verb::get, "/").status, 200u);

  // Once the old listener has gone the port is the new one's alone.
  boost::system::error_code ec;
  ip::tcp::socket late(io);
  late.open(ip::tcp::v4(), ec);
  late.bind({ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::address_in_use);
  // Nor can a socket that asks to share it: the sharing ended with the hand-over.
  ip::tcp::socket joiner(io);
  joiner.open(ip::tcp::v4(), ec);
  joiner.set_option(http::HttpServer::ShareablePort(true), ec);
  joiner.bind({ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::address_in_use) << "another socket joined the shared port";
}

// The pairs cover a bound address that widens, narrows or stays the same on one port; the lambda
// turns each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Switches, SamePortRestart,
                         ::testing::Values(SamePortSwitch{"LoopbackToLan", false, true},
                                           SamePortSwitch{"LanToLoopback", true, false},
                                           SamePortSwitch{"LanToLan", true, true},
                                           SamePortSwitch{"LoopbackToLoopback", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A second program on the same port is still refused: only a restart shares the port.
TEST_F(Lifecycle, AFirstStartDoesNotShareItsPort) {
  const auto port = start();
  // A separate gateway has no earlier listener of its own on this port, so its start is a first
  // start and not a hand-over.
  auto other = VantorGateway::create(executor_, options());
  auto started = run(other->start_http(config(port, false)));
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("gateway bind failed on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_EQ(request(port, verb::get, "/").status, 200u);
  run(other->stop_http());
}

TEST_F(Lifecycle, AFirstStartLogsTheStopOfTheNothingBeforeIt) {
  auto& logs = vantor::diagnostics::testing::LogCapture::instance();
  start();
  ASSERT_TRUE(logs.wait_tracing_event("gateway.started"));
  std::vector<std::string> order;
  for (const auto& line : logs.tracing_lines()) {
    // Lines without an event give an empty string, which the prefix test below drops.
    const std::string event = line["fields"].value("event", "");
    if (event.starts_with("gateway.")) order.push_back(event);
  }
  // The exact list also pins the order: a start asks for a stop before it reports itself started,
  // even with nothing running.
  EXPECT_EQ(order, (std::vector<std::string>{"gateway.start.requested", "gateway.stop.requested", "gateway.started"}));
}

TEST_F(Lifecycle, FrontendErrorReportsAnswerNoContent) {
  const auto port = start();
  EXPECT_EQ(request(port, verb::post, "/api/v1/diagnostics/frontend-error", {}, R"({"kind":"x","message":"m","source":"s"})").status,
            204u);
  // The same report without its source field is refused as not fitting the expected shape.
  EXPECT_EQ(request(port, verb::post, "/api/v1/diagnostics/frontend-error", {}, R"({"kind":"x","message":"m"})").status, 422u);
}

}  // namespace
}  // namespace vantor_gateway
