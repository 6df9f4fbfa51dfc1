// The gateway's session routes. First the body reader on 2 MiB bodies (a waypoint mission,
// a start-up queue of 512 items, one 2 MiB text) beside nlohmann's parser reading the same
// bytes into a value. Then GET /tessnet/snapshot for 8 connections and 32 vehicles: the time
// the monitor lock is held (goal under 2 ms: the record is copied under the lock and written
// after it), the whole answer body, and requests per second from 8 keep-alive clients over
// 127.0.0.1, beside raw loopback round trips of the same size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "loopback_tcp.hpp"
#include "record/record.hpp"
#include "snapshot_fill.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using namespace tessnet_monitor::model;
using Mission = types::operations::TessnetUgvWaypointMissionRequest;

constexpr std::size_t kBodyBytes = 2 * 1024 * 1024 - 64;

std::string mission_body() {
  std::string body = R"({"vehicleKey":"conn-1::ugv-1","waypoints":[)";
  for (int i = 0; body.size() < kBodyBytes - 200; ++i) {
    if (i > 0) body += ",";
    body += R"({"xM":)" + std::to_string(i * 0.25) + R"(,"yM":-)" + std::to_string(i * 0.5) +
            R"(,"yawRad":1.5707963267948966,"holdTimeS":2.5,"arrivalAction":"holdSetYaw"})";
  }
  return body + R"(],"taskName":"patrol","completionAction":"hold","correlationId":42})";
}

std::string queue_body() {
  std::string body = R"({"action":"save","expectedRevision":"17","expectedRunId":"run-1","items":[)";
  // 2,097,088 / 512 is 4,095 in whole numbers, less 330 leaves 3,765 filler bytes. An item's other
  // text is about 180 bytes, so the 512 items come to about 2.02 million bytes, below the limit.
  const std::size_t per_item = kBodyBytes / 512 - 330;
  for (int i = 0; i < 512; ++i) {
    if (i > 0) body += ",";
    body += R"({"featureName":"feature.)" + std::to_string(i) +
            R"(","enabled":true,"completionMode":"health","delaySec":1.5,"timeoutSec":30.0,"displayName":")" +
            std::string(per_item, 'd') + R"(","dependsOn":["feature.0","feature.1"],"healthSupported":true})";
  }
  return body + "]}";
}

std::string text_body() {
  std::string body = R"({"vehicleKey":")";
  // The opening takes 15 bytes and the closing 2, so the body ends 3 bytes short of kBodyBytes.
  body += std::string(kBodyBytes - 20, 'k');
  return body + "\"}";
}

