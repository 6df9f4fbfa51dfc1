// The desktop bridge under Xvfb: a console call's round trip through the host for an inline
// and for a trivial spawned command (p50 and p99 over 1000 sequential calls), beside the page fetching a small file from the application scheme (WebKit's own
// round trip to the host process); and a 1 MB event: the main thread's share (handing the
// script to WebKit) and its delivery to a listener, beside copying 1 MB. Then the host's
// memory while a thread emits events far faster than a slow page takes them (a vehicle's
// telemetry and plain events, 8 KiB each, for 10 s) and 5 s after, beside its quiet figure
// (goal: at most 64 MiB above quiet, back within 10 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "page_run.hpp"
#include "webview_host/bridge_script.hpp"

namespace {

using namespace vantor::webview_host;
using nlohmann::ordered_json;

struct BenchHost {
  int acks = 0;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::unique_ptr<testing::HostHarness> harness;

  BenchHost() {
    IpcDispatcher commands;
    // Sequential calls arrive one round trip apart: the host's clock times them, since the
    // page's clock is coarsened to a millisecond.
    commands.add_inline("bench.inline", [this](Invocation&) {
      arrivals.push_back(std::chrono::steady_clock::now());
      return IpcOutcome::success(1);
    });
    commands.add_inline("bench.before_spawned", [this](Invocation&) {
      arrivals.push_back(std::chrono::steady_clock::now());
      return IpcOutcome::success(1);
    });
    commands.add_spawned("bench.spawned", [](Invocation&) -> boost::asio::awaitable<IpcOutcome> {
      co_return IpcOutcome::success(1);
    });
    commands.add_inline("bench.ack", [this](Invocation&) {
      ++acks;
      return IpcOutcome::success(nullptr);
    });
    harness = std::make_unique<testing::HostHarness>(std::move(commands),
                                                     std::vector<WindowOptions>{testing::test_window("bench")});
    harness->wait_ready("bench");
    harness->run_script("bench", "vantorHost.listen('bench://big', (e) => vantorHost.invoke('bench.ack', {n: e.payload.data.length}));");
  }
};

BenchHost& host() {
  static BenchHost instance;
  return instance;
}

double percentile_us(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// 1000 sequential calls of `call` (a JS expression yielding a promise) after 100 to warm up.
// The mean comes from the page's clock over the whole run; p50 and p99 from the host's
// arrival times when the command records them.
void percentile_run(benchmark::State& state, const std::string& call, bool host_timed) {
  auto& bench = host();
  std::string loop = "for (let i = 0; i < 1000; i++) await " + call + ";";
  std::string body = "for (let i = 0; i < 100; i++) await " + call + "; " + "const s = performance.now(); " + loop +
                     " return (performance.now() - s) / 1000;";
  for (auto _ : state) {
    bench.arrivals.clear();
    auto result = bench.harness->run_script("bench", body);
    if (!result.value("ok", false)) {
      state.SkipWithError(result.dump().c_str());
      return;
    }
    state.counters["mean_us"] = result["value"].get<double>() * 1000;
    if (host_timed && bench.arrivals.size() == 1100) {
      std::vector<double> gaps;
      for (std::size_t i = 101; i < bench.arrivals.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::micro>(bench.arrivals[i] - bench.arrivals[i - 1]).count());
      }
      state.counters["p50_us"] = percentile_us(gaps, 0.50);
      state.counters["p99_us"] = percentile_us(gaps, 0.99);
    }
  }
}

void BM_RoundTripInline(benchmark::State& state) { percentile_run(state, "vantorHost.invoke('bench.inline', {})", true); }
// A trivial spawned command, each call marked by an inline call just before it: the gap
// between two marks is one inline and one spawned round trip.
void BM_RoundTripInlineThenSpawned(benchmark::State& state) {
  percentile_run(state, "vantorHost.invoke('bench.before_spawned', {}).then(() => vantorHost.invoke('bench.spawned', {}))", true);
}
void BM_Baseline_SchemeFetch(benchmark::State& state) {
  percentile_run(state, "fetch('/page.js').then((r) => r.text())", false);
}
BENCHMARK(BM_RoundTripInline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripInlineThenSpawned)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_SchemeFetch)->Iterations(1)->Unit(benchmark::kMillisecond);

