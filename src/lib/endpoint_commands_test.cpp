// The endpoint-management and remote-shell front doors side by side (under Xvfb): each
// desktop command invoked by the page through the real window bridge and its HTTP route on
// the running gateway, against the simulated vehicle on 127.0.0.1. The monitor's waits run
// on its manual clock; the liveness loop is stopped, since the clock jumps 8 s at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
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
#include "lib/testing/http_call.hpp"
#include "lib/testing/vehicle_advertisement.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "page_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet/v2/configuration.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "text/base64.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimRule;
using tessnet_monitor::testing::SimVehicleOptions;
using console_testing::ConsoleBridges;
using testing::http_call;
namespace bhttp = boost::beast::http;
namespace shell_v1 = org::tessnet::shell::v1;
namespace wire = tessnet::configuration;

// The simulated vehicle, its advertisement and the station's configuration all take this one
// value, so a test that changes it for one of them has to change it for the others.
const std::string kEndpointDoorsSecret = "endpoint-doors-secret";
const std::string kEndpointDoorsUid = "ENDPT1";

// Real-time waits for the vehicle, in 5 ms steps: 90 s, generous under a loaded machine
// and still inside the test's own time limit.
constexpr int kPatienceSteps = 18000;

// A raw connection that keeps what arrives: the server-sent event stream.
class StreamClient {
 public:
  // Connects and sends the request at once. A failure does not throw: it leaves connected_ false,
  // and read_until then returns false, so the test fails at its own assertion. MSG_NOSIGNAL keeps
  // a connection closed by the server from ending the test process with SIGPIPE.
  StreamClient(std::uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A receive gives up after 100,000 microseconds, which is 100 ms. Without it a quiet stream
    // would block recv for good and read_until would never look at its deadline again.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string head = "GET /api/v1" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    connected_ = connected_ && ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  }
  ~StreamClient() { ::close(fd_); }
  // Searches everything received since the connection was made and consumes nothing, so text that
  // came in before the call also counts, and text split over several receives is still found. A
  // second call with the same text succeeds at once.
  bool read_until(std::string_view text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !connected_) return false;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the peer has closed the stream, so nothing more can come. A negative result,
      // which includes the 100 ms timeout, just goes round again until the deadline.
      if (n == 0) return false;
      if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// The host's test page in the window (the commands are invoked on its bridge); each test
// brings up its own vehicle.
class EndpointDoors : public ConsoleBridges {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so these switches are in place when
  // the base class reads them. With no vehicle started in SetUp, a test that needs one must call
  // bring_up itself.
  EndpointDoors() {
    vehicle_in_set_up_ = false;
    console_page_ = false;
    clock_.set_wall_ms(1'750'000'000'000);
  }
  // Puts the monitor on the manual clock: an 8 s request timeout then passes when a test calls
  // clock_.advance, not when 8 real seconds have gone by.
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    options.monitor.clock = clock_.clock();
    options.discovery_scan.reply_window = 300ms;
  }
  void TearDown() override {
    ConsoleBridges::TearDown();
    responder_.reset();
  }

  // A vehicle with a shell, features b, a, b, one runtime log and a configuration resource,
  // doing what `script` says; the monitor started and connected to it.
  static SimVehicleOptions doors_vehicle(std::vector<SimRule> script = {}) {
    SimVehicleOptions o;
    o.endpoint_uid = kEndpointDoorsUid;
    o.shared_secret = kEndpointDoorsSecret;
    o.shell = true;
    // These six bytes reach the event stream as the base64 text "aGVsbG8K", which the shell test
    // compares literally.
    o.shell_output = {{"hello\n"}};
    // The name b is there twice and out of order on purpose. A feature list must keep b, a, b as
    // sent, while the details fold to one entry per name.
    o.features = {{"b", "first b", ""}, {"a", "A", ""}, {"b", "second b", ""}};
    o.runtime_logs = {{"r1", "mapper", "line one\nline two\n"}};
    wire::ConfigSnapshot snapshot;
    snapshot.resource_id = "res";
    // The patch tests depend on this revision: "0" is stale against it, and "1" matches.
    snapshot.revision = "1";
    snapshot.values = {{"rate_hz", std::int64_t{10}}};
    o.configuration.snapshots = {snapshot};
    o.script = std::move(script);
    return o;
  }
  // The order matters: the advertisement and the station's port are both taken from the running
  // vehicle. A fatal assertion in start_vehicle only leaves that function, hence the check before
  // vehicle_ is used; callers wrap this call in ASSERT_NO_FATAL_FAILURE for the same reason.
  void bring_up(SimVehicleOptions o) {
    start_vehicle(std::move(o));
    if (HasFatalFailure()) return;
    responder_ = testing::advertise(*vehicle_, kEndpointDoorsSecret);
    auto config = station(9, "endpoint-doors", kEndpointDoorsSecret);
    config.remote_ip = "127.0.0.1";
    config.remote_tcp_port = vehicle_->port();
    connect_by_address(config);
  }

  // An answer that was not rejected comes back as "resolved: " and its JSON, so a comparison with
  // the expected error fails with the unexpected answer in the message instead of throwing on a
  // missing key.
  static std::string rejected(const ordered_json& outcome) {
    return outcome.contains("rejected") ? outcome["rejected"].get<std::string>() : "resolved: " + outcome.dump();
  }

  // Waits (real time, bounded) for the vehicle to have seen `count` requests of the type.
  bool wait_seen(const std::string& type_name, std::size_t count) { return wait_requests(type_name, count, kPatienceSteps * 5ms); }
  // Runs `call` on this thread while another waits for the vehicle to see the `count`-th
  // request of `type_name` and then moves the monitor clock past the 8 s wait. The request's
  // deadline is fixed before it is sent, so the step always ends that wait.
  ordered_json timed_out(const std::string& type_name, std::size_t count, const std::function<ordered_json()>& call) {
    // The count is a total since the vehicle started, not since this call, so callers pass the
    // number already seen plus one.
    return timed_out_when([&] { return requests(type_name) >= count; }, call);
  }
  // The call blocks until its timeout fires, so the clock has to be moved from a second thread.
  // That thread polls `sent`, which therefore runs beside the call and must not rely on anything
  // the call changes without a lock.
  ordered_json timed_out_when(const std::function<bool()>& sent, const std::function<ordered_json()>& call) {
    std::thread mover([&] {
      for (int i = 0; i < kPatienceSteps && !sent(); ++i) std::this_thread::sleep_for(5ms);
      // Asked again because the loop also ends when patience runs out: 18000 steps of 5 ms. Moving
      // the clock with no request out would end some other wait and hide the real failure.
      if (sent()) clock_.advance(8000ms);
    });
    ordered_json outcome = call();
    mover.join();
    return outcome;
  }

  std::unique_ptr<tessnet_monitor::discovery::testing::Responder> responder_;
};

// decode yields a value that tests false on success, so EXPECT_FALSE here means "decoded". It is
// EXPECT and not ASSERT because an ASSERT returns without a value, which a function returning a
// message cannot do.
shell_v1::ShellOpenRequest open_request_of(const tessnet_monitor::testing::SimRequest& r) {
  shell_v1::ShellOpenRequest asked;
  EXPECT_FALSE(tessnet::profiles::decode(r.payload, &asked));
  return asked;
}

TEST_F(EndpointDoors, TheShellOpensWritesResizesClosesAndStreamsItsOutput) {
  ASSERT_NO_FATAL_FAILURE(bring_up(doors_vehicle()));
  // The subscription comes before the open so that the first output cannot be missed. Seeing the
  // 200 status line shows that the server has answered the stream request by then.
  StreamClient events(port_, "/tessnet/shell/events?connectionId=" + connection_);
  ASSERT_TRUE(events.read_until("HTTP/1.1 200")) << "subscribed before the shell opens";

  // Open with only the connection: 80 x 24, "OPEN" once the output subscription is granted.
  auto opened = route("/tessnet/shell/open", {{"connectionId", connection_}});
  ASSERT_TRUE(opened.contains("resolved")) << opened.dump();
  const auto& session = opened["resolved"];
  EXPECT_EQ(session["state"], "OPEN");
  EXPECT_EQ(session["cols"], 80);
  EXPECT_EQ(session["rows"], 24);
  EXPECT_EQ(session["endpointUid"], kEndpointDoorsUid);
  // The vehicle chooses this identifier, so the later rows must take it from the reply; writes,
  // resizes and closes are matched against it.
  const std::string uid = session["sessionUid"];
  ASSERT_EQ(requests("ShellOpenRequest"), 1u);
  EXPECT_EQ(open_request_of(requests_of("ShellOpenRequest")[0]).cols(), 80u);
  EXPECT_EQ(open_request_of(requests_of("ShellOpenRequest")[0]).rows(), 24u);
  // The whole event is compared as text, so field order, the explicit null and the closing blank
  // line are part of the check.
  const std::string line = "data: {\"connectionId\":\"" + connection_ + "\",\"sessionUid\":\"" + uid +
                           "\",\"dataBase64\":\"aGVsbG8K\",\"eof\":false,\"exitCode\":null,\"droppedBytes\":0}\n\n";
  EXPECT_TRUE(events.read_until(line)) << events.received();

  // The two sides of the write limit: 16384 bytes is the largest size accepted, and one byte more
  // is refused. The sizes are those of the decoded data, not of the base64 text.
  const std::string full = text::base64_encode(std::vector<std::uint8_t>(16384, 'x'));
  const std::string over = text::base64_encode(std::vector<std::uint8_t>(16385, 'x'));
  struct Row {
    std::string name;
    std::string command;
    ordered_json args;
    std::string path;
    ordered_json body;
    ordered_json command_answer;  // {"resolved": ...} or {"rejected": text}
    ordered_json route_answer;
    std::size_t opens_after;  // ShellOpenRequests the vehicle has seen after the row
  };
  // One column below the smallest width accepted: 19 is refused here, while the second open
  // further down succeeds with 20.
  const ordered_json window19 = {{"connectionId", connection_}, {"cols", 19}, {"rows", 24}};
  const ordered_json resize = {{"connectionId", connection_}, {"sessionUid", uid}, {"cols", 100}, {"rows", 30}};
  const std::vector<Row> rows = {
      {"a window of 19 columns", "tessnet_shell_open", window19, "/tessnet/shell/open", window19,
       {{"rejected", "invalid shell window"}}, {{"rejected", "invalid shell window"}}, 1},
      {"16384 bytes", "tessnet_shell_write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", full}},
       "/tessnet/shell/write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", full}},
       {{"resolved", 16384}}, {{"resolved", {{"bytesWritten", 16384}}}}, 1},
      {"16385 bytes", "tessnet_shell_write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", over}},
       "/tessnet/shell/write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", over}},
       {{"rejected", "invalid shell write request"}}, {{"rejected", "invalid shell write request"}}, 1},
      {"unpadded base64", "tessnet_shell_write", {{"connectionId", connection_}, {"sessionUid", ""}, {"dataBase64", "YWI"}},
       "/tessnet/shell/write", {{"connectionId", connection_}, {"sessionUid", ""}, {"dataBase64", "YWI"}},
       {{"rejected", "invalid dataBase64"}}, {{"rejected", "invalid dataBase64"}}, 1},
      {"an empty write", "tessnet_shell_write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", ""}},
       "/tessnet/shell/write", {{"connectionId", connection_}, {"sessionUid", uid}, {"dataBase64", ""}},
       {{"resolved", 0}}, {{"resolved", {{"bytesWritten", 0}}}}, 1},
      {"another session's write", "tessnet_shell_write",
       {{"connectionId", connection_}, {"sessionUid", "other"}, {"dataBase64", "YWJj"}}, "/tessnet/shell/write",
       {{"connectionId", connection_}, {"sessionUid", "other"}, {"dataBase64", "YWJj"}},
       {{"rejected", "Shell session changed before response"}}, {{"rejected", "Shell session changed before response"}},
       1},
      {"a resize", "tessnet_shell_resize", resize, "/tessnet/shell/resize", resize, {{"resolved", nullptr}},
       {{"resolved", nullptr}}, 1},
      {"a window of 19 columns on resize", "tessnet_shell_resize",
       {{"connectionId", connection_}, {"sessionUid", uid}, {"cols", 19}, {"rows", 30}}, "/tessnet/shell/resize",
       {{"connectionId", connection_}, {"sessionUid", uid}, {"cols", 19}, {"rows", 30}},
       {{"rejected", "invalid shell resize request"}}, {{"rejected", "invalid shell resize request"}}, 1},
      {"an empty session uid on close", "tessnet_shell_close", {{"connectionId", connection_}, {"sessionUid", ""}},
       "/tessnet/shell/close", {{"connectionId", connection_}, {"sessionUid", ""}},
       {{"rejected", "shell session UID is required"}}, {{"rejected", "shell session UID is required"}}, 1},
  };
  // Each row goes through the command and then the route, in table order and on the same session,
  // so whatever reaches the vehicle reaches it twice. The full, the empty and the other session's
  // write are sent, which makes 3 x 2 = 6 write requests; the oversized one and the bad base64 are
  // refused first. The two doors word an accepted write differently: the command gives the bare
  // number, the route an object with bytesWritten.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(invoke(row.command, row.args), row.command_answer);
    EXPECT_EQ(route(row.path, row.body), row.route_answer);
    EXPECT_EQ(requests("ShellOpenRequest"), row.opens_after) << "a refused window sends nothing";
  }
  // 16384 bytes reached the vehicle twice, 16385 never; the record stays after another
  // session's write and keeps the open reply's window after the resizes.
  EXPECT_EQ(requests("ShellWriteRequest"), 6u);
  // Reads the monitor's own record and not a reply. Records are keyed by connection, so a
  // connection has at most one shell at a time.
  locked([&](TessnetMonitorInner& inner) {
    const auto& shell = inner.shell_sessions.at(connection_);
    EXPECT_EQ(shell.session_uid, uid);
    EXPECT_EQ(shell.cols, 80u);
    EXPECT_EQ(shell.rows, 24u);
  });

  // A second open closes the first session on the vehicle before it opens the next.
  auto again = invoke("tessnet_shell_open", {{"connectionId", connection_}, {"cols", 20}, {"rows", 5}});
  ASSERT_TRUE(again.contains("resolved")) << again.dump();
  EXPECT_EQ(again["resolved"]["cols"], 20);
  const std::string second = again["resolved"]["sessionUid"];
  EXPECT_NE(second, uid);
  // One close in total also shows that the two attempts with an empty session uid in the table
  // above sent nothing. The payload then has to name the first session, not the one just opened.
  const auto closes = requests_of("ShellCloseRequest");
  ASSERT_EQ(closes.size(), 1u);
  shell_v1::ShellCloseRequest closed_first;
  ASSERT_FALSE(tessnet::profiles::decode(closes[0].payload, &closed_first));
  EXPECT_EQ(closed_first.session_uid(), uid);

  EXPECT_EQ(route("/tessnet/shell/close", {{"connectionId", connection_}, {"sessionUid", second}}),
            (ordered_json{{"resolved", nullptr}}));
  // An accepted close removes the record, in contrast to the refused close that follows.
  EXPECT_FALSE(locked([&](TessnetMonitorInner& inner) { return inner.shell_sessions.contains(connection_); }));
  // A close with no session left is sent, leaves an empty record, and is refused.
  EXPECT_EQ(invoke("tessnet_shell_close", {{"connectionId", connection_}, {"sessionUid", second}}),
            (ordered_json{{"rejected", "Shell session changed before response"}}));
  // The three are the implicit close made by the second open, the route's close, and the command's
  // close that was refused only after the vehicle had answered.
  EXPECT_EQ(requests("ShellCloseRequest"), 3u);
  EXPECT_TRUE(locked([&](TessnetMonitorInner& inner) { return inner.shell_sessions.contains(connection_); }));
}

