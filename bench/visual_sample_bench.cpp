// The visual-sample path from a received stream sample to the event's JSON text, against
// its physical limit: one base64 pass over the payload (and one memcpy for scale). The
// path moves the payload once and encodes it straight into the output, so it should sit
// close to the base64 baseline; a copy of the payload along the way would show here.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/topics/visual_sample.hpp"
#include "text/base64.hpp"

namespace {

using namespace tessnet_monitor;

protocol::StreamSample point_cloud(std::size_t payload_bytes, std::uint64_t sequence) {
    return {"lidar",
            "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1",
            {{"visual.kind", "point_cloud"},
             {"visual.reference_from_source.translation_xyz", "[0.5,0,-2]"},
             {"visual.reference_from_source.rotation_xyzw", "[0,0,1,0]"}},
            sequence,
            1,
            std::vector<std::uint8_t>(payload_bytes, 0x5A)};
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> from(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    set_bytes(state);
}

void BM_Base64(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        std::string out;
        vantor::text::base64_append(out, payload);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

// Accept the sample, keep its stored form and write the event as the forwarders do. The
// sample itself is built outside the timing, as the receive loop hands it over.
void BM_AcceptAndWriteEvent(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sample = point_cloud(size, ++sequence);
        state.ResumeTiming();
        auto event = model::accept_visual_sample(std::move(sample), {std::nullopt, "lidar", nullptr, nullptr, 1});
        auto stored = model::stored_visual_sample(*event);
        std::string text = vantor::record::to_text(*event);
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(stored.data_base64.view().data());
    }
    set_bytes(state);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_Base64)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_AcceptAndWriteEvent)->Arg(1 << 20)->Arg(8 << 20);

BENCHMARK_MAIN();
