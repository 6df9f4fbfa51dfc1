// The visual-sample path from a received stream sample to the event's JSON text, against
// its physical limit: one base64 pass over the payload (and one memcpy for scale). The
// path moves the payload once and encodes it straight into the output, so it should sit
// close to the base64 baseline; a copy of the payload along the way would show here.
//
// Point-cloud frames of a million points: the float frame's check (every float read once)
// next to one memcpy of its 16 MB, and the quantized frame's check with the whole event
// build (check, record, preview, JSON text) next to one memcpy of its 8 MB. The float frame
// of a million points is above the 8 MiB sample limit, so only its check is measured.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/topics/visual_sample.hpp"
#include "tessnet_monitor/runtime/visual_point_cloud.hpp"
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

constexpr std::uint32_t kMillionPoints = 1'000'000;

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> cloud_frame(const char* magic, std::uint32_t points, std::uint32_t stride) {
    std::vector<std::uint8_t> out(16 + static_cast<std::size_t>(points) * stride, 0);
    std::memcpy(out.data(), magic, 4);
    out[4] = 1;  // version
    out[6] = 1;  // intensity present
    put_u32(out, 8, points);
    put_u32(out, 12, stride);
    const float value = 0.25F;
    for (std::size_t at = 16; stride == 16 && at < out.size(); at += 4) std::memcpy(out.data() + at, &value, 4);
    return out;
}

void memcpy_of(benchmark::State& state, std::size_t size) {
    const std::vector<std::uint8_t> from(size, 0x5A);
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_MemcpyFloatCloud1M(benchmark::State& state) { memcpy_of(state, 16 + 16 * std::size_t{kMillionPoints}); }

void BM_ValidateFloatCloud1M(benchmark::State& state) {
    const auto frame = cloud_frame("TNPC", kMillionPoints, 16);
    for (auto _ : state) {
        auto count = runtime::visual_point_cloud::valid_point_cloud(frame);
        if (count != kMillionPoints) state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

void BM_MemcpyQuantizedCloud1M(benchmark::State& state) { memcpy_of(state, 16 + 8 * std::size_t{kMillionPoints}); }

void BM_QuantizedCloudEvent1M(benchmark::State& state) {
    const auto frame = cloud_frame("TNP2", kMillionPoints, 8);
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        state.PauseTiming();
        protocol::StreamSample sample{"lidar",
                                      std::string(runtime::visual_point_cloud::kQuantizedPointCloud),
                                      {{"visual.kind", "point_cloud"},
                                       {"visual.point_count", "1000000"},
                                       {"visual.quantization_scale_m", "0.01"},
                                       {"visual.origin_xyz", "[0,0,0]"},
                                       {"visual.intensity_min", "0"},
                                       {"visual.intensity_max", "1"},
                                       {"visual.reference_from_source", "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"}},
                                      ++sequence,
                                      1,
                                      frame};
        state.ResumeTiming();
        const model::VisualFrameCheck check = runtime::visual_point_cloud::frame_check(sample.metadata);
        auto event = model::accept_visual_sample(std::move(sample), {std::nullopt, "lidar", nullptr, &check, 1});
        if (!event) {
            state.SkipWithError("frame refused");
            break;
        }
        auto stored = model::stored_visual_sample(*event);
        std::string text = vantor::record::to_text(*event);
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(stored.data_base64.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

}  // namespace

BENCHMARK(BM_MemcpyFloatCloud1M);
BENCHMARK(BM_ValidateFloatCloud1M);
BENCHMARK(BM_MemcpyQuantizedCloud1M);
BENCHMARK(BM_QuantizedCloudEvent1M);
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_Base64)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_AcceptAndWriteEvent)->Arg(1 << 20)->Arg(8 << 20);

BENCHMARK_MAIN();
