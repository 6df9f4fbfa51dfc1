// The program's start-up: from launch until its embedded gateway accepts a connection on
// 127.0.0.1, under Xvfb, beside the launch of a program that does nothing (the baseline of
// fork and exec), the launch of a program that only links GTK and WebKitGTK (the floor the
// libraries' loading sets) and the 5000 ms start-up budget (goal: under 300 ms).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.hpp"
#include "testsupport/test_port.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
  return !ec;
}

pid_t launch(const char* program, const fs::path& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    if (freopen("/dev/null", "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void BM_StartupToGatewayListening(benchmark::State& state) {
  vantor::webview_host::testing::ensure_xvfb();
  vantor::platform::testing::TempDir home;
  const std::uint16_t port = vantor::testsupport::claim_test_port();
  fs::create_directories(home.path() / "config" / "com.vantor.gcs");
  std::ofstream(home.path() / "config" / "com.vantor.gcs" / "app-shell-settings.json")
      << "{\"gatewayPort\":" << port << "}";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = launch(VANTOR_GCS_PROGRAM, home.path());
    while (!accepts(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    state.PauseTiming();
    stop(pid);
    // Until nothing answers on the port any more: a listener some child process still held
    // would answer the next launch's connection before that program listens.
    while (accepts(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  state.counters["budget_ms"] = 5000;
  state.counters["goal_ms"] = 300;
}
BENCHMARK(BM_StartupToGatewayListening)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void launch_and_wait(benchmark::State& state, const char* program) {
  vantor::platform::testing::TempDir home;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = launch(program, home.path());
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_BaselineLaunchOfAProgramThatDoesNothing(benchmark::State& state) { launch_and_wait(state, "/bin/true"); }
BENCHMARK(BM_BaselineLaunchOfAProgramThatDoesNothing)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BaselineLaunchOfAProgramLinkedToWebKitGtk(benchmark::State& state) {
  launch_and_wait(state, WEBKIT_PROGRAM_FLOOR);
}
BENCHMARK(BM_BaselineLaunchOfAProgramLinkedToWebKitGtk)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