template <class T>
void read_body(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto read = vantor::record::from_body<T>(body);
    // A body that no longer fits the request type is reported as an error; otherwise a quick
    // refusal would look like a fast read.
    if (!read.ok()) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The baseline builds a generic value tree with no request type behind it. Malformed text throws
// here instead of returning an error.
void parse_value(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The body is a temporary that lives until read_body returns, so the reference stays valid through
// the loop and building the text is not timed.
void BM_BodyReader_Mission(benchmark::State& state) { read_body<Mission>(state, mission_body()); }
void BM_NlohmannParse_Mission(benchmark::State& state) { parse_value(state, mission_body()); }
void BM_BodyReader_StartupQueue(benchmark::State& state) {
  read_body<types::endpoint_business::TessnetStartupQueueRequest>(state, queue_body());
}
void BM_NlohmannParse_StartupQueue(benchmark::State& state) { parse_value(state, queue_body()); }
void BM_BodyReader_Text(benchmark::State& state) { read_body<vantor_gateway::http::VehicleRequest>(state, text_body()); }
void BM_NlohmannParse_Text(benchmark::State& state) { parse_value(state, text_body()); }

// ---- the snapshot route

constexpr int kConnections = 8;
// Divided by kConnections to get the vehicles per connection, 32 / 8 = 4. Keep it a multiple, or
// the whole-number division drops the remainder.
constexpr int kVehicles = 32;
constexpr int kClients = 8;

// The monitor lock is held for this part only; the counter is the goal's share.
void BM_SnapshotUnderTheLock(benchmark::State& state) {
  const SharedMonitorState monitor = bench::filled_state(kConnections, kVehicles / kConnections);
  for (auto _ : state) {
    // The copy is destroyed at the end of each pass, so freeing it is part of the measured time.
    TessnetMonitorSnapshot snapshot = take_monitor_snapshot(*monitor);
    benchmark::DoNotOptimize(snapshot.vehicles.data());
  }
  // A constant shown beside the time for comparison; going over it fails nothing.
  state.counters["goal_ms"] = 2.0;
}

// After the lock: the answer's text.
void BM_SnapshotBodyAfterTheLock(benchmark::State& state) {
  const SharedMonitorState monitor = bench::filled_state(kConnections, kVehicles / kConnections);
  // Taken once outside the loop, so only the writing of the text is timed.
  const TessnetMonitorSnapshot snapshot = take_monitor_snapshot(*monitor);
  std::size_t size_bytes = 0;
  for (auto _ : state) {
    std::string body = vantor::record::to_text(snapshot);
    size_bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(size_bytes);
}

// A running gateway with a filled monitor and a web root of its own. The executor is declared
// first so that it outlives the gateway.
struct SnapshotServer {
  SnapshotServer() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("gateway-session-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    std::ofstream(root / "index.html") << "<html></html>";
    gateway = vantor_gateway::VantorGateway::create(executor);
    // Filled before the server starts, so even the first request gets the full record.
    with_monitor_state(*gateway->monitor(),
                       [](TessnetMonitorInner& inner) { bench::fill(inner, kConnections, kVehicles / kConnections); });
    vantor_gateway::GatewayConfig config{vantor_gateway::StaticWebRoot{root}, std::nullopt, 0, false};
    std::promise<std::uint16_t> bound;
    auto bound_port = bound.get_future();
    boost::asio::co_spawn(
        executor.executor(),
        [](vantor_gateway::SharedGateway g, vantor_gateway::GatewayConfig c,
           std::promise<std::uint16_t>& out) -> boost::asio::awaitable<void> {
          auto starting = g->start_http(std::move(c));
          auto started = co_await std::move(starting);
          out.set_value(started.ok() ? started.value().port : 0);
        }(gateway, config, bound),
        boost::asio::detached);
    // Waits for the coroutine to report the port, 0 if the start failed. Clients may connect only
    // after this.
    port = bound_port.get();
  }
  // Waits for the stop to finish before letting the gateway go, and removes the web root only once
  // nothing serves from it.
  ~SnapshotServer() {
    boost::asio::co_spawn(executor.executor(), gateway->stop_http(), boost::asio::use_future).get();
    gateway.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  vantor::async::Executor executor{4, 1};
  fs::path root;
  vantor_gateway::SharedGateway gateway;
  std::uint16_t port = 0;
};

// Each client keeps one connection and asks `count` times; the bytes of the last body.
std::size_t ask_snapshots(std::uint16_t port, int count) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  // Sends each small request at once instead of letting the kernel hold it back to join it with
  // later data.
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/v1/tessnet/snapshot", 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  // Kept across the requests because a read may leave bytes beyond the current answer in it, and
  // the next read has to start with those.
  boost::beast::flat_buffer buffer;
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) {
    bhttp::write(socket, req);
    // A parser handles one message only, so each answer needs a new one, with its limit raised
    // before the read.
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(socket, buffer, parser);
    size = parser.get().body().size();
  }
  return size;
}

void BM_SnapshotRoute_8KeepAliveClients(benchmark::State& state) {
  // The library may call this function several times to find an iteration count. The static server
  // is built on the first call and kept until the process exits.
  static SnapshotServer server;
  constexpr int kPerClient = 20;
  std::size_t size_bytes = 0;
  for (auto _ : state) {
    // Threads and connections are made anew each pass, so their set-up is timed too, spread over 8
    // * 20 = 160 requests.
    std::vector<std::thread> clients;
    std::atomic<std::size_t> last{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] { last = ask_snapshots(server.port, kPerClient); });
    }
    // The threads refer to `last` and to this pass's locals, so all must end before the size is
    // read and the pass is over.
    for (auto& t : clients) t.join();
    size_bytes = last;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kClients * kPerClient));
  state.counters["body_bytes"] = static_cast<double>(size_bytes);
}

// Loops because a send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a signal that ends the process.
void send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("loopback send");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
void recv_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    // 0 means the peer has closed; treated as progress, it would make the loop run forever.
    if (n <= 0) throw std::runtime_error("loopback recv");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Baseline: a round trip of a small request and a snapshot-sized answer on raw loopback
// TCP, the physical limit of one keep-alive exchange.
void BM_RawLoopbackRoundTrip(benchmark::State& state) {
  // Filled like the route's server, so the answer is as large as its body, without the HTTP head.
  const SharedMonitorState monitor = bench::filled_state(kConnections, kVehicles / kConnections);
  const std::string answer = vantor::record::to_text(take_monitor_snapshot(*monitor));
  TcpPair pair;
  const std::string ask(64, 'g');
  // Takes both the 64-byte request and the answer, so it relies on the answer being the longer
  // one.
  std::vector<char> sink(answer.size());
  for (auto _ : state) {
    send_all(pair.sender, ask.data(), ask.size());
    recv_all(pair.receiver, sink.data(), ask.size());
    // One thread plays both ends, and nothing reads until this call returns. The whole answer must
    // therefore fit in the socket buffers.
    send_all(pair.receiver, answer.data(), answer.size());
    recv_all(pair.sender, sink.data(), answer.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_BodyReader_Mission);
BENCHMARK(BM_NlohmannParse_Mission);
BENCHMARK(BM_BodyReader_StartupQueue);
BENCHMARK(BM_NlohmannParse_StartupQueue);
BENCHMARK(BM_BodyReader_Text);
BENCHMARK(BM_NlohmannParse_Text);
BENCHMARK(BM_SnapshotUnderTheLock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBodyAfterTheLock)->Unit(benchmark::kMillisecond);
// Real time, because the benchmark's own thread mostly waits in join and its CPU time would leave
// out the clients and the server.
BENCHMARK(BM_SnapshotRoute_8KeepAliveClients)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLoopbackRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
