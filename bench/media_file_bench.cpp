// GET /api/v1/media/{token} of a 1 GiB published file by 8 keep-alive clients at once over
// 127.0.0.1, beside 8 runs of `cat` of the same file into /dev/null (the plain read path),
// 8 raw loopback TCP streams of 1 GiB each at once (the plain transport), and 8 raw streams
// each sending the file itself with sendfile (the machine's floor for serving a file). The
// raw streams are sent by as many threads as the server has task threads (4), as the server
// sends: with a thread for each stream, a loaded machine gave the baseline twice the
// server's share of its processors, and the ratio fell from about 1 to 0.5 as the load rose.
// The ratio counters are the answer's rate as a share of the raw streams' rates. The
// counter rss_growth_kib is the process's resident growth over the run (the body is
// streamed, so it stays near the read buffers, never the file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "loopback_tcp.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"

namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr int kClients = 8;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct MediaServer {
  MediaServer() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("media-file-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    std::ofstream(root / "index.html") << "<html></html>";
    file = root / "asset.mp4";
    {
      // Real bytes, not a sparse file: both sides read the same pages.
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      std::mt19937 generator(7);
      for (char& c : block) c = static_cast<char>(generator() & 0xff);
      for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), block.size());
    }
    gateway = vantor_gateway::VantorGateway::create(executor);
    token = vantor_gateway::operations_media::random_media_token().value();
    (*gateway->media_cache().try_write())
        ->emplace(token, vantor_gateway::operations_media::CachedMediaFile{
                             std::nullopt, "c1::uav-1", "asset-1", std::string(64, '0'), file.string(), "video/mp4",
                             "asset.mp4", kFileBytes, false});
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
    port = bound_port.get();
  }
  ~MediaServer() {
    boost::asio::co_spawn(executor.executor(), gateway->stop_http(), boost::asio::use_future).get();
    gateway.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  vantor::async::Executor executor{4, 1};  // the program's four task threads
  fs::path root;
  fs::path file;
  std::string token;
  vantor_gateway::SharedGateway gateway;
  std::uint16_t port = 0;
};

MediaServer& server() {
  static MediaServer s;
  return s;
}

// One whole GET, the body read and dropped; the bytes received. The body is read as the raw
// streams' receivers read (256 KiB at a time), not through the parser, whose buffer would
// keep each read to the few hundred bytes it held after the head and make the client the
// bottleneck.
std::uint64_t fetch(std::uint16_t port, const std::string& target) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  bhttp::write(socket, req);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.body_limit(boost::none);
  bhttp::read_header(socket, buffer, parser);
  const auto declared = parser.content_length();
  if (parser.get().result() != bhttp::status::ok || !declared) return 0;
  std::uint64_t received = buffer.size();  // body bytes that came with the head
  std::vector<char> chunk(256 * 1024);
  boost::system::error_code ec;
  while (received < *declared && !ec) received += socket.read_some(boost::asio::buffer(chunk), ec);
  return received;
}

constexpr int kServerThreads = 4;  // the task threads of MediaServer's executor, the program's

// 8 plain loopback TCP connections at once, each carrying 1 GiB and read as the clients read
// (256 KiB), sent by as many threads as the server has task threads, each keeping its share
// of the connections going with non-blocking sends as the server does (a sending thread for
// every connection got twice the server's processors on a machine with them to spare). The
// seconds it took, or a negative figure when a stream carried less.
template <typename Send>
double raw_streams_round(const Send& send_some) {
  std::vector<std::unique_ptr<TcpPair>> pairs;
  for (int c = 0; c < kClients; ++c) {
    pairs.push_back(std::make_unique<TcpPair>());
    ::fcntl(pairs.back()->sender, F_SETFL, ::fcntl(pairs.back()->sender, F_GETFL) | O_NONBLOCK);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < kServerThreads; ++t) {
    senders.emplace_back([&send_some, &pairs, t] {
      std::vector<TcpPair*> mine;
      std::vector<std::uint64_t> sent;
      for (int c = t; c < kClients; c += kServerThreads) mine.push_back(pairs[static_cast<std::size_t>(c)].get());
      sent.assign(mine.size(), 0);
      for (;;) {
        std::vector<pollfd> waiting;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (sent[i] < kFileBytes) waiting.push_back({mine[i]->sender, POLLOUT, 0});
        }
        if (waiting.empty()) return;
        if (::poll(waiting.data(), waiting.size(), 1000) <= 0) return;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (sent[i] >= kFileBytes) continue;
          // Until the socket is full, as the server's sendfile loop does.
          for (;;) {
            const ssize_t n = send_some(*mine[i], sent[i]);
            if (n <= 0) {
              if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) sent[i] = kFileBytes;
              break;
            }
            sent[i] += static_cast<std::uint64_t>(n);
            if (sent[i] >= kFileBytes) break;
          }
        }
      }
    });
  }
  std::vector<std::future<std::uint64_t>> streams;
  for (auto& pair : pairs) {
    streams.push_back(std::async(std::launch::async, [p = pair.get()] {
      std::vector<char> chunk(256 * 1024);
      std::uint64_t received = 0;
      while (received < kFileBytes) {
        const ssize_t n = ::recv(p->receiver, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        received += static_cast<std::uint64_t>(n);
      }
      return received;
    }));
  }
  std::uint64_t total = 0;
  for (auto& s : streams) total += s.get();
  for (auto& t : senders) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return total == kFileBytes * kClients ? seconds : -1;
}

