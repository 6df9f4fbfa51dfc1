// Splitting and joining long BLE responses. `chunk_response` finds each fragment by a
// search over running escaped sizes; beside it, a splitter that encodes a whole trial chunk
// and shrinks the fragment one character at a time, as a plain reading of the limit would.
// The assembler joins 1,000 chunks fed out of order, beside the bare join and read of the
// same text (the work no assembler can skip).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ble/protocol/chunking.hpp"

namespace {

using namespace vantor::ble::protocol;

// Quotes, backslashes and 3-byte characters, about `bytes` of encoded text.
CommandResponse awkward_response(std::size_t bytes) {
    CommandResponse r;
    r.id = "3f0c5a0e-8f43-4d4e-9a57-2f7b1c3d9e10";
    r.cmd = "wifi.scan";
    r.ok = true;
    r.code = "OK";
    const std::string unit = "\"ssid\\\xe6\x9c\xba\xe5\x9c\xba\" ";
    const std::size_t base = encode_response(r).size();
    r.text = unit;
    const std::size_t unit_cost = encode_response(r).size() - base;
    r.text.clear();
    for (std::size_t size = base; size < bytes; size += unit_cost) r.text += unit;
    return r;
}

std::vector<std::string> characters_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::vector<CommandResponse> shrinking_split(const CommandResponse& whole) {
    const auto chars = characters_of(encode_response(whole));
    std::vector<std::string> fragments;
    for (std::size_t at = 0; at < chars.size();) {
        std::size_t length = std::min<std::size_t>(chars.size() - at, kChunkLimitBytes);
        auto take = [&](std::size_t n) {
            std::string out;
            for (std::size_t k = 0; k < n; ++k) out += chars[at + k];
            return out;
        };
        while (length > 1 && !chunk_fits_limit(whole, take(length))) --length;
        fragments.push_back(take(length));
        at += length;
    }
    std::vector<CommandResponse> chunks;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        chunks.push_back(build_response_json_chunk(whole, fragments[i], i + 1, fragments.size()));
    }
    return chunks;
}

void BM_ChunkResponse(benchmark::State& state) {
    const CommandResponse whole = awkward_response(static_cast<std::size_t>(state.range(0)));
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto out = chunk_response(whole);
        chunks = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ShrinkingSplitBaseline(benchmark::State& state) {
    const CommandResponse whole = awkward_response(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto out = shrinking_split(whole);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The chunks of a response that splits into 1,000 of them, shuffled with a fixed seed.
std::vector<CommandResponse> shuffled_chunks() {
    std::size_t low = 1000, high = 4'000'000;
    std::vector<CommandResponse> chunks;
    while (low < high) {  // the smallest response that needs 1,000 chunks
        const std::size_t middle = (low + high) / 2;
        chunks = chunk_response(awkward_response(middle));
        if (chunks.size() >= 1000) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    chunks = chunk_response(awkward_response(low));
    std::mt19937 random(7);
    std::shuffle(chunks.begin(), chunks.end(), random);
    return chunks;
}

void BM_AddChunkOutOfOrder(benchmark::State& state) {
    const auto chunks = shuffled_chunks();
    for (auto _ : state) {
        ChunkAssembler assembler;
        std::optional<CommandResponse> joined;
        for (const CommandResponse& chunk : chunks) {
            auto added = assembler.add_chunk(chunk);
            if (added && added.value()) joined = std::move(added.value());
        }
        if (!joined) state.SkipWithError("not joined");
        benchmark::DoNotOptimize(joined);
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
}

void BM_JoinAndReadBaseline(benchmark::State& state) {
    const auto chunks = shuffled_chunks();
    std::vector<std::string> payloads(chunks.size());
    for (const CommandResponse& chunk : chunks) {
        auto meta = vantor::record::from_value<ResponseJsonChunkMeta>(chunk.data->value.at("chunk"));
        payloads[meta.value().index - 1] = meta.value().payload;
    }
    for (auto _ : state) {
        std::string text;
        for (const std::string& payload : payloads) text += payload;
        auto read = parse_response(text);
        benchmark::DoNotOptimize(read);
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
}

}  // namespace

BENCHMARK(BM_ChunkResponse)->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShrinkingSplitBaseline)->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddChunkOutOfOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinAndReadBaseline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