// The main thread's time for one 1 MB event in one window: handing it to WebKit.
void BM_Event1MB_MainThread(benchmark::State& state) {
  auto& bench = host();
  Window* window = bench.harness->app().window("bench");
  const auto text = std::make_shared<const std::string>(json_text(ordered_json{{"data", std::string(1 << 20, 'x')}}));
  for (auto _ : state) {
    int before = bench.acks;
    auto start = std::chrono::steady_clock::now();
    window->deliver_event("bench://big", text);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    bench.harness->wait_until([&] { return bench.acks > before; });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Event1MB_MainThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From emit on the calling thread (JSON text made there) to the listener's answer. Goal: at
// least 500 MB/s, read as the median of five runs (the `_median` row), since one run on a
// shared machine may fall short by chance.
constexpr double kEventDeliveredGoalMBps = 500;
void BM_Event1MB_Delivered(benchmark::State& state) {
  auto& bench = host();
  ordered_json payload{{"data", std::string(1 << 20, 'x')}};
  for (auto _ : state) {
    int before = bench.acks;
    auto start = std::chrono::steady_clock::now();
    bench.harness->app().emit("bench://big", payload);
    bench.harness->wait_until([&] { return bench.acks > before; });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
  state.counters["goal_MB_s"] = kEventDeliveredGoalMBps;  // at least, as the median
}
BENCHMARK(BM_Event1MB_Delivered)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_EventFloodMemory(benchmark::State& state) {
  auto& bench = host();
  auto& harness = *bench.harness;
  harness.run_script("bench", R"JS(
    window.floodSeen = 0;
    vantorHost.listen('bench://flood', () => {
      const t = performance.now();
      while (performance.now() - t < 1) {}
      ++window.floodSeen;
    });
    return true;
  )JS");
  const std::string filler(8192, 'x');
  double quiet = 0, peak = 0, after = 0;
  std::uint64_t emitted = 0;
  for (auto _ : state) {
    harness.wait_until([] { return false; }, 500);
    quiet = resident_mib();
    std::atomic<bool> flooding{true};
    std::thread producer([&] {
      for (std::uint64_t n = 0; flooding; ++n) {
        const ordered_json payload{{"n", n}, {"data", filler}};
        if (n % 2 == 0) {
          harness.app().emit("bench://flood", payload, "vehicle-" + std::to_string(n % 16));
        } else {
          harness.app().emit("bench://flood", payload);
        }
        ++emitted;
      }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    harness.wait_until([&] {
      peak = std::max(peak, resident_mib());
      return std::chrono::steady_clock::now() >= until;
    }, 20000);
    flooding = false;
    producer.join();
    harness.wait_until([] { return false; }, 5000);
    after = resident_mib();
  }
  auto seen = harness.run_script("bench", "return window.floodSeen;");
  state.counters["quiet_mib"] = quiet;
  state.counters["peak_above_quiet_mib"] = peak - quiet;
  state.counters["goal_peak_mib"] = 64;
  state.counters["after_above_quiet_pct"] = quiet > 0 ? 100.0 * (after - quiet) / quiet : 0;
  state.counters["goal_after_pct"] = 10;
  state.counters["emitted"] = static_cast<double>(emitted);
  state.counters["page_took"] = seen.value("value", 0.0);
  state.counters["dropped"] = static_cast<double>(harness.app().events_dropped());
  state.counters["coalesced"] = static_cast<double>(harness.app().events_coalesced());
}
BENCHMARK(BM_EventFloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Baseline_Memcpy1MB(benchmark::State& state) {
  std::vector<char> from(1 << 20, 'x'), to(1 << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Baseline_Memcpy1MB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