template <typename Send>
void raw_streams(benchmark::State& state, const Send& send_some) {
  for (auto _ : state) {
    if (raw_streams_round(send_some) < 0) state.SkipWithError("a stream carried less than 1 GiB");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes * kClients));
}

// The transport baseline: each stream's 1 GiB written 64 KiB at a time from one block that
// stays in the processor's cache.
ssize_t send_from_block(TcpPair& p, std::uint64_t sent) {
  static const std::vector<std::uint8_t> block(64 * 1024, 0x5A);
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kFileBytes - sent));
  return ::send(p.sender, block.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void BM_RawTcp_8Streams_1GiB(benchmark::State& state) { raw_streams(state, send_from_block); }

// The machine's floor for serving a file: the same 8 streams, each sending the media file
// itself with sendfile, so the bytes come from the page cache as the server's do.
ssize_t send_the_file(TcpPair& p, std::uint64_t sent) {
  static const int fd = ::open(server().file.string().c_str(), O_RDONLY | O_CLOEXEC);
  off_t at = static_cast<off_t>(sent);
  return ::sendfile(p.sender, fd, &at, static_cast<std::size_t>(kFileBytes - sent));
}

void BM_RawSendfile_8Streams_1GiB(benchmark::State& state) { raw_streams(state, send_the_file); }

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Loopback's own rate moves by 2-4x over minutes on a shared machine: each round of the
// answer is taken between a round of each baseline, and a ratio is the median of the rounds'
// ratios, so a fast or slow period moves both sides of it.
void BM_MediaGet_8Clients_1GiB(benchmark::State& state) {
  MediaServer& s = server();
  const std::string target = "/api/v1/media/" + s.token;
  const long rss_before = resident_kib();
  long rss_peak = rss_before;
  std::vector<double> vs_tcp, vs_sendfile;
  for (auto _ : state) {
    state.PauseTiming();
    const double tcp_seconds = raw_streams_round(send_from_block);
    const double sendfile_seconds = raw_streams_round(send_the_file);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::uint64_t>> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, fetch, s.port, target));
    std::uint64_t total = 0;
    for (auto& c : clients) total += c.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (total != kFileBytes * kClients) state.SkipWithError("a client received less than the file");
    if (tcp_seconds > 0) vs_tcp.push_back(tcp_seconds / seconds);
    if (sendfile_seconds > 0) vs_sendfile.push_back(sendfile_seconds / seconds);
    rss_peak = std::max(rss_peak, resident_kib());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes * kClients));
  state.counters["rss_growth_kib"] = static_cast<double>(rss_peak - rss_before);
  for (std::size_t round = 0; round < vs_tcp.size(); ++round) {
    state.counters["vs_raw_tcp_8_run" + std::to_string(round + 1)] = vs_tcp[round];
  }
  state.counters["vs_raw_tcp_8"] = median_of(vs_tcp);
  state.counters["vs_raw_tcp_8_goal"] = 0.8;  // at least
  state.counters["vs_raw_sendfile_8"] = median_of(vs_sendfile);
}

// The baseline: the same bytes through `cat`, 8 at once.
void BM_Cat_8Readers_1GiB(benchmark::State& state) {
  MediaServer& s = server();
  const std::string command = "cat '" + s.file.string() + "' > /dev/null";
  for (auto _ : state) {
    std::vector<std::future<int>> readers;
    for (int c = 0; c < kClients; ++c) {
      readers.push_back(std::async(std::launch::async, [&command] { return std::system(command.c_str()); }));
    }
    for (auto& r : readers) {
      if (r.get() != 0) state.SkipWithError("cat failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes * kClients));
}

BENCHMARK(BM_Cat_8Readers_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawTcp_8Streams_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawSendfile_8Streams_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MediaGet_8Clients_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
