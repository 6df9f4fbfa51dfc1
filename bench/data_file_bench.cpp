// Data-file downloads from the simulated vehicle, and the local work of each chunk.
//
// SimVehicleDownload/<delay ms>/<chunk KiB>: a 100 MiB file from the vehicle's data storage
// over loopback TCP in chunks the vehicle announces, each reply held back <delay> ms. One chunk
// is in flight at a time, so the ceiling is one chunk per round trip: `bound_MiBps` = chunk /
// (delay + the measured round trip of a small request), beside the achieved `MiBps` and the
// time each chunk took (`chunk_ms`).
// PartFileWriteAndDigest: 100 MiB through the part file in 256 KiB chunks (write and SHA-256,
// as a download does), beside Sha256Only (the digest alone, what `openssl speed -bytes 262144
// sha256` measures) and WriteOnly (the writes alone).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "platform/sha256.hpp"
#include "tessnet_monitor/actions/media/data_files.hpp"
#include "tessnet_monitor/actions/media/part_file.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessnet_monitor;
namespace fs = std::filesystem;
using actions::media::testing::kSimMediaVehicle;
using actions::media::testing::SimMediaSession;

// Exactly 400 chunks of 262144 bytes, and a multiple of 8, so the generator in body() fills it
// with no tail left over. The download benchmark credits this many bytes per finished download, so
// it has to stay the size of the stored file.
constexpr std::size_t kFileBytes = 100u * 1024 * 1024;
// Used by the local benchmarks only; the download takes its chunk size from its second argument.
constexpr std::size_t kChunkBytes = 262144;

// A folder under the system temporary folder, removed with everything in it.
struct BenchFolder {
    // Stays empty when the folder could not be made, and the destructor then removes nothing.
    fs::path path;
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vantor-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
        // result is kept only on success.
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchFolder() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Built on the first call and shared by reference afterwards. Each benchmark calls it before its
// timed loop, so generating the bytes is not measured. The fixed seed gives the same content on
// every run.
const std::string& body() {
    static const std::string bytes = [] {
        std::mt19937_64 generator(41);
        std::string out(kFileBytes, '\0');
        for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
            const std::uint64_t v = generator();
            std::memcpy(out.data() + i, &v, 8);
        }
        return out;
    }();
    return bytes;
}

template <class T>
bool failed(const model::ReplyOr<T>& r) {
    return std::holds_alternative<model::ReplyError>(r);
}

