// Frame encode and decode throughput against the two physical limits of the format: one
// copy of the bytes (memcpy) and one FNV-1a-32 pass over them (wide, and as its byte chain).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>

#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace {

using tessnet::v2::Bytes;
using tessnet::v2::Envelope;
using tessnet::v2::WireCodec;

Envelope envelope_with_payload(std::size_t payload_bytes) {
    Envelope e;
    e.source_uid = "gcs-1";
    e.target = tessnet::v2::TargetSelector::entity("uav-1");
    e.type = {"com.kestrane.vantor", 2, 0, "uav.telemetry"};
    e.timestamp_ms = 1;
    e.message_id = 1;
    e.payload.assign(payload_bytes, 0x5A);
    return e;
}

void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

void BM_Encode(benchmark::State& state) {
    const Envelope e = envelope_with_payload(static_cast<std::size_t>(state.range(0)));
    const WireCodec codec;
    for (auto _ : state) {
        Bytes frame = codec.encode(e, true);
        benchmark::DoNotOptimize(frame.data());
    }
    set_bytes(state, e.payload.size());
}

// Into a buffer that keeps its room from frame to frame, as a sender reuses one.
void BM_EncodeInto(benchmark::State& state) {
    const Envelope e = envelope_with_payload(static_cast<std::size_t>(state.range(0)));
    const WireCodec codec;
    Bytes frame;
    for (auto _ : state) {
        frame.clear();
        codec.encode_into(e, e.payload, true, &frame);
        benchmark::DoNotOptimize(frame.data());
    }
    set_bytes(state, e.payload.size());
}

// Views into the frame, as the receive loop decodes.
void BM_DecodeView(benchmark::State& state) {
    const WireCodec codec;
    const Bytes frame = codec.encode(envelope_with_payload(static_cast<std::size_t>(state.range(0))), true);
    for (auto _ : state) {
        auto result = codec.decode_view(frame.data(), frame.size());
        benchmark::DoNotOptimize(result.frame.payload.data());
    }
    set_bytes(state, frame.size());
}

// Into an envelope of its own.
void BM_Decode(benchmark::State& state) {
    const WireCodec codec;
    const Bytes frame = codec.encode(envelope_with_payload(static_cast<std::size_t>(state.range(0))), true);
    for (auto _ : state) {
        auto result = codec.decode(frame.data(), frame.size(), 0);
        benchmark::DoNotOptimize(result.envelope.payload.data());
    }
    set_bytes(state, frame.size());
}

// Baseline: copying the bytes into a fresh buffer once.
void BM_Memcpy(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        Bytes copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    set_bytes(state, source.size());
}

// Baseline: the trailer hash alone, as the codec computes it.
void BM_Fnv1a32(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tessnet::v2::fnv1a32(source.data(), source.size()));
    }
    set_bytes(state, source.size());
}

// The same hash as its byte chain, one xor and one multiply after the other: the limit
// the wide pass goes past.
void BM_Fnv1a32Chain(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tessnet::v2::fnv1a32_chain(source.data(), source.size()));
    }
    set_bytes(state, source.size());
}

// The encoder's copy of a payload into the frame and the frame's hash over it, as two passes
// (a copy, then the hash) and as the one pass the encoder takes for payloads of 8 to 256 KiB.
void BM_CopyThenFnv1a32(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
    Bytes frame(source.size());
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), source.size());
        benchmark::DoNotOptimize(tessnet::v2::fnv1a32(frame.data(), frame.size()));
    }
    set_bytes(state, source.size());
}

void BM_Fnv1a32Copy(benchmark::State& state) {
    const Bytes source(static_cast<std::size_t>(state.range(0)), 0x5A);
    Bytes frame(source.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tessnet::v2::fnv1a32_copy(frame.data(), source.data(), source.size()));
    }
    set_bytes(state, source.size());
}

double thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The floor of one frame encoded and decoded again: the two trailer-hash passes over it
// alone, in millions of frames per second on this thread's CPU clock.
double hash_floor_mps(std::size_t frame_bytes) {
    const Bytes frame(frame_bytes, 0x5A);
    constexpr int kHashPasses = 1'000'000;
    const double hash_start = thread_cpu_ns();
    for (int i = 0; i < kHashPasses; ++i) {
        benchmark::DoNotOptimize(tessnet::v2::fnv1a32(frame.data(), frame.size()));
    }
    const double hash_ns = (thread_cpu_ns() - hash_start) / kHashPasses;
    return 1e3 / (2 * hash_ns);
}

// Frames per second of the loop just timed, on the same thread CPU clock as the floor, and
// their share of the floor (x_floor).
void report_against_floor(benchmark::State& state, std::size_t frame_bytes, double floor_mps,
                          double loop_cpu_ns) {
    state.SetItemsProcessed(state.iterations());
    const double mps = loop_cpu_ns > 0 ? static_cast<double>(state.iterations()) * 1e3 / loop_cpu_ns : 0;
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
    state.counters["hash_floor_Mps"] = floor_mps;
    state.counters["Mps"] = mps;
    state.counters["x_floor"] = floor_mps > 0 ? mps / floor_mps : 0;
}

// One frame with a 100-byte payload encoded and decoded again as the runtime does it (the
// sender's buffer keeps its room, the receiver decodes to views), next to its floor measured
// just before (goal: at least 0.75 of it, printed as x_floor_goal).
void BM_EncodeDecodeFrames(benchmark::State& state) {
    const Envelope e = envelope_with_payload(100);
    const WireCodec codec;
    Bytes encoded;
    codec.encode_into(e, e.payload, true, &encoded);
    const std::size_t frame_bytes = encoded.size();
    const double floor = hash_floor_mps(frame_bytes);
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        encoded.clear();
        codec.encode_into(e, e.payload, true, &encoded);
        auto result = codec.decode_view(encoded.data(), encoded.size());
        benchmark::DoNotOptimize(result.frame.payload.data());
    }
    report_against_floor(state, frame_bytes, floor, thread_cpu_ns() - start);
    state.counters["x_floor_goal"] = 0.75;
}

// The same through whole values: a fresh frame vector and a decoded envelope of its own.
void BM_EncodeDecodeFramesToEnvelope(benchmark::State& state) {
    const Envelope e = envelope_with_payload(100);
    const WireCodec codec;
    const std::size_t frame_bytes = codec.encode(e, true).size();
    const double floor = hash_floor_mps(frame_bytes);
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        Bytes encoded = codec.encode(e, true);
        auto result = codec.decode(encoded.data(), encoded.size(), 0);
        benchmark::DoNotOptimize(result.envelope.payload.data());
    }
    report_against_floor(state, frame_bytes, floor, thread_cpu_ns() - start);
}

#define PAYLOAD_SIZES Arg(100)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)
BENCHMARK(BM_Memcpy)->PAYLOAD_SIZES;
BENCHMARK(BM_Fnv1a32)->PAYLOAD_SIZES;
BENCHMARK(BM_Fnv1a32Chain)->PAYLOAD_SIZES;
BENCHMARK(BM_CopyThenFnv1a32)->PAYLOAD_SIZES;
BENCHMARK(BM_Fnv1a32Copy)->PAYLOAD_SIZES;
BENCHMARK(BM_Encode)->PAYLOAD_SIZES;
BENCHMARK(BM_EncodeInto)->PAYLOAD_SIZES;
BENCHMARK(BM_Decode)->PAYLOAD_SIZES;
BENCHMARK(BM_DecodeView)->PAYLOAD_SIZES;
BENCHMARK(BM_EncodeDecodeFrames);
BENCHMARK(BM_EncodeDecodeFramesToEnvelope);

}  // namespace

BENCHMARK_MAIN();
