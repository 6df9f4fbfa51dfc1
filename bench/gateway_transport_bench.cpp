// The gateway under callers that hold connections without finishing a request, with the
// program's own deadlines and connection counts: 1,500 connections that send nothing, and
// 300 that each declare a 2 MiB body and send all but its last byte. The callers run in a
// child process (this program again, "--hold"), so the descriptors counted are the
// gateway's alone. Reported next to the quiet baseline of the same run: the process's
// descriptors and memory while they are held and after the deadlines, the connections
// still open past the deadline, and the time of one loopback GET while they are held; the
// memory after each of three rounds on one gateway.
// Goals: at most 1,100 descriptors, none open past the deadline, memory back within 10 %
// after the close, the GET under 1 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "async/executor.hpp"
#include "platform/process_limits.hpp"
#include "vantor_gateway/operations/gateway.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using namespace vantor_gateway;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 2 * 1024 * 1024;

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return static_cast<double>(n);
}

// The child: opens `count` connections (each with a body cut one byte short when `bodies`),
// says "ready" and holds them until its input closes.
int hold(std::uint16_t port, int count, bool bodies) {
  vantor::platform::raise_descriptor_limit();
  asio::io_context io;
  std::vector<tcp::socket> held;
  const std::string head = "POST /api/v1/diagnostics/frontend-error HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kBodyBytes) + "\r\n\r\n";
  const std::string body(kBodyBytes - 1, ' ');
  for (int i = 0; i < count; ++i) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) continue;
    if (bodies) {
      asio::write(socket, asio::buffer(head), ec);
      if (!ec) asio::write(socket, asio::buffer(body), ec);
    }
    held.push_back(std::move(socket));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;

  Child(std::uint16_t port, int count, bool bodies) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string port_text = std::to_string(port), count_text = std::to_string(count);
    std::string mode = bodies ? "bodies" : "idle";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--hold";
    char* argv[] = {self.data(), flag.data(), port_text.data(), count_text.data(), mode.data(), nullptr};
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    from_child = out[0];
  }
  bool ready() const {
    char line[16] = {};
    return pid > 0 && ::read(from_child, line, sizeof line - 1) > 0 && std::strncmp(line, "ready", 5) == 0;
  }
  ~Child() {
    if (to_child >= 0) ::close(to_child);
    if (from_child >= 0) ::close(from_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// The bound port, or 0.
asio::awaitable<std::uint16_t> start(SharedGateway gateway, GatewayConfig config) {
  auto started = co_await gateway->start_http(std::move(config));
  co_return started.ok() ? started.value().port : std::uint16_t{0};
}

struct Rig {
  vantor::async::Executor executor{4, 4};
  fs::path root;
  SharedGateway gateway;
  std::uint16_t port = 0;

  Rig() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("gateway-transport-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    std::ofstream(root / "index.html") << "<html></html>";
    gateway = VantorGateway::create(executor, GatewayOptions{});
    port = asio::co_spawn(executor.executor(), start(gateway, GatewayConfig{StaticWebRoot{root}, std::nullopt, 0, false}),
                          asio::use_future)
               .get();
  }
  ~Rig() {
    asio::co_spawn(executor.executor(), gateway->stop_http(), asio::use_future).get();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One GET on a new connection, in milliseconds; a failure counts as a minute.
  double get_ms() const {
    const auto start = Clock::now();
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/v1/gateway/status", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    if (!ec) bhttp::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    if (!ec) bhttp::read(socket, buffer, res, ec);
    if (ec || res.result_int() != 200) return 60'000;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  double median_get_ms() const {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) times.push_back(get_ms());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  // Waits until every connection the server let in is closed again, at most `limit`.
  bool drained(std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (gateway->open_http_connections() > 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

struct Round {
  double held_fds = 0, held_rss = 0, held_get = 0, open_past_deadline = 0, after_fds = 0, after_rss = 0;
};

// One round: the child holds its connections, the measures are taken while they are held
// and once the deadlines have closed them, and the child goes.
std::optional<Round> hold_round(const Rig& rig, int count, bool bodies) {
  Round round;
  const auto before = rig.gateway->admitted_http_connections();
  {
    Child child(rig.port, count, bodies);
    if (!child.ready()) return std::nullopt;
    // All of them through the accept loop (or refused by it) before the measure.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (rig.gateway->admitted_http_connections() < before + static_cast<std::uint64_t>(count) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The bodies sent are read (the memory stops growing) before the measure.
    for (double last = -1; std::abs(rss_mb() - last) > 1.0 && Clock::now() < deadline;) {
      last = rss_mb();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    round.held_fds = descriptors();
    round.held_rss = rss_mb();
    round.held_get = rig.median_get_ms();
    // Past the head deadline (10 s) or the body's stall deadline (10 s after its last byte).
    rig.drained(std::chrono::seconds(60));
    round.open_past_deadline = static_cast<double>(rig.gateway->open_http_connections());
    round.after_fds = descriptors();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the trim after the last close
  round.after_rss = rss_mb();
  return round;
}

void held_connections(benchmark::State& state, int count, bool bodies) {
  vantor::platform::raise_descriptor_limit();
  vantor::platform::return_large_allocations();
  for (auto _ : state) {
    Rig rig;
    rig.median_get_ms();  // warm
    const double quiet_fds = descriptors();
    const double quiet_rss = rss_mb();
    const double quiet_get = rig.median_get_ms();
    const auto started = Clock::now();
    // Three rounds on one gateway: what one round leaves, the next must not add to.
    std::vector<Round> rounds;
    for (int i = 0; i < 3; ++i) {
      auto round = hold_round(rig, count, bodies);
      if (!round) {
        state.SkipWithError("the holding child did not start");
        return;
      }
      rounds.push_back(*round);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    const Round& first = rounds.front();
    state.counters["fds_quiet"] = quiet_fds;
    state.counters["fds_held"] = first.held_fds;
    state.counters["fds_after"] = first.after_fds;
    state.counters["open_past_deadline"] = first.open_past_deadline;
    state.counters["rss_quiet_MB"] = quiet_rss;
    state.counters["rss_held_MB"] = first.held_rss;
    state.counters["rss_after_1_MB"] = first.after_rss;
    state.counters["rss_after_2_MB"] = rounds[1].after_rss;
    state.counters["rss_after_3_MB"] = rounds[2].after_rss;
    double worst_after = 0;
    for (const Round& r : rounds) worst_after = std::max(worst_after, r.after_rss);
    state.counters["rss_after_over_quiet_pct"] = (worst_after / quiet_rss - 1) * 100;  // goal: at most 10
    state.counters["get_quiet_ms"] = quiet_get;
    state.counters["get_held_ms"] = first.held_get;
  }
}

void BM_IdleConnections(benchmark::State& state) { held_connections(state, 1500, false); }
void BM_HalfSentBodies(benchmark::State& state) { held_connections(state, 300, true); }

BENCHMARK(BM_IdleConnections)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HalfSentBodies)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hold") {
    return hold(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]), std::string(argv[4]) == "bodies");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