TEST_F(EndpointDoors, AnUnansweredOutputSubscriptionClosesTheSessionAndLeavesNoState) {
  // The rule has no count, so it holds for both doors; the rule in the feature test stops after
  // two requests.
  ASSERT_NO_FATAL_FAILURE(bring_up(doors_vehicle({{"stream.subscription", 4, SimBehaviour::silent}})));
  const ordered_json args = {{"connectionId", connection_}, {"cols", 80}, {"rows", 24}};
  struct Door {
    std::string name;
    std::function<ordered_json()> call;
  };
  const std::vector<Door> doors = {
      {"command", [&] { return invoke("tessnet_shell_open", args); }},
      {"route", [&] { return route("/tessnet/shell/open", {{"connectionId", connection_}}); }},
  };
  // Follows the vehicle's own numbering of its sessions, sim-shell-1 for the command and
  // sim-shell-2 for the route, so it must go up once for each open.
  std::size_t opened = 0;
  for (const auto& door : doors) {
    SCOPED_TRACE(door.name);
    ++opened;
    // The subscription of this session's output stream, not any other.
    const std::string output = "sim-shell-" + std::to_string(opened) + ".output";
    // Counting requests would not do here, because subscriptions to other streams have the same
    // type and could move the clock too early. Instead the payload bytes are searched for this
    // session's stream name, such as "sim-shell-1.output".
    auto outcome = timed_out_when(
        [&] {
          for (const auto& r : requests_of("stream.subscription")) {
            if (std::string(r.payload.begin(), r.payload.end()).find(output) != std::string::npos) return true;
          }
          return false;
        },
        door.call);
    EXPECT_EQ(outcome, (ordered_json{{"rejected", "Shell output subscription timed out"}}));
    const auto closes = requests_of("ShellCloseRequest");
    // The vehicle has seen one close after the first door and two after the second, so the last
    // entry belongs to the session opened in this round.
    ASSERT_EQ(closes.size(), opened) << "the new session is closed on the vehicle";
    shell_v1::ShellCloseRequest asked;
    ASSERT_FALSE(tessnet::profiles::decode(closes.back().payload, &asked));
    EXPECT_EQ(asked.session_uid(), "sim-shell-" + std::to_string(opened));
    locked([&](TessnetMonitorInner& inner) {
      EXPECT_FALSE(inner.shell_sessions.contains(connection_)) << "no state left";
      // An entry left over here would keep the connection waiting for a subscription that has
      // already been given up.
      EXPECT_TRUE(inner.connections.at(connection_).pending_topic_subscriptions.empty());
    });
  }
}

