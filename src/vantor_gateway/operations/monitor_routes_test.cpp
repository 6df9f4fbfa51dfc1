// The monitor's life-cycle, connection and selection routes over the real server and a
// real HTTP client, against the simulated vehicle and a discovery responder on 127.0.0.1.
// The monitor's timed waits run on its manual clock, the event streams' keep-alive on the
// gateway's manual event clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/services/lifecycle.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/http/gzip_body.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::diagnostics::testing::LogCapture;

// The responder, the start bodies and the simulated vehicles all use this one value. The start
// test also checks that the key holding it is absent from the configuration in the answer.
const std::string kSecret = "gateway-monitor-secret";

// A raw HTTP connection that keeps what arrives, for streams and for reuse checks.
class RawClient {
 public:
  // A failed connect does not throw. The result is kept in connected_, which a test can assert
  // before it sends anything.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Zero seconds plus 100000 microseconds gives a receive timeout of 100 ms. Without it a recv
    // on a quiet stream would block for good, and the loops in read_until and wait_closed would
    // never get to look at their deadline.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // send may take only part of the bytes, so the view is shortened by what was taken and the rest
  // is offered again. Empty input sends nothing and returns true. MSG_NOSIGNAL turns a write to a
  // closed peer into an error return, where the default SIGPIPE would end the whole test process.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `text` has arrived after `from`; false when the peer closed or `limit` passed.
  bool read_until(std::string_view text, std::chrono::milliseconds limit = 20s, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search runs over the whole buffer from `from` each time and not just over the newest
    // bytes, so a text split between two reads is still found.
    while (received_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || closed_) return false;
      read_some();
    }
    return true;
  }
  // True once the peer has closed its side (within `limit`).
  bool wait_closed(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) read_some();
    return closed_;
  }
  const std::string& received() const { return received_; }

 private:
  // Makes one recv and sorts its outcome: data is appended, 0 is the peer's orderly close, and a
  // timeout or an interrupted call changes nothing, so the caller just loops. Any other error,
  // such as a reset connection, counts as closed, because no more data can come.
  void read_some() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) closed_ = true;
    if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closed_ = true;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Builds the request by hand, so the test controls its exact bytes. There is no Connection header,
// and HTTP/1.1 then keeps the connection open by default, which the reuse check relies on.
// Content-Length is the body's byte count; an empty content_type leaves that header out.
std::string post_text(std::uint16_t port, const std::string& path, const std::string& body,
                      const std::string& content_type = "application/json") {
  std::string r = "POST /api/v1" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!content_type.empty()) r += "Content-Type: " + content_type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// Runs each test against its own gateway with two manual clocks, a temporary directory and, once
// advertise() is called, a discovery responder. A test that starts the monitor with a device to
// find calls advertise() first, then start_monitor() or a start request, and only then connects
// vehicles. Requests go through post() and get() to the port that SetUp stored.
class MonitorRoutes : public GatewayFixture {
 protected:
  void SetUp() override {
    LogCapture::instance();
    // Monitor time starts from a fixed value, so a test moves it on with advance() and needs no
    // real waiting.
    clock_.set_wall_ms(1'750'000'000'000);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir_.path() / "peers.json").c_str(), 1);
    // The target and cache variables are in place before the gateway is set up. The discovery port
    // is different: advertise() sets it from the test body, when the server is already running, so
    // it has to be called before the scan that should use it.
    GatewayFixture::SetUp();
    port_ = start();
  }
  // The order matters. The monitor is stopped while the base fixture can still run its work, and
  // the responder goes only after the gateway is down. The variables are then removed, because the
  // environment belongs to the process and a later test that never calls advertise() would inherit
  // the port of a dead responder.
  void TearDown() override {
    run(gateway_->stop_monitor());
    GatewayFixture::TearDown();
    responder_.reset();
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
  }
  // The monitor and the event streams get separate clocks, so advancing one does not trigger the
  // timed waits of the other. A start answers only after its discovery scan, so the short reply
  // window keeps every start in these tests quick.
  GatewayOptions options() override {
    GatewayOptions o;
    o.monitor.clock = clock_.clock();
    o.event_clock = events_;
    o.discovery_scan.reply_window = 300ms;
    return o;
  }

  // A discovery endpoint on 127.0.0.1 that advertises `uid` with `tcp_port`.
  void advertise(const std::string& uid, std::uint16_t tcp_port) {
    tessnet_testing::TapAdvertisement ad;
    ad.endpoint_uid = uid;
    ad.tcp_port = tcp_port;
    // The responder has to exist before the variable is written, because its port is known only
    // from the running object. Calling advertise() again replaces the earlier responder.
    responder_ = std::make_unique<tessnet_monitor::discovery::testing::Responder>(ad, kSecret);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder_->port()).c_str(), 1);
  }

  // Port 0 for the UDP bind, and for the listener when a test passes 0, lets the system pick a
  // free port, so tests do not collide with each other or with a running program. A test that
  // wants the start to fail passes a port that is already taken.
  static std::string config_body(std::uint32_t agent_id, std::uint16_t listen_port, const std::string& node = "gw") {
    return ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 9696}, {"udpBindPort", 0},
                        {"udpTargetPort", 9697}, {"tcpListenPort", listen_port}, {"groundStationAgentId", agent_id},
                        {"agentId", 1}, {"nodeName", node}, {"sharedSecret", kSecret}}
        .dump();
  }

  // No header is given here, yet the routes take the body as JSON: request() adds the content type
  // unless its last argument is false, as in the body reader's test.
  Reply post(const std::string& path, const std::string& body = "{}") {
    return request(port_, bhttp::verb::post, "/api/v1" + path, {}, body);
  }
  Reply get(const std::string& path) { return request(port_, bhttp::verb::get, "/api/v1" + path); }
  static ordered_json json(const Reply& r) { return ordered_json::parse(r.body); }
  // With any status but 400 this returns a description holding the status and the body, so a
  // failed comparison shows what the server really answered. A 400 must carry a JSON object with
  // an "error" string; a plain-text 400 makes the parse throw.
  static std::string error_of(const Reply& r) {
    if (r.status != 400) return "status " + std::to_string(r.status) + ": " + r.body;
    return json(r).at("error").get<std::string>();
  }

  // ASSERT_EQ returns from this helper only. After a failed start the calling test is marked as
  // failed but goes on running.
  void start_monitor(std::uint32_t agent_id = 3) {
    auto r = post("/tessnet/start", config_body(agent_id, 0));
    ASSERT_EQ(r.status, 200u) << r.body;
  }

  // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a failed
  // start is recorded with EXPECT and returned as a null pointer. Callers check the pointer before
  // they use it.
  std::unique_ptr<SimVehicle> vehicle(const std::string& uid, std::vector<tessnet_monitor::testing::SimRule> script = {}) {
    SimVehicleOptions o;
    o.endpoint_uid = uid;
    o.shared_secret = kSecret;
    o.script = std::move(script);
    auto started = SimVehicle::start(std::move(o));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
  }

  // Counts the executor's tasks of that name. The overlap test uses it to see when the loops of
  // replaced runtimes have ended.
  std::size_t running(const std::string& task) { return executor_.tasks().count(task); }

  tessnet_monitor::model::testing::ManualClock clock_;
  vantor::async::WaitClock events_ = std::make_shared<vantor::async::ManualSteadyClock>();
  // Holds the discovery cache, so each test begins without peers remembered from another one. The
  // gzip test also keeps curl's header dump here.
  vantor::platform::testing::TempDir dir_;
  std::unique_ptr<tessnet_monitor::discovery::testing::Responder> responder_;
  std::uint16_t port_ = 0;
};