// The folders are declared before the session, so they are destroyed after it, once nothing in the
// session can still be using them.
void SimVehicleDownload(benchmark::State& bench) {
    const auto delay = std::chrono::milliseconds(bench.range(0));
    BenchFolder cache;
    BenchFolder storage;
    if (cache.path.empty() || storage.path.empty()) return bench.SkipWithError("temporary folder");
    ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the session is set up.
    std::ofstream(storage.path / "cloud.pcd", std::ios::binary) << body();

    SimMediaSession session;
    auto o = SimMediaSession::options();
    o.data_files.root = storage.path;
    o.data_files.chunk_size_bytes = static_cast<std::uint32_t>(bench.range(1) * 1024);
    // The delay is tied to the chunk reply alone. The stat requests below are not held back, which
    // is why the bound can add the delay and the measured round trip without counting the delay
    // twice.
    o.script = {{"MediaFileChunk", 9, testing::SimBehaviour::answer, delay, -1}};
    if (auto error = session.connect(std::move(o)); !error.empty()) return bench.SkipWithError(error.c_str());

    model::types::media::TessnetDataFileListRequest list;
    list.vehicle_key = kSimMediaVehicle;
    list.query.storage_id = "vantor-data";
    list.query.page_size = 10;
    if (failed(session.launch(actions::media_data_files::list_files(session.state, list)).get())) {
        return bench.SkipWithError("listing");
    }
    // The round trip of a small request the vehicle answers at once.
    org::tessnet::media::v1::MediaFileStorageStatRequest stat;
    stat.set_storage_id("vantor-data");
    // Each ping is waited for before the next is launched, so the elapsed time divided by kPings
    // is the mean of one round trip: 10 ms in all would give 0.2 ms.
    const auto ping_start = std::chrono::steady_clock::now();
    constexpr int kPings = 50;
    for (int i = 0; i < kPings; ++i) {
        auto r = session.launch(actions::media::request(
            session.state, kSimMediaVehicle,
            actions::media::media_request(stat, "MediaFileStorageStatResponse", 8000ms)));
        if (failed(r.get())) return bench.SkipWithError("ping");
    }
    const double rtt_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ping_start).count() / kPings;

    const std::string id = testing::sim_file_id("cloud.pcd");
    std::uint64_t bytes = 0;
    for (auto _ : bench) {
        // Waiting on the result inside the loop makes one iteration one complete download, and
        // bytes grows only after a success.
        auto done = session.launch(actions::media_data_files::download_file(session.state, {kSimMediaVehicle, id, {}}));
        auto entry = done.get();
        if (failed(entry)) return bench.SkipWithError(std::get<model::ReplyError>(entry).text.c_str());
        bytes += kFileBytes;
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double delay_s = std::chrono::duration<double>(delay).count();
    // A rate counter is divided by the run's elapsed time, which is wall time here because of
    // UseRealTime; time spent waiting for replies therefore counts.
    bench.counters["MiBps"] = benchmark::Counter(static_cast<double>(bytes) / (1024.0 * 1024.0),
                                                 benchmark::Counter::kIsRate);
    const double chunk_bytes = static_cast<double>(bench.range(1) * 1024);
    // With 256 KiB chunks, a 5 ms delay and a 0.2 ms round trip this is 0.25 / 0.0052, about 48
    // MiB/s.
    bench.counters["bound_MiBps"] = (chunk_bytes / (1024.0 * 1024.0)) / (delay_s + rtt_s);
    // The inverted rate is elapsed time over chunks. Two downloads at 256 KiB make 800 chunks, so
    // 4 s in all comes to 0.005 s each.
    bench.counters["chunk_ms"] = benchmark::Counter(static_cast<double>(bytes) / chunk_bytes,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert) ;
    bench.counters["rtt_us"] = rtt_s * 1e6;
}
// Arguments are the delay in ms, then the chunk in KiB. The iteration count is fixed because a
// download can be slow: 400 chunks at 20 ms each take at least 8 s.
BENCHMARK(SimVehicleDownload)
    ->Args({0, 256})
    ->Args({5, 256})
    ->Args({20, 256})
    ->Args({0, 64})
    ->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void PartFileWriteAndDigest(benchmark::State& bench) {
    BenchFolder folder;
    const std::string& data = body();
    for (auto _ : bench) {
        // A new object on the same path each iteration, so opening and closing are timed along
        // with the writes.
        actions::media::PartFile file(folder.path / "copy.part");
        if (file.open()) return bench.SkipWithError("open");
        for (std::size_t at = 0; at < data.size(); at += kChunkBytes) {
            // The view's substr clamps at the end of the data, so a shorter last chunk would need
            // no special case. A truthy result means failure, as with open and finish.
            if (file.write(std::string_view(data).substr(at, kChunkBytes))) return bench.SkipWithError("write");
        }
        if (file.finish()) return bench.SkipWithError("close");
        benchmark::DoNotOptimize(file.sha256_hex());
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}
BENCHMARK(PartFileWriteAndDigest)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256Only(benchmark::State& bench) {
    const std::string& data = body();
    for (auto _ : bench) {
        // Each iteration hashes from a fresh state, so finish covers one copy of the data.
        vantor::platform::Sha256 digest;
        for (std::size_t at = 0; at < data.size(); at += kChunkBytes) {
            digest.update(std::string_view(data).substr(at, kChunkBytes));
        }
        benchmark::DoNotOptimize(digest.finish());
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}
BENCHMARK(Sha256Only)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing is synced, so the time is that of handing the bytes to the kernel, not of their reaching
// the disk.
void WriteOnly(benchmark::State& bench) {
    BenchFolder folder;
    const std::string& data = body();
    const fs::path path = folder.path / "copy.raw";
    for (auto _ : bench) {
        // O_TRUNC empties the file left by the previous iteration, so each pass writes it again
        // from the start.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return bench.SkipWithError("open");
        for (std::size_t at = 0; at < data.size(); at += kChunkBytes) {
            // A raw pointer has no clamping of its own, so the length is cut to what remains.
            if (::write(fd, data.data() + at, std::min(kChunkBytes, data.size() - at)) < 0) {
                ::close(fd);
                return bench.SkipWithError("write");
            }
        }
        ::close(fd);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * data.size()));
}
BENCHMARK(WriteOnly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