// The size limit and the refusal of zero are checked at the vehicle's end, on the bytes it was
// sent, since the answer to the caller does not show which size was asked for.
TEST_F(EndpointDoors, RuntimeLogReadsCapTheirSizeAndRefuseZero) {
  ASSERT_NO_FATAL_FAILURE(bring_up(doors_vehicle()));
  auto read_body = [&](std::uint64_t max) {
    return ordered_json{{"connectionId", connection_}, {"runtimeId", "r1"}, {"cursor", 0}, {"maxBytes", max}};
  };
  // The cap as four bytes, highest first: 0x00100000 is 1048576. Both oversized requests,
  // 4294967295 (the largest 32-bit value) and 5000000, must arrive as this number.
  const std::vector<std::uint8_t> capped = {0x00, 0x00, 0x10, 0x00};
  struct Row {
    std::string name;
    std::function<ordered_json()> call;
    std::string error;  // empty: a snapshot
    // The running total over the table, so the order of the rows matters: the two accepted reads
    // bring it to 2, and the refusals and the lists leave it there.
    std::size_t reads_after;
  };
  const std::vector<Row> rows = {
      {"command, 4294967295", [&] { return invoke("tessnet_monitor_request_runtime_log_read", {{"request", read_body(4294967295u)}}); }, "", 1},
      {"route, 5000000", [&] { return route("/tessnet/runtime-logs/read", read_body(5000000)); }, "", 2},
      {"command, 0", [&] { return invoke("tessnet_monitor_request_runtime_log_read", {{"request", read_body(0)}}); },
       "runtime log maxBytes must be greater than zero", 2},
      {"route, 0", [&] { return route("/tessnet/runtime-logs/read", read_body(0)); },
       "runtime log maxBytes must be greater than zero", 2},
      {"command, list", [&] { return invoke("tessnet_monitor_request_runtime_log_list", {{"connectionId", connection_}}); },
       "", 2},
      {"route, list", [&] { return route("/tessnet/runtime-logs/list", {{"connectionId", connection_}}); }, "", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = row.call();
    if (row.error.empty()) {
      ASSERT_TRUE(outcome.contains("resolved")) << outcome.dump();
      EXPECT_EQ(outcome["resolved"]["connections"][0]["connectionId"], connection_);
    } else {
      EXPECT_EQ(rejected(outcome), row.error);
    }
    // For rows that send no read, the last request is still the one from "route, 5000000", so the
    // payload checks below simply hold again.
    const auto reads = requests_of("log.read.request");
    ASSERT_EQ(reads.size(), row.reads_after) << "nothing published for a refused read";
    const auto& payload = reads.back().payload;
    // 16 bytes in all. The length is asserted first because the next line steps back four bytes
    // from the end to reach the size limit.
    ASSERT_EQ(payload.size(), 2u + 2u + 8u + 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.end() - 4, payload.end()), capped) << "0x00100000";
  }
  EXPECT_EQ(requests("log.list.request"), 2u);
}

