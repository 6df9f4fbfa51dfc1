// Building and writing the whole monitor snapshot, which happens under the one monitor lock
// on every command and every browser poll, for 1, 8, 32 and 100 connected vehicles. Baselines of
// the same run: copying the vehicle tables the snapshot reads, and writing a plain JSON
// value of the same size.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <string>

#include "record/record.hpp"
#include "snapshot_fill.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"

namespace {

using namespace tessnet_monitor::model;
using namespace std::chrono_literals;
using bench::filled_state;

void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

// The second argument, when 1, trims the heap before each build, outside the timing: the
// process trims at most once a second, and a poll after a trim finds what the last one
// freed given back.
void trim_if_asked(benchmark::State& state) {
    if (state.range(1) == 0) return;
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The lock is held for this part only.
void BM_BuildSnapshot(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TessnetMonitorSnapshot snapshot = take_monitor_snapshot(*monitor);
        benchmark::DoNotOptimize(snapshot.vehicles.data());
    }
}

// An HTTP body: build, then write text after the lock is released.
void BM_BuildAndWriteText(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    std::size_t size_bytes = 0;
    const long faults = minor_faults();
    for (auto _ : state) {
        trim_if_asked(state);
        std::string body;
        vantor::record::append_text(body, take_monitor_snapshot(*monitor));
        size_bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["page_faults"] = static_cast<double>(minor_faults() - faults) / static_cast<double>(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(size_bytes);
    set_bytes(state, size_bytes);
}

// The same as the snapshot route writes it: the record and the text kept between builds.
void BM_BuildAndWriteKeptText(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    SnapshotText text;
    std::size_t size_bytes = 0;
    const long faults = minor_faults();
    for (auto _ : state) {
        trim_if_asked(state);
        const std::string_view body = text.write(*monitor);
        size_bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["page_faults"] = static_cast<double>(minor_faults() - faults) / static_cast<double>(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(size_bytes);
    set_bytes(state, size_bytes);
}

// An IPC result: build, then the value tree that the host turns into text.
void BM_BuildAndWriteValue(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::ordered_json value = vantor::record::to_value(take_monitor_snapshot(*monitor));
        benchmark::DoNotOptimize(value.size());
    }
}

// Baseline: copying the vehicle tables and the two lists, which any deep copy must do.
void BM_CopyVehicleTables(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        with_monitor_state(*monitor, [](TessnetMonitorInner& inner) {
            auto vehicles = inner.vehicles;
            auto events = inner.events;
            auto logs = inner.logs;
            benchmark::DoNotOptimize(vehicles.size() + events.size() + logs.size());
        });
    }
}

// Baseline: writing a plain JSON value as large as the snapshot, without building it.
void BM_DumpPlainValue(benchmark::State& state) {
    const SharedMonitorState monitor = filled_state(static_cast<int>(state.range(0)));
    const nlohmann::ordered_json value = vantor::record::to_value(take_monitor_snapshot(*monitor));
    std::size_t size_bytes = 0;
    for (auto _ : state) {
        std::string text = value.dump();
        size_bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    set_bytes(state, size_bytes);
}

BENCHMARK(BM_BuildSnapshot)->Arg(1)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_BuildAndWriteText)->ArgsProduct({{1, 8, 32, 100}, {0, 1}});
BENCHMARK(BM_BuildAndWriteKeptText)->ArgsProduct({{1, 8, 32, 100}, {0, 1}});
BENCHMARK(BM_BuildAndWriteValue)->Arg(1)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_CopyVehicleTables)->Arg(1)->Arg(8)->Arg(32)->Arg(100);
BENCHMARK(BM_DumpPlainValue)->Arg(1)->Arg(8)->Arg(32)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
