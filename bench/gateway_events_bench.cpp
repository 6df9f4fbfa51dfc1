// The event socket fan-out over 127.0.0.1: per 100 ms of traffic, ten telemetry events and
// one 500 KB point cloud to 1, 4 and 16 live clients plus one client that never reads.
// Reported: the cost per event, the producer's longest send (it never waits on a client),
// and the process's memory growth once the channels are full (the stalled client skips
// events instead of queueing them). Beside it, the frame text made once against once per
// client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "async/executor.hpp"
#include "async/manual_steady_clock.hpp"
#include "vantor_gateway/http/events/event_texts.hpp"
#include "vantor_gateway/http/events/events.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace vantor_gateway;

// 500 * 1024 is 512,000 raw bytes. The bytes-per-second figure counts these, not the longer frame
// text made from them.
constexpr std::size_t kCloudBytes = 500 * 1024;
constexpr int kTelemetryPerCloud = 10;
constexpr int kWarmupRounds = 300;  // past the channel capacity, so later growth is a leak

// Multiplies the resident page count, the second field of statm, by the page size: 25,600 pages of
// 4,096 bytes give 100. If the file can't be read, both counts stay 0 and so does the result.
double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TessnetVisualSampleEvent cloud(std::uint64_t sequence) {
  TessnetVisualSampleEvent e;
  e.connection_id = "c1";
  e.vehicle_key = "v1";
  e.session_id = 1;
  e.sample.stream_uid = "lidar";
  e.sample.visual_kind = "point_cloud";
  e.sample.sequence = sequence;
  std::vector<std::uint8_t> bytes(kCloudBytes);
  // The sequence shifts the whole pattern, so clouds with neighbouring sequences differ in every
  // byte. With sequence 1, byte 10 is 311 mod 256 = 55.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + sequence);
  // The size has to be read before the next line moves the vector away.
  e.sample.data_size = bytes.size();
  e.sample.data_base64 = vantor::record::SharedBytes(std::move(bytes));
  return e;
}

// A blocking WebSocket client. The io_context is never run and only has to outlive the socket, so
// it is declared first. The thread holds `this`, so a Reader must stay at one address; the rig
// keeps each in a unique_ptr.
struct Reader {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::atomic<std::uint64_t> clouds{0};
  std::thread thread;

  void open(std::uint16_t port) {
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws.handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
    ws.read_message_max(64 * 1024 * 1024);
  }
  void run() {
    thread = std::thread([this] {
      boost::beast::flat_buffer buffer;
      for (;;) {
        boost::system::error_code ec;
        ws.read(buffer, ec);
        // The loop's only way out. Stopping the gateway makes the blocked read fail, and that lets
        // the thread be joined.
        if (ec) return;
        const auto view = std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
        // Looks for the visual kind that cloud() sets, in quotes, instead of parsing the JSON,
        // which keeps the client's own work small.
        if (view.find("\"point_cloud\"") != std::string_view::npos) clouds.fetch_add(1);
        // A read appends to the buffer. Without this, an old cloud would still be found behind the
        // next message and be counted again.
        buffer.consume(buffer.size());
      }
    });
  }
};

// The executor is declared first, so it is destroyed last, after the gateway and the clients that
// depend on it.
struct Rig {
  vantor::async::Executor executor{2, 1};
  fs::path root;
  std::shared_ptr<vantor::async::ManualSteadyClock> clock = std::make_shared<vantor::async::ManualSteadyClock>();
  SharedGateway gateway;
  std::vector<std::unique_ptr<Reader>> live;
  std::unique_ptr<Reader> stalled;