TEST_F(EndpointDoors, FeaturesAndTopicsKeepOneCatalogRequestAtATime) {
  // The first two feature lists go unanswered; catalog replies wait until released. The
  // vehicle bridges one topic besides its own streams.
  auto o = doors_vehicle({{"FeatureListRequest", 6, SimBehaviour::silent, 0ms, 2},
                            {"stream_catalog.request", 4, SimBehaviour::answer, 3600s}});
  tessnet_monitor::testing::SimStream chatter{"bridge.chatter", tessnet_monitor::testing::SimStreamKind::topic, 1.0};
  chatter.metadata = {{"source.kind", "pubsub"}, {"source.name", "/chatter"}, {"source.type", "std_msgs/String"}};
  // Added to the vehicle's own streams, so the catalog has at least one topic for the subscription
  // checks at the end.
  o.streams.push_back(chatter);
  ASSERT_NO_FATAL_FAILURE(bring_up(std::move(o)));
  const ordered_json on_connection = {{"connectionId", connection_}};
  const std::string busy = "Feature catalog request is already in progress";
  // The 8000 ms in the text is the monitor's wait, the same step by which the clock is moved
  // below.
  const std::string silence = "Feature RPC FeatureListRequest timed out after 8000 ms";

  // A route's list is out: the command and the route refuse a second one at once, a detail
  // goes through, and the silence ends the first after 8 s.
  auto out = std::async(std::launch::async, [&] { return route("/tessnet/features/list", on_connection); });
  // The route's request has to be at the vehicle before the next calls are made. Otherwise one of
  // them could be first to claim the single catalog slot, and the wrong call would be refused.
  ASSERT_TRUE(wait_seen("FeatureListRequest", 1));
  EXPECT_EQ(rejected(invoke("tessnet_monitor_request_feature_list", on_connection)), busy);
  EXPECT_EQ(rejected(route("/tessnet/features/list", on_connection)), busy);
  // A detail is not a catalog request, so it is answered while the list is out. The snapshot it
  // returns still shows that list as loading.
  auto detail = invoke("tessnet_monitor_request_feature_detail", {{"connectionId", connection_}, {"featureName", "a"}});
  ASSERT_TRUE(detail.contains("resolved")) << detail.dump();
  EXPECT_EQ(detail["resolved"]["connections"][0]["featureStatus"], "LOADING");
  EXPECT_EQ(requests("FeatureListRequest"), 1u) << "nothing sent for the refused ones";
  // Ends the first of the two unanswered lists. The future is read only after this step, since
  // get() would otherwise block on a clock that nobody moves.
  clock_.advance(8000ms);
  EXPECT_EQ(rejected(out.get()), silence);
  EXPECT_EQ(gateway_->snapshot().connections.at(0).feature_status, "ERROR");

  // The same with the command's list out.
  std::thread refuser([&] {
    // The main thread is blocked in the command, so the refusal and the clock step both happen
    // here. The count is 2 because the refused calls above sent nothing. If the request never
    // shows up the clock is left alone and the thread ends.
    if (!wait_seen("FeatureListRequest", 2)) return;
    EXPECT_EQ(rejected(route("/tessnet/features/list", on_connection)), busy);
    clock_.advance(8000ms);
  });
  EXPECT_EQ(rejected(invoke("tessnet_monitor_request_feature_list", on_connection)), silence);
  refuser.join();

  // Answered: the listed names in order, one detail per name.
  const std::vector<std::pair<std::string, std::function<ordered_json()>>> lists = {
      {"command", [&] { return invoke("tessnet_monitor_request_feature_list", on_connection); }},
      {"route", [&] { return route("/tessnet/features/list", on_connection); }},
  };
  // The silent rule was used up by the first two lists, so these two are answered.
  for (const auto& [door, call] : lists) {
    SCOPED_TRACE(door);
    auto listed = call();
    ASSERT_TRUE(listed.contains("resolved")) << listed.dump();
    const auto& c = listed["resolved"]["connections"][0];
    EXPECT_EQ(c["featureNames"], (ordered_json{"b", "a", "b"}));
    // Collected into a vector to check order and number together: the second b must replace or
    // join the first, not add a third entry.
    std::vector<std::string> details;
    for (const auto& entry : c["featureDetails"]) details.push_back(entry["name"]);
    EXPECT_EQ(details, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c["featureStatus"], "READY");
  }

  // Topics: the newest held catalog answered and applied, then two quick lists send one
  // request. Only one reply is released: any catalog ends the one in flight, so a second,
  // older reply arriving between the two lists would let the second list send again.
  // The clock steps above made the coordinator's own refresh due; its tick runs on its own
  // time, so the count is read once that refresh is sent and answered and none is due.
  vehicle_->release_newest_delayed();
  // All three conditions are needed. No request in flight and a list present show that a reply was
  // taken in; a due time later than now shows that the coordinator will not send a refresh of its
  // own while the requests are being counted.
  auto applied = [&] {
    return locked([&](TessnetMonitorInner& inner) {
      const auto& c = inner.connections.at(connection_);
      return !c.catalog_request_in_flight && c.topic_list.has_value() && c.catalog_due_at_ms > inner.now_ms();
    });
  };
  for (int i = 0; i < kPatienceSteps && !applied(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(applied());
  // Taken while the catalog is known to be applied; its first topic serves as the valid name in
  // the checks below.
  const auto catalog = gateway_->snapshot().connections.at(0).topic_list;
  ASSERT_TRUE(catalog && !catalog->topics.empty());
  const auto before = requests("stream_catalog.request");
  // The reply to this list is held back for 3600 s, so its request is still in flight when the
  // command asks. The command resolves without sending another.
  EXPECT_TRUE(route("/tessnet/topics/list", on_connection).contains("resolved"));
  EXPECT_TRUE(invoke("tessnet_monitor_request_topic_list", on_connection).contains("resolved"));
  ASSERT_TRUE(wait_seen("stream_catalog.request", before + 1));
  // The wait above is satisfied by one request or more; the exact count is what shows that the
  // second list sent none.
  EXPECT_EQ(requests("stream_catalog.request"), before + 1);

  // The vehicle offers no telemetry profile: a subscribe is refused, an unsubscribe is sent;
  // a topic not in the catalog is refused before any profile check.
  const std::string topic = catalog->topics.front().name;
  // Builds the route's body; the command needs the same object wrapped under "request".
  auto subscription = [&](const std::string& name, bool subscribe) {
    return ordered_json{{"connectionId", connection_}, {"topicName", name}, {"subscribe", subscribe},
                        {"maxRateHz", 5.0}, {"maxPayloadBytes", 4096}};
  };
  // The unknown name is tried once as a subscribe and once as an unsubscribe, with the same text
  // for both, so the catalog check does not depend on the direction.
  EXPECT_EQ(rejected(route("/tessnet/topics/subscription", subscription("nope", true))),
            "topic is not in current Wire v2 stream catalog: nope");
  EXPECT_EQ(rejected(invoke("tessnet_monitor_request_topic_subscription", {{"request", subscription("nope", false)}})),
            "topic is not in current Wire v2 stream catalog: nope");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
  // text" and the rest of the message is left open.
  EXPECT_EQ(rejected(route("/tessnet/topics/subscription", subscription(topic, true))).rfind(
                "remote session did not negotiate org.tessnet.telemetry", 0),
            0u);
  // Counted just before the call, because the session may already have sent subscriptions of its
  // own; only the increase by one matters.
  const auto subscriptions = requests("stream.subscription");
  EXPECT_TRUE(invoke("tessnet_monitor_request_topic_subscription", {{"request", subscription(topic, false)}})
                  .contains("resolved"));
  EXPECT_TRUE(wait_seen("stream.subscription", subscriptions + 1));
}

TEST_F(EndpointDoors, ConfigurationLearnsTheContractFirstAndPassesTheEndpointsVerdict) {
  // The first two gets (the contract probes) and every describe go unanswered.
  ASSERT_NO_FATAL_FAILURE(
      bring_up(doors_vehicle({{"configuration.resource_get.request", 7, SimBehaviour::silent, 0ms, 2},
                                {"configuration.resource_describe.request", 7, SimBehaviour::silent}})));
  // Three ways of giving no locale are used in this test: empty text here, null in the next
  // object, and a key left out in the last row of the table.
  const ordered_json describe = {{"connectionId", connection_}, {"resourceId", "res"}, {"locale", ""}};
  const ordered_json describe_null = {{"connectionId", connection_}, {"resourceId", "res"}, {"locale", nullptr}};
  const std::string get_silence = "Configuration request get timed out after 8000 ms";
  const std::string describe_silence = "Configuration request describe timed out after 8000 ms";
  struct Row {
    std::string name;
    std::string waits_for;  // the request whose silence ends the call
    std::function<ordered_json()> call;
    std::string error;
  };
  // The rows share one session and must run in this order. Rows one and two use up the two silent
  // gets and time out before any describe is sent. The third get is answered and settles the
  // contract, so rows four and five reach the describe, which is silent itself.
  const std::vector<Row> rows = {
      {"route, fresh session", "configuration.resource_get.request",
       [&] { return route("/tessnet/configuration/describe", describe); }, get_silence},
      {"command, fresh session", "configuration.resource_get.request",
       [&] { return invoke("tessnet_monitor_request_configuration_describe", describe_null); }, get_silence},
      {"command, a get settles the contract", "",
       [&] {
         return invoke("tessnet_monitor_request_configuration_get",
                       {{"connectionId", connection_}, {"resourceId", "res"}, {"variantId", nullptr}});
       },
       ""},
      {"route, contract known", "configuration.resource_describe.request",
       [&] { return route("/tessnet/configuration/describe", describe); }, describe_silence},
      {"command, contract known", "configuration.resource_describe.request",
       [&] {
         return invoke("tessnet_monitor_request_configuration_describe",
                       {{"connectionId", connection_}, {"resourceId", "res"}});
       },
       describe_silence},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The target is the count before the call plus one, so the clock moves for the request that
    // this row sends and not for an earlier one. The row that waits for nothing runs directly,
    // with the clock standing still.
    auto outcome = row.waits_for.empty() ? row.call() : timed_out(row.waits_for, requests(row.waits_for) + 1, row.call);
    if (row.error.empty()) {
      EXPECT_TRUE(outcome.contains("resolved")) << outcome.dump();
    } else {
      EXPECT_EQ(rejected(outcome), row.error);
    }
  }
  // Two unanswered probes and the one that was answered. The later describes add none, so the
  // contract is remembered once it is known.
  EXPECT_EQ(requests("configuration.resource_get.request"), 3u);
  const auto described = requests_of("configuration.resource_describe.request");
  ASSERT_EQ(described.size(), 2u) << "no describe before the contract was known";
  // These two come from the empty locale through the route and the absent one through the command;
  // both must arrive as the same request.
  for (const auto& r : described) {
    EXPECT_EQ(wire::ConfigResourceDescribeRequest::decode(r.payload).value(),
              (wire::ConfigResourceDescribeRequest{"res", "zh-CN"}))
        << "a blank or absent locale asks for zh-CN";
  }

  // A stale revision: the endpoint's conflict, through both doors.
  const ordered_json stale = {{"connectionId", connection_}, {"resourceId", "res"}, {"expectedRevision", "0"},
                              {"updates", {{{"path", "rate_hz"}, {"value", {{"kind", "int64"}, {"value", 20}}}}}},
                              {"validateOnly", false}};
  EXPECT_EQ(rejected(route("/tessnet/configuration/patch", stale)), "configuration conflict: stale");
  EXPECT_EQ(rejected(invoke("tessnet_monitor_request_configuration_patch", {{"request", stale}})),
            "configuration conflict: stale");
  auto list = invoke("tessnet_monitor_request_configuration_list", {{"connectionId", connection_}});
  EXPECT_TRUE(list.contains("resolved")) << list.dump();
  // c404 stands for a connection that does not exist. List and describe refuse it with different
  // texts, so each is checked on its own.
  EXPECT_EQ(rejected(route("/tessnet/configuration/list", {{"connectionId", "c404"}})),
            "unknown TessNet connection: c404");
  EXPECT_EQ(rejected(route("/tessnet/configuration/describe", {{"connectionId", "c404"}, {"resourceId", "res"}})),
            "configuration connection is not active");
}

TEST_F(EndpointDoors, AnUnsetPatchIsRefusedOnAResourceOnlySession) {
  auto o = doors_vehicle();
  // Makes the vehicle speak the resource-only contract, which has no way to express an unset
  // value.
  o.configuration.legacy = true;
  ASSERT_NO_FATAL_FAILURE(bring_up(std::move(o)));
  // The revision matches the vehicle's "1", so a conflict cannot be the cause and the refusal has
  // to come from the unset value.
  const ordered_json reset = {{"connectionId", connection_}, {"resourceId", "res"}, {"expectedRevision", "1"},
                              {"updates", {{{"path", "rate_hz"}, {"value", {{"kind", "unset"}}}}}},
                              {"validateOnly", false}};
  const std::string refused = "configuration Unset is unsupported by the resource-only contract";
  EXPECT_EQ(rejected(route("/tessnet/configuration/patch", reset)), refused);
  EXPECT_EQ(rejected(invoke("tessnet_monitor_request_configuration_patch", {{"request", reset}})), refused);
  // Two patches were tried but only one probe was sent: the second one used what the first had
  // learnt.
  EXPECT_EQ(requests("configuration.resource_get.request"), 1u) << "one probe learnt the contract";
  EXPECT_EQ(requests("configuration.resource_patch.request"), 0u) << "nothing patched";
}

// No vehicle is brought up. The rows are turned away while the body or query is read, or because
// c404 is unknown, so the gateway alone is enough.
TEST_F(EndpointDoors, RefusedBodiesAndQueriesAreAnsweredInPlainText) {
  const std::string lead422 = "Failed to deserialize the JSON body into the target type: ";
  struct Row {
    bhttp::verb method;
    std::string target;
    std::string body;
    unsigned status;
    std::string text;
  };
  // Column numbers count characters from 1 up to where reading stopped, so changing a sample body
  // changes them. In {"connectionId":"c1"} the missing field is noticed at the closing brace,
  // character 21. For cols it is the end of -1, at 30; for the null locale, the end of null, at
  // 51; for the repeated key, the end of its second name, at 35. Bodies that cannot be read give
  // 422, while bad query strings and refusals by the operation give 400.
  const std::vector<Row> rows = {
      {bhttp::verb::post, "/tessnet/features/detail", R"({"connectionId":"c1"})", 422,
       lead422 + "missing field `featureName` at line 1 column 21"},
      {bhttp::verb::post, "/tessnet/shell/open", R"({"connectionId":"c1","cols":-1})", 422,
       lead422 + "cols: invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {bhttp::verb::post, "/tessnet/configuration/describe", R"({"connectionId":"c1","resourceId":"r","locale":null})",
       422, lead422 + "locale: invalid type: null, expected a string at line 1 column 51"},
      {bhttp::verb::post, "/tessnet/shell/close", R"({"connectionId":"c1","connectionId":"c2","sessionUid":"s"})",
       422, lead422 + "duplicate field `connectionId` at line 1 column 35"},
      {bhttp::verb::get, "/tessnet/shell/events", "", 400, "Failed to deserialize query string: missing field `connectionId`"},
      {bhttp::verb::get, "/tessnet/shell/events?sessionUid=s&connectionId=a&connectionId=b", "", 400,
       "Failed to deserialize query string: duplicate field `connectionId`"},
      {bhttp::verb::get, "/tessnet/shell/events?connectionId=%FF", "", 400,
       "Failed to deserialize query string: invalid UTF-8 in `connectionId`"},
      // A body that reads reaches the operation, whose text is the JSON error.
      {bhttp::verb::post, "/tessnet/features/list", R"({"connectionId":"c404"})", 400,
       R"({"error":"unknown TessNet connection: c404"})"},
      {bhttp::verb::post, "/tessnet/shell/open", R"({"connectionId":"c404"})", 400,
       R"({"error":"unknown TessNet connection"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    // Called directly because the check needs the status and the raw body. The comparison is
    // exact, so a change of wording or spacing in an error counts as a failure.
    auto answer = http_call(port_, row.method, "/api/v1" + row.target, row.body);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.body, row.text);
  }
}

}  // namespace
}  // namespace vantor::desktop