// The body reader: every rejection is plain text with its status, decided before the
// operation runs; a body that reads passes its record to the operation.
TEST_F(MonitorRoutes, BodiesAreReadByTheOneRule) {
  // The two leads go with two statuses: 422 for JSON that is well formed but does not fit the
  // record, 400 for text that is not one complete JSON value.
  const std::string lead422 = "Failed to deserialize the JSON body into the target type: ";
  const std::string lead400 = "Failed to parse the request body as JSON: ";
  // 2'097'152 bytes is 2 * 1024 * 1024. The record sits at the front and spaces fill the rest,
  // which JSON allows after a value, so this body is read at exactly the limit. One more space
  // gives 2'097'153 bytes and the 413.
  std::string exact(2'097'152, ' ');
  const std::string key = R"({"vehicleKey":"k"})";
  exact.replace(0, key.size(), key);
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    std::string content_type;
    unsigned status;
    std::string text;  // the plain text, or the operation's error for a body that was read
  };
  // Columns count from 1 and name the last character read. In {"vehicleKey": 5} the brace is 1,
  // the quoted key 2 to 13, the colon 14, the space 15 and the 5 is 16. An empty body reports
  // column 0. The rows that expect "unknown TessNet entity: k" prove that the body was read, since
  // only the operation looks the key up.
  const std::vector<Case> cases = {
      {"wrong type", "/tessnet/vehicles/select", R"({"vehicleKey": 5})", "application/json", 422,
       lead422 + "vehicleKey: invalid type: integer `5`, expected a string at line 1 column 16"},
      {"missing key", "/tessnet/connect/endpoint", "{}", "application/json", 422,
       lead422 + "missing field `remoteIp` at line 1 column 2"},
      {"empty body", "/tessnet/vehicles/select", "", "application/json", 400,
       lead400 + "EOF while parsing a value at line 1 column 0"},
      {"no content type", "/tessnet/vehicles/select", key, "", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain", "/tessnet/vehicles/select", key, "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"other letter case and a charset", "/tessnet/vehicles/select", key, "Application/JSON; charset=utf-8", 400,
       "unknown TessNet entity: k"},
      {"a +json subtype", "/tessnet/vehicles/select", key, "application/vnd.vantor+json", 400,
       "unknown TessNet entity: k"},
      {"one byte over the limit", "/tessnet/vehicles/select", exact + " ", "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"exactly the limit", "/tessnet/vehicles/select", exact, "application/json", 400, "unknown TessNet entity: k"},
      {"array form", "/tessnet/vehicles/select", R"(["k"])", "application/json", 400, "unknown TessNet entity: k"},
      {"empty array", "/tessnet/vehicles/select", "[]", "application/json", 422,
       lead422 + "invalid length 0, expected struct VehicleRequest with 1 element at line 1 column 2"},
      {"misspelt key", "/tessnet/vehicles/select", R"({"VehicleKey":"k"})", "application/json", 422,
       lead422 + "missing field `vehicleKey` at line 1 column 18"},
      {"unknown nested key skipped", "/tessnet/vehicles/select", R"({"x":{"y":[1,{"z":null}]},"vehicleKey":"k"})",
       "application/json", 400, "unknown TessNet entity: k"},
      {"white space after", "/tessnet/vehicles/select", "{\"vehicleKey\":\"k\"} \r\n\t", "application/json", 400,
       "unknown TessNet entity: k"},
      {"port out of range", "/tessnet/connect/endpoint", R"({"remoteIp":"127.0.0.1","remoteTcpPort":65536})",
       "application/json", 422,
       lead422 + "remoteTcpPort: invalid value: integer `65536`, expected u16 at line 1 column 45"},
      {"null text", "/tessnet/disconnect", R"({"connectionId":null})", "application/json", 422,
       lead422 + "connectionId: invalid type: null, expected a string at line 1 column 20"},
      {"bare string", "/tessnet/vehicles/select", R"("abc")", "application/json", 422,
       lead422 + "invalid type: string \"abc\", expected struct VehicleRequest at line 1 column 5"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    // The last argument keeps request() from adding its own content type. Otherwise the case
    // without one would be sent as JSON and never reach the 415.
    auto r = request(port_, bhttp::verb::post, "/api/v1" + c.path, headers, c.body, false);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // A 400 has two sources, told apart by content type. The operation's own error is JSON with an
    // "error" member, while the reader's rejection is plain text. The empty body is a 400 of the
    // second kind and is checked in the other branch.
    if (r.status == 400 && r.header("Content-Type") == "application/json") {
      EXPECT_EQ(json(r).at("error"), c.text) << c.name;
    } else {
      EXPECT_EQ(r.body, c.text) << c.name;
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
  }
  // Texts the engine words for itself: named here without their positions.
  const std::vector<std::tuple<std::string, std::string, std::string>> worded = {
      {"/tessnet/vehicles/select", R"({"vehicleKey":"a","vehicleKey":"b"})", lead422 + "duplicate field `vehicleKey`"},
      {"/tessnet/connect/endpoint", R"({"remoteIp":"127.0.0.1","remoteTcpPort":"9696"})",
       lead422 + "remoteTcpPort: invalid type: string \"9696\", expected u16"},
      {"/tessnet/vehicles/select", R"(["a","b"])", lead400 + "trailing characters"},
      {"/tessnet/discovered/select", R"({"deviceId":"d"} x)", lead400 + "trailing characters"},
  };
  // These go through post(), so all carry a JSON content type and only the body decides. Only the
  // beginning of the answer is compared, because the position that follows is left open.
  for (const auto& [path, body, text] : worded) {
    auto r = post(path, body);
    EXPECT_THAT(r.body, HasSubstr(text)) << body;
    // rfind with position 0 can match only at the very start, so this demands that the answer
    // begins with the text, where the check above accepts it anywhere.
    EXPECT_EQ(r.body.rfind(text, 0), 0u) << r.body;
  }
  // None of them reached the monitor.
  EXPECT_FALSE(gateway_->snapshot().selected_vehicle_key);
}

// The POSTs that take no body drop what is sent: up to the limit on a connection that goes
// on, beyond it with the connection closed after the answer.
TEST_F(MonitorRoutes, BodylessPostsDropWhatIsSent) {
  // The body is not JSON and the stop still answers with a snapshot, which shows that it is
  // discarded unparsed. For the second request to be understood on the same connection, the server
  // must have consumed exactly the declared length of the first body.
  RawClient small(port_);
  ASSERT_TRUE(small.connected());
  ASSERT_TRUE(small.send_all(post_text(port_, "/tessnet/stop", "not json at all")));
  ASSERT_TRUE(small.read_until("\"runtimeStatus\":\"STOPPED\""));
  // Both answers contain the same text. Searching from this offset keeps the first one from
  // satisfying the wait for the second.
  const std::size_t first = small.received().size();
  ASSERT_TRUE(small.send_all(post_text(port_, "/tessnet/stop", "")));
  EXPECT_TRUE(small.read_until("\"runtimeStatus\":\"STOPPED\"", 20s, first)) << "the connection goes on";

  RawClient large(port_);
  ASSERT_TRUE(large.connected());
  // 3 MiB is above the 2 MiB that the reader accepts in the test before this one.
  const std::string body(3 * 1024 * 1024, 'x');
  // The writer has its own thread so that the answer can be read while the body is still going
  // out; a single thread could block in send with the answer waiting. The result of send_all is
  // ignored, since the server may close before it has taken everything.
  std::thread writer([&] { large.send_all(post_text(port_, "/tessnet/stop", body)); });
  // These checks are EXPECT and not ASSERT on purpose: an early return would destroy a thread that
  // is still joinable, which terminates the process. The thread also uses `body` and `large` by
  // reference, so it must be joined before they go.
  EXPECT_TRUE(large.read_until("HTTP/1.1 200"));
  EXPECT_TRUE(large.wait_closed());
  writer.join();
}

TEST_F(MonitorRoutes, StartAnswersAfterTheScanWithTheStationsUid) {
  advertise("A1B2C3", 9000);
  auto& logs = LogCapture::instance();
  auto r = post("/tessnet/start", config_body(0, 0, "gw-uid"));
  ASSERT_EQ(r.status, 200u) << r.body;
  auto snapshot = json(r);
  EXPECT_EQ(snapshot["runtimeStatus"], "RUNNING");
  EXPECT_FALSE(snapshot["config"].contains("sharedSecret"));
  EXPECT_EQ(snapshot["config"]["groundStationAgentId"], 0);
  EXPECT_EQ(snapshot["config"]["nodeName"], "gw-uid");
  // The whole note has to match. Only the duration is left open, as it differs from run to run.
  EXPECT_TRUE(std::regex_match(snapshot["lastNote"].get<std::string>(),
                               std::regex("TessNet discovery completed: 1 endpoint\\(s\\) in [0-9]+ ms")))
      << snapshot["lastNote"];
  ASSERT_EQ(snapshot["discoveredDevices"].size(), 1u);
  // The station was configured with agent id 0, and the snapshot still shows 0, but the runtime
  // logs its uid as gcs:1. The event is waited for because the line may be captured later than the
  // answer arrives.
  EXPECT_TRUE(logs.wait_tracing_event("tessnet.runtime.started", {{"endpoint_uid", "gcs:1"}}));

  // A restart: the old runtime's stop is logged before the new start is asked for.
  auto again = post("/tessnet/start", config_body(7, 0, "gw-restart"));
  ASSERT_EQ(again.status, 200u) << again.body;
  ASSERT_TRUE(logs.wait_tracing_event("tessnet.runtime.started", {{"endpoint_uid", "gcs:7"}}));
  // The lines are copied once the second runtime's start has been logged, so the stop and start
  // requests that came before it are already among them.
  const auto lines = logs.tracing_lines();
  std::optional<std::size_t> first_started, stop_at, start_at;
  // Finds three positions in one pass. A stop request counts only after the first runtime's start
  // and before the request for agent 7, so other stops do not disturb the result. With the start
  // at 10, the stop at 14 and the new request at 15, the checks read 10 < 14 and 14 < 15. Lines
  // without fields fall back to an empty object and match nothing.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& fields = lines[i].value("fields", ordered_json::object());
    const auto event = fields.value("event", std::string());
    if (event == "tessnet.runtime.started" && fields.value("endpoint_uid", "") == "gcs:1") first_started = i;
    if (event == "tessnet.runtime.stop.requested" && first_started && !start_at) stop_at = i;
    if (event == "tessnet.runtime.start.requested" && fields.value("ground_station_agent_id", 0) == 7) start_at = i;
  }
  ASSERT_TRUE(first_started && stop_at && start_at);
  EXPECT_LT(*first_started, *stop_at);
  EXPECT_LT(*stop_at, *start_at);
  // The route's body must equal the serialised defaults to the byte, also after two starts with
  // other settings.
  EXPECT_EQ(get("/tessnet/defaults").body, vantor::record::to_text(gateway_->defaults()));
}

TEST_F(MonitorRoutes, AStartOnATakenPortKeepsTheMonitorStoppedWithItsConfiguration) {
  advertise("TAKEN1", 9000);
  start_monitor(11);
  boost::asio::io_context io;
  // Binding to port 0 on all interfaces makes the system choose a free port and hold it. The
  // acceptor lives until the end of the test, so the port stays taken while the monitor tries to
  // listen on it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 0});
  const std::uint16_t busy = taken.local_endpoint().port();
  auto r = post("/tessnet/start", config_body(12, busy, "gw-taken"));
  ASSERT_EQ(r.status, 400u) << r.body;
  // regex_match covers the entire error, so it must have some text and then end with the numeric
  // code in full-width brackets.
  EXPECT_TRUE(std::regex_match(error_of(r), std::regex(".+（Wire v2 错误码 [0-9]+）"))) << r.body;
  // The failed start has already ended the runtime of agent 11, hence STOPPED. The configuration
  // of the failed attempt, agent 12 and "gw-taken", must not show.
  auto after = json(get("/tessnet/snapshot"));
  EXPECT_EQ(after["runtimeStatus"], "STOPPED");
  EXPECT_EQ(after["config"]["groundStationAgentId"], 11) << "the configuration of the last start stays";
  EXPECT_EQ(after["config"]["nodeName"], "gw");
}

TEST_F(MonitorRoutes, OverlappingStartsLeaveOneSetOfCoordinators) {
  advertise("OVER01", 9000);
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (std::uint32_t id : {21u, 22u, 23u}) {
    // The id is captured by value, since the loop variable is gone by the time a thread may read
    // it. The counter is atomic because three threads raise it.
    callers.emplace_back([&, id] {
      if (post("/tessnet/start", config_body(id, 0)).status == 200) ++answered;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 3);
  // The replaced loops end at their next pass; the monitor clock brings it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Each turn moves the monitor clock on by 1.1 s to wake the loops that wait on it, then sleeps
  // briefly in real time so that they can run and end. The loop leaves as soon as each of the
  // three names is down to one task, or at the deadline, and the checks after it then name the one
  // that is wrong.
  while ((running("tessnet-authority") != 1 || running("tessnet-link-health") != 1 ||
          running("tessnet-stream-catalog") != 1) &&
         std::chrono::steady_clock::now() < deadline) {
    clock_.advance(1100ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(running("tessnet-authority"), 1u);
  EXPECT_EQ(running("tessnet-link-health"), 1u);
  EXPECT_EQ(running("tessnet-stream-catalog"), 1u);
  while (running("tessnet-ingress") != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(running("tessnet-ingress"), 1u) << "the old runtimes' pumps end with their runtimes";
  auto stopped = post("/tessnet/stop", "");
  EXPECT_EQ(json(stopped)["runtimeStatus"], "STOPPED");
}

TEST_F(MonitorRoutes, TheTelemetryStreamCarriesOneMessagePerEventAndKeepsAlive) {
  RawClient stream(port_);
  ASSERT_TRUE(stream.connected());
  ASSERT_TRUE(stream.send_all("GET /api/v1/tessnet/telemetry HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\n\r\n"));
  ASSERT_TRUE(stream.read_until("\r\n\r\n"));
  EXPECT_THAT(stream.received(), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(stream.received(), HasSubstr("Cache-Control: no-cache"));

  // Ten quiet seconds on the event clock bring the comment line.
  auto* manual = events_.get();
  // The clock may move only once the stream has set its alarm. If it advanced earlier, the wait
  // would begin at the later time and the keep-alive would not come due.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (manual->pending_alarms() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Together the two steps make 9999 + 1 = 10 000 ms, the ten seconds after which the comment line
  // is due.
  manual->advance(9999ms);
  manual->advance(1ms);
  ASSERT_TRUE(stream.read_until(": keep-alive\n\n"));

  // One "data:" message per event of the gateway's telemetry channel (the channel the
  // monitor's event pump feeds), each one line of compact JSON, then the blank line.
  const std::size_t before = stream.received().size();
  auto sender = gateway_->telemetry_sender();
  for (int i = 0; i < 3; ++i) {
    TessnetTelemetrySnapshotEvent e;
    e.connection_id = "c1";
    e.vehicle_key = "c1::uav-" + std::to_string(i);
    e.session_id = 7;
    sender.send(std::move(e));
  }
  ASSERT_TRUE(stream.read_until("\"vehicleKey\":\"c1::uav-2\"", 20s, before));
  // The key may arrive before the rest of its message, so the blank line that ends this last
  // message is awaited too. Otherwise the loop below could meet an incomplete event.
  ASSERT_TRUE(stream.read_until("\n\n", 20s, stream.received().find("c1::uav-2", before)));
  const std::string text = stream.received().substr(before);
  std::vector<ordered_json> events;
  // Each message runs from "data: " to the next blank line. The prefix is 6 characters long, so
  // with `at` at 0 and `end` at 40 the JSON is the 34 characters from position 6.
  for (auto at = text.find("data: "); at != std::string::npos; at = text.find("data: ", at + 1)) {
    const auto end = text.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    events.push_back(ordered_json::parse(text.substr(at + 6, end - at - 6)));
  }
  ASSERT_EQ(events.size(), 3u) << text;
  for (int i = 0; i < 3; ++i) {
    TessnetTelemetrySnapshotEvent e;
    e.connection_id = "c1";
    e.vehicle_key = "c1::uav-" + std::to_string(i);
    e.session_id = 7;
    // Both sides are parsed before they are compared, and the events must come in the order in
    // which they were sent.
    EXPECT_EQ(events[static_cast<std::size_t>(i)], ordered_json::parse(vantor::record::to_text(e)));
  }
}

// The vehicle's own odometry, through attach and the standard subscription, reaches a
// telemetry client as one "data:" message per accepted sample.
TEST_F(MonitorRoutes, TheVehiclesOdometryReachesTheTelemetryStream) {
  advertise("SCAN01", 9000);
  start_monitor();
  // The options are written out here because vehicle() has no parameter for streams.
  SimVehicleOptions o;
  o.endpoint_uid = "ODOM01";
  o.shared_secret = kSecret;
  tessnet_monitor::testing::SimStream odometry{"uav-1.odom_state", tessnet_monitor::testing::SimStreamKind::odometry,
                                               20.0};
  odometry.encoding = "protobuf";  // the encoding the localization selection reads
  o.streams = {odometry};
  auto started = SimVehicle::start(std::move(o));
  ASSERT_TRUE(started) << started.error();
  auto sim = std::move(*started);
  auto r = post("/tessnet/connect/endpoint",
                ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", sim->port()}}.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  // A connection id is the endpoint uid, an @ and the address with its port. A vehicle key adds ::
  // and the source, here the part of the stream name before the dot.
  const std::string id = "ODOM01@127.0.0.1:" + std::to_string(sim->port());
  const std::string key = id + "::uav-1";
  // Reads the monitor's state through with_monitor_state. A connection or selection that is not
  // there yet gives false, so the lambda can be polled from the moment the connect answers. An
  // entry alone is not enough; it has to be accepted.
  const auto selected = [&] {
    return tessnet_monitor::model::with_monitor_state(*gateway_->monitor(), [&](TessnetMonitorInner& inner) {
      const auto c = inner.connections.find(id);
      if (c == inner.connections.end()) return false;
      const auto s = c->second.localization_selections.find("uav-1");
      return s != c->second.localization_selections.end() && s->second.accepted;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!selected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(selected()) << "the catalog chose the odometry stream";

  RawClient stream(port_);
  ASSERT_TRUE(stream.send_all("GET /api/v1/tessnet/telemetry HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\n\r\n"));
  ASSERT_TRUE(stream.read_until("\r\n\r\n"));
  // The telemetry stream is opened before the attach, so the client is already listening when the
  // samples begin.
  const auto attached = run(tessnet_monitor::actions::attach(gateway_->monitor(), key, true));
  ASSERT_FALSE(std::holds_alternative<tessnet_monitor::model::ReplyError>(attached))
      << std::get<tessnet_monitor::model::ReplyError>(attached).text;

  // Matching this as text relies on connectionId and vehicleKey being the first two members, in
  // this order.
  const std::string head = "data: {\"connectionId\":\"" + id + "\",\"vehicleKey\":\"" + key + "\"";
  // Recounts the whole buffer at each call and stops at a message whose blank line has not
  // arrived, so it never parses half an event. Events for the vehicle without a localization part
  // add 0.
  const auto count = [&] {
    std::size_t n = 0;
    for (auto at = stream.received().find(head); at != std::string::npos; at = stream.received().find(head, at + 1)) {
      const auto end = stream.received().find("\n\n", at);
      if (end == std::string::npos) break;
      const auto event = ordered_json::parse(stream.received().substr(at + 6, end - at - 6));
      n += event.contains("localization");
    }
    return n;
  };
  // Searching from the current size makes each turn wait for a newly arrived blank line. The loop
  // ends at three samples, or when the stream closes or stays without one for 20 s.
  while (count() < 3 && stream.read_until("\n\n", 20s, stream.received().size())) {
  }
  EXPECT_GE(count(), 3u) << stream.received();
}

// A client that never reads falls behind and skips; another client gets every last event.
TEST_F(MonitorRoutes, AStalledTelemetryReaderSlowsNoOne) {
  // Both clients read their response headers, so both streams are open before the first event.
  // From then on `stalled` is not read again and its socket buffers fill up.
  RawClient stalled(port_), reader(port_);
  for (RawClient* c : {&stalled, &reader}) {
    ASSERT_TRUE(c->send_all("GET /api/v1/tessnet/telemetry HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\n\r\n"));
    ASSERT_TRUE(c->read_until("\r\n\r\n"));
  }
  auto sender = gateway_->telemetry_sender();
  const std::string padding(8192, 'p');
  constexpr int kEvents = 3000;  // ~25 MB: far more than the stalled socket buffers
  for (int i = 0; i < kEvents; ++i) {
    TessnetTelemetrySnapshotEvent e;
    e.connection_id = padding;
    e.vehicle_key = "v-" + std::to_string(i);
    sender.send(std::move(e));
    // At 0, 200, 400 and so on up to 2800 the sender waits for the reading client, so that this
    // one does not fall behind as well. The closing quote is part of the text, so "v-20" cannot be
    // mistaken for "v-200".
    if (i % 200 == 0) reader.read_until("\"vehicleKey\":\"v-" + std::to_string(i) + "\"", 20s);
  }
  EXPECT_TRUE(reader.read_until("\"vehicleKey\":\"v-" + std::to_string(kEvents - 1) + "\""));
}

TEST_F(MonitorRoutes, ConnectsRunOneAfterTheOther) {
  advertise("SCAN01", 9000);
  start_monitor();
  // The first vehicle holds its clock reply until the test lets it go.
  auto first = vehicle("FIRST1", {{"ClockSyncRequest", std::nullopt, SimBehaviour::answer, 3600s, 1}});
  auto second = vehicle("SECOND");
  ASSERT_TRUE(first && second);
  auto connect = [&](std::uint16_t port) {
    return post("/tessnet/connect/endpoint", ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", port}}.dump());
  };
  std::promise<Reply> first_done, second_done;
  std::thread a([&] { first_done.set_value(connect(first->port())); });
  // The second connect is sent only after the first vehicle has seen the clock request. This fixes
  // which attempt came first; two threads started together could arrive in either order.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto saw_clock_request = [&] {
    for (const auto& r : first->requests_seen()) {
      if (r.type_ref.name == "ClockSyncRequest") return true;
    }
    return false;
  };
  while (!saw_clock_request() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(saw_clock_request());
  std::thread b([&] { second_done.set_value(connect(second->port())); });
  first->release_delayed();
  auto ra = first_done.get_future().get();
  auto rb = second_done.get_future().get();
  a.join();
  b.join();
  ASSERT_EQ(ra.status, 200u) << ra.body;
  ASSERT_EQ(rb.status, 200u) << rb.body;
  // The second answer lists both connections, so the first one was complete by the time the second
  // finished.
  EXPECT_EQ(json(rb)["connections"].size(), 2u);
  // In the tracing log the second attempt begins after the first became active.
  const auto lines = LogCapture::instance().tracing_lines();
  std::optional<std::size_t> first_active, second_requested;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& f = lines[i].value("fields", ordered_json::object());
    // The active line is found by endpoint uid and the request line by TCP port, which differs
    // between the two vehicles. The test compares positions in the log and needs no timestamps.
    if (f.value("event", "") == "tessnet.connection.active" && f.value("endpoint_uid", "") == "FIRST1") first_active = i;
    if (f.value("event", "") == "tessnet.connection.requested" && f.value("remote_tcp_port", 0) == second->port()) {
      second_requested = i;
    }
  }
  ASSERT_TRUE(first_active && second_requested);
  EXPECT_LT(*first_active, *second_requested);
}

TEST_F(MonitorRoutes, ConnectTrimsTheAddressAndARepeatMakesNoSecondConnection) {
  advertise("SCAN01", 9000);
  start_monitor();
  auto sim = vehicle("TRIM01");
  ASSERT_TRUE(sim);
  // The spaces around the address must not get into the connection id, which is compared with the
  // trimmed form below.
  const std::string body = ordered_json{{"remoteIp", "  127.0.0.1 "}, {"remoteTcpPort", sim->port()}}.dump();
  auto r = post("/tessnet/connect/endpoint", body);
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string id = "TRIM01@127.0.0.1:" + std::to_string(sim->port());
  ASSERT_EQ(json(r)["connections"].size(), 1u);
  EXPECT_EQ(json(r)["connections"][0]["connectionId"], id);
  EXPECT_EQ(json(r)["config"]["remoteIp"], "127.0.0.1") << "the stored address is the start's";
  auto again = post("/tessnet/connect/endpoint", body);
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(json(again)["connections"].size(), 1u);
  // The answer alone cannot show whether the repeat dialled again, so the logged requests for this
  // vehicle's port are counted. Each comparison adds 0 or 1.
  std::size_t attempts = 0;
  for (const auto& line : LogCapture::instance().tracing_lines()) {
    const auto& f = line.value("fields", ordered_json::object());
    attempts += f.value("event", "") == "tessnet.connection.requested" && f.value("remote_tcp_port", 0) == sim->port();
  }
  EXPECT_EQ(attempts, 1u) << "the repeat made no attempt";

  // Disconnect of an unknown id still writes its lines.
  auto unknown = post("/tessnet/disconnect", R"({"connectionId":"nobody"})");
  ASSERT_EQ(unknown.status, 200u);
  EXPECT_EQ(json(unknown)["connections"].size(), 1u);
  auto& logs = LogCapture::instance();
  EXPECT_TRUE(logs.wait_tracing_event("tessnet.connection.disconnect.requested", {{"connection_id", "nobody"}}));
  EXPECT_TRUE(logs.wait_tracing_event("tessnet.connection.disconnected", {{"connection_id", "nobody"}}));
  // The session log is checked apart from the tracing log. Its lines carry the event and a
  // camel-case connectionId at the top level, not under "fields".
  EXPECT_TRUE(logs.wait_session([](const ordered_json& line) {
    return line.value("event", "") == "tessnet.disconnect" && line.value("connectionId", "") == "nobody";
  }));
  auto gone = post("/tessnet/disconnect", ordered_json{{"connectionId", id}}.dump());
  EXPECT_TRUE(json(gone)["connections"].empty());
}

TEST_F(MonitorRoutes, DiscoveredDevicesAreSelectedAndConnectedByTheirAdvertisedPort) {
  // The vehicle is started first because the advertisement has to carry the port it listens on.
  auto sim = vehicle("D15C01");
  ASSERT_TRUE(sim);
  advertise("D15C01", sim->port());
  start_monitor();
  auto snapshot = json(get("/tessnet/snapshot"));
  ASSERT_EQ(snapshot["discoveredDevices"].size(), 1u) << snapshot["lastNote"] << " " << snapshot["lastError"];
  // The device id is taken from the snapshot and not built here, so the test does not depend on
  // how ids are formed.
  const std::string device = snapshot["discoveredDevices"][0]["id"];

  auto unknown = post("/tessnet/connect/discovered", R"({"deviceId":"nope"})");
  EXPECT_EQ(error_of(unknown), "unknown discovered TessNet endpoint: nope");
  EXPECT_EQ(error_of(post("/tessnet/discovered/select", R"({"deviceId":"nope"})")),
            "unknown discovered TessNet endpoint: nope");
  auto connected = post("/tessnet/connect/discovered", ordered_json{{"deviceId", device}}.dump());
  ASSERT_EQ(connected.status, 200u) << connected.body;
  EXPECT_EQ(json(connected)["connections"][0]["connectionId"], "D15C01@127.0.0.1:" + std::to_string(sim->port()));
  // The start was sent with port 9696, so finding the vehicle's port here shows that connecting a
  // discovered device updates the stored configuration.
  EXPECT_EQ(json(connected)["config"]["remoteTcpPort"], sim->port());

  // Unseen for longer than its staleness limit: listed, selectable, not connectable.
  post("/tessnet/disconnect", ordered_json{{"connectionId", json(connected)["connections"][0]["connectionId"]}}.dump());
  // The device's age is measured on the monitor clock, so this jump of just over 12 s makes it
  // stale without a real wait. The connection was dropped first, so the next request has to judge
  // the device itself and cannot fall back on a live connection.
  clock_.advance(12'001ms);
  EXPECT_EQ(error_of(post("/tessnet/connect/discovered", ordered_json{{"deviceId", device}}.dump())),
            "目标设备离线，请等待重新发现");
  auto selected = post("/tessnet/discovered/select", ordered_json{{"deviceId", device}}.dump());
  ASSERT_EQ(selected.status, 200u) << selected.body;
  EXPECT_EQ(json(selected)["lastNote"], "selected Wire v2 endpoint: D15C01");

  EXPECT_EQ(error_of(post("/tessnet/vehicles/select", R"({"vehicleKey":"x::uav"})")), "unknown TessNet entity: x::uav");
  EXPECT_EQ(post("/tessnet/clock/retry", R"({"connectionId":"nobody"})").status, 400u);
}

TEST_F(MonitorRoutes, ConnectWithoutATargetAnswersTheConnectText) {
  advertise("NONE01", 9000);
  // Neither a body nor an earlier start supplies a target here, so the route answers with its own
  // request for an address and port.
  auto r = request(port_, bhttp::verb::post, "/api/v1/tessnet/connect");
  EXPECT_EQ(error_of(r), "请提供 Wire v2 Bridge 的 TCP 地址和端口");
  // A scan can be started without a running monitor. It is the reason for the responder in this
  // test, as the connect above fails without one.
  auto scan = request(port_, bhttp::verb::post, "/api/v1/tessnet/discovery/start");
  EXPECT_EQ(scan.status, 200u);
}

// The snapshot goes out gzipped to a client that asks for gzip, and decodes to the plain
// answer byte for byte; a client that does not ask, or refuses it, gets the plain answer.
// A plain HTTP client (curl) decodes it as well. With no vehicle and the manual clock the
// snapshot does not change between requests.
TEST_F(MonitorRoutes, TheSnapshotIsGzippedForAClientThatTakesGzip) {
  advertise("ZIP001", 9000);
  start_monitor();
  // An empty string leaves Accept-Encoding out altogether, which is a different case from a header
  // that refuses gzip.
  const auto snapshot = [&](const std::string& accepted, bhttp::verb method = bhttp::verb::get) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!accepted.empty()) headers.emplace_back("Accept-Encoding", accepted);
    return request(port_, method, "/api/v1/tessnet/snapshot", headers);
  };
  const Reply plain = snapshot("");
  ASSERT_EQ(plain.status, 200u);
  ASSERT_EQ(plain.body.front(), '{');
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  // Vary is expected on the plain answer too, so that a shared cache does not hand one client's
  // form to another.
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  struct Case {
    std::string accepted;
    bool gzipped;
  };
  // A quality of 0 refuses gzip even next to "*", and an unreadable quality gives the plain
  // answer. Coding names ignore letter case but must match whole, so "gzipped" does not count.
  const Case cases[] = {
      {"gzip", true},          {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true},
      {"x-gzip", true},        {"*", true},                 {"gzip;q=0", false},
      {"*, gzip;q=0", false},  {"identity", false},         {"deflate, br", false},
      {"gzip;q=banana", false}, {"gzipped", false},
  };
  for (const auto& c : cases) {
    const Reply r = snapshot(c.accepted);
    ASSERT_EQ(r.status, 200u) << c.accepted;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << c.accepted;
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding") << c.accepted;
    EXPECT_EQ(r.header("Content-Encoding"), c.gzipped ? "gzip" : "") << c.accepted;
    // The limit of 1 << 24 allows 16'777'216 bytes of output. The plain body is wrapped in an
    // optional so that both branches have one type and the same comparison serves both.
    const auto body = c.gzipped ? vantor_gateway::http::gunzip(r.body, 1 << 24) : std::optional(r.body);
    ASSERT_TRUE(body) << c.accepted << ": not one whole gzip member";
    EXPECT_EQ(*body, plain.body) << c.accepted;
    if (c.gzipped) {
      EXPECT_LT(r.body.size(), plain.body.size()) << c.accepted;
    }
  }
  // HEAD: the gzipped answer's head, without its body.
  const Reply head = snapshot("gzip", bhttp::verb::head);
  EXPECT_EQ(head.header("Content-Encoding"), "gzip");
  // The length must be that of the compressed body although none is sent. This holds because
  // compressing the same snapshot again gives the same number of bytes.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(vantor_gateway::http::gzip_fast(plain.body).size()));

  // With --compressed curl asks for compression and decodes the answer itself, and -D writes the
  // headers to a file, so the pipe carries only the decoded body.
  const std::string command = "/usr/bin/curl -s --compressed --max-time 20 -D " + (dir_.path() / "head").string() +
                              " http://127.0.0.1:" + std::to_string(port_) + "/api/v1/tessnet/snapshot";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string curled;
  char chunk[4096];
  // The pipe is emptied before pclose waits for curl; the other way round, curl could block on a
  // full pipe. Once pclose returns, curl has exited and its header file is complete.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) curled.append(chunk, n);
  ASSERT_EQ(::pclose(pipe), 0) << "curl failed";
  std::ifstream head_file(dir_.path() / "head");
  const std::string curl_head((std::istreambuf_iterator<char>(head_file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(curl_head, HasSubstr("Content-Encoding: gzip")) << curl_head;
  EXPECT_EQ(curled, plain.body);
}

}  // namespace
}  // namespace vantor_gateway::testing