  explicit Rig(int clients) {
    std::random_device rd;
    root = fs::temp_directory_path() / ("gateway-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    std::ofstream(root / "index.html") << "<html></html>";
    GatewayOptions options;
    // Event time moves only when await_clouds advances this clock, so flushes follow the
    // benchmark's rounds and not real time.
    options.event_clock = clock;
    gateway = VantorGateway::create(executor.executor(), options);
    const auto port = asio::co_spawn(
                          executor.executor(),
                          [](SharedGateway g, fs::path web) -> asio::awaitable<std::uint16_t> {
                            GatewayConfig config{StaticWebRoot{web}, std::nullopt, 0, false};
                            auto started = co_await g->start_http(std::move(config));
                            co_return started.ok() ? started.value().port : std::uint16_t{0};
                          }(gateway, root),
                          asio::use_future)
                          .get();
    for (int i = 0; i < clients; ++i) {
      live.push_back(std::make_unique<Reader>());
      live.back()->open(port);
    }
    // Connected and subscribed like the others, but run() is never called on it, so nothing takes
    // its frames off the socket.
    stalled = std::make_unique<Reader>();
    stalled->open(port);
    // Ready once every client holds its subscriptions; the shell channel is subscribed last.
    TessnetShellOutputEvent ready;
    while (gateway->shell_sender().send(ready) < static_cast<std::size_t>(clients) + 1) std::this_thread::yield();
    for (auto& r : live) r->run();
  }
  // The stop comes first because the live readers sit in a blocking read; joining them before it
  // would hang. The error code keeps a failed removal from throwing out of the destructor.
  ~Rig() {
    asio::co_spawn(executor.executor(), gateway->stop_http(), asio::use_future).get();
    for (auto& r : live) r->thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Flushes until every live client has its point clouds, or gives up after 5 s.
  void await_clouds(std::uint64_t count) {
    // One deadline for all clients together, not 5 s for each.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto& r : live) {
      // `count` is the total since the start, not per round. A live client that missed one cloud
      // would hold up each later round for the full 5 s.
      while (r->clouds.load() < count && std::chrono::steady_clock::now() < give_up) {
        clock->advance(http::events::kFlushPeriod);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
};

void BM_EventFanout(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Rig rig(clients);
  std::vector<TessnetVisualSampleEvent> clouds;
  // Built before the loop so that filling 500 KB is not timed. The rounds reuse the eight in turn:
  // round 9 sends cloud 9 % 8 = 1.
  for (std::uint64_t i = 0; i < 8; ++i) clouds.push_back(cloud(i));
  TessnetTelemetrySnapshotEvent telemetry;
  telemetry.connection_id = "c1";
  telemetry.vehicle_key = "v1";
  telemetry.session_id = 1;
  auto telemetry_tx = rig.gateway->telemetry_sender();
  auto visual_tx = rig.gateway->visual_sender();

  std::uint64_t round = 0;
  double warm_rss = 0;
  std::chrono::nanoseconds longest_send{0};
  // Keeps the maximum over the whole run, warm-up rounds included, so a single blocked send shows
  // up in the counter.
  const auto timed_send = [&](auto&& send) {
    const auto t0 = std::chrono::steady_clock::now();
    send();
    longest_send = std::max(longest_send, std::chrono::steady_clock::now() - t0);
  };
  for (auto _ : state) {
    for (int i = 0; i < kTelemetryPerCloud; ++i) {
      telemetry.session_id = round;
      timed_send([&] { telemetry_tx.send(telemetry); });
    }
    timed_send([&] { visual_tx.send(clouds[round % clouds.size()]); });
    ++round;
    // `round` has just been raised, so it equals the number of clouds sent so far, which is what
    // the readers' counters must reach.
    rig.await_clouds(round);
    if (round == kWarmupRounds) warm_rss = rss_mb();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(round) * (kTelemetryPerCloud + 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(round * kCloudBytes * static_cast<std::uint64_t>(clients)));
  state.counters["longest_send_us"] = std::chrono::duration<double, std::micro>(longest_send).count();
  // Stays 0 unless the run reaches the warm-up round; with 600 iterations the growth covers the
  // last 300.
  state.counters["rss_growth_MB"] = warm_rss > 0 ? rss_mb() - warm_rss : 0;
  // 600 rounds make 6,600 events. 6,600 texts give 1, one text for all clients; a text per client
  // would raise the figure with the client count.
  state.counters["texts_per_event"] =
      static_cast<double>(rig.gateway->event_texts().serialised()) / static_cast<double>(round * (kTelemetryPerCloud + 1));
}
// The fixed count guarantees that the warm-up round is reached. Real time is used because the
// sending and reading happen on other threads.
BENCHMARK(BM_EventFanout)->Arg(1)->Arg(4)->Arg(16)->Iterations(600)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One point cloud's frame text for N clients: made once and shared, against made per client.
void BM_CloudTextShared(benchmark::State& state) {
  http::events::EventTexts texts;
  for (auto _ : state) {
    // A new event each pass. Its 500 KB fill is timed here and in the per-client benchmark alike,
    // so the difference between the two is the text work.
    auto event = std::make_shared<const TessnetVisualSampleEvent>(cloud(1));
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(texts.text(event));
  }
}
BENCHMARK(BM_CloudTextShared)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_CloudTextPerClient(benchmark::State& state) {
  for (auto _ : state) {
    auto event = std::make_shared<const TessnetVisualSampleEvent>(cloud(1));
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(http::events::host_event_text(*event));
  }
}
BENCHMARK(BM_CloudTextPerClient)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
