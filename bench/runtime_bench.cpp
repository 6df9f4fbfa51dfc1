// The runtime's message path next to bare loopback TCP on the same machine: one-way
// latency of a small class-1 frame from publish to the peer's subscriber (p50, p99), its
// round trip echoed by the peer's subscriber beside a blocking TCP ping-pong (goal: at most
// 2x), the throughput of 1 MiB frames on the session's connection and on its lossy lane
// (measured against the floor the frame format sets: CPU per MiB at most 1.3x loopback TCP's
// plus two FNV-1a passes, MB/s at least 0.8x TCP carrying the same messages in the send
// loop's 16,384-byte sends; each baseline the middle of three runs around the path), and the
// time from connect to an active session and of a lossy-lane binding.
#include <benchmark/benchmark.h>

#include "loopback_tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "arrival_counter.hpp"
#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/wire/frame_hash.hpp"

namespace {

using namespace tessnet::v2;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmallPayloadBytes = 64;
constexpr std::size_t kLargePayloadBytes = 1 << 20;
constexpr int kFramesInFlight = 8;
// A path whose messages stop arriving for this long has lost them.
constexpr auto kStalled = std::chrono::seconds(2);
constexpr int kBaselineBlocks = 512;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void report_percentiles(benchmark::State& state, std::vector<double>& samples_us) {
    if (samples_us.empty()) return;
    std::sort(samples_us.begin(), samples_us.end());
    auto at = [&](double q) {
        return samples_us[std::min(samples_us.size() - 1,
                                   static_cast<std::size_t>(q * static_cast<double>(samples_us.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

void wait_until(const std::atomic<std::int64_t>& value, std::int64_t at_least) {
    while (value.load(std::memory_order_acquire) < at_least) std::this_thread::yield();
}

// ---- bare loopback TCP -------------------------------------------------------------


// A reader thread that counts whole messages of a fixed size and stamps the last arrival.
struct TcpReader {
    std::atomic<std::int64_t> messages{0};
    std::atomic<std::int64_t> last_arrival_ns{0};
    std::thread thread;

    TcpReader(const TcpPair& pair, std::size_t message_bytes) {
        thread = std::thread([this, fd = pair.receiver, message_bytes] {
            std::vector<std::uint8_t> buffer(256 * 1024);
            std::size_t partial = 0;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                partial += static_cast<std::size_t>(n);
                const auto whole = static_cast<std::int64_t>(partial / message_bytes);
                partial %= message_bytes;
                if (whole > 0) {
                    last_arrival_ns.store(now_ns(), std::memory_order_relaxed);
                    messages.fetch_add(whole, std::memory_order_release);
                }
            }
        });
    }
    ~TcpReader() { thread.join(); }
};

void BM_LoopbackTcpOneWayLatency(benchmark::State& state) {
    std::vector<double> samples_us;
    {
        TcpPair pair;
        TcpReader reader(pair, kSmallPayloadBytes);
        const std::vector<std::uint8_t> message(kSmallPayloadBytes, 0x5A);
        std::int64_t sent = 0;
        for (auto _ : state) {
            const std::int64_t start = now_ns();
            pair.send_all(message.data(), message.size());
            wait_until(reader.messages, ++sent);
            samples_us.push_back(static_cast<double>(reader.last_arrival_ns.load() - start) / 1e3);
        }
        ::shutdown(pair.sender, SHUT_RDWR);
    }
    report_percentiles(state, samples_us);
}

// Blocking write and read on both ends, Nagle off: the echo thread sends each message back
// as soon as it has read it whole.
void BM_LoopbackTcpPingPong(benchmark::State& state) {
    std::vector<double> samples_us;
    {
        TcpPair pair;
        std::thread echo([fd = pair.receiver] {
            std::uint8_t buffer[kSmallPayloadBytes];
            for (;;) {
                std::size_t have = 0;
                while (have < sizeof buffer) {
                    const ssize_t n = ::recv(fd, buffer + have, sizeof buffer - have, 0);
                    if (n <= 0) return;
                    have += static_cast<std::size_t>(n);
                }
                if (::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof buffer)) return;
            }
        });
        const std::vector<std::uint8_t> message(kSmallPayloadBytes, 0x5A);
        std::uint8_t answer[kSmallPayloadBytes];
        for (auto _ : state) {
            const std::int64_t start = now_ns();
            pair.send_all(message.data(), message.size());
            std::size_t have = 0;
            while (have < sizeof answer) {
                const ssize_t n = ::recv(pair.sender, answer + have, sizeof answer - have, 0);
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
            }
            samples_us.push_back(static_cast<double>(now_ns() - start) / 1e3);
        }
        ::shutdown(pair.sender, SHUT_RDWR);
        echo.join();
    }
    report_percentiles(state, samples_us);
}

void BM_LoopbackTcpThroughput(benchmark::State& state) {
    TcpPair pair;
    {
        TcpReader reader(pair, kLargePayloadBytes);
        const std::vector<std::uint8_t> block(kLargePayloadBytes, 0x5A);
        std::int64_t sent = 0;
        for (auto _ : state) {
            wait_until(reader.messages, sent - kFramesInFlight + 1);
            pair.send_all(block.data(), block.size());
            ++sent;
        }
        wait_until(reader.messages, sent);
        ::shutdown(pair.sender, SHUT_RDWR);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargePayloadBytes));
}

// ---- two runtimes -------------------------------------------------------------------

// A station runtime and a vehicle runtime on loopback. The vehicle counts the messages it
// receives and stamps the last arrival; the station counts its sessions that became active.
struct RuntimePair {
    Runtime station;
    Runtime vehicle;
    Peer to_vehicle;
    std::uint64_t session = 0;
    ArrivalCounter received;
    std::atomic<std::int64_t> last_arrival_ns{0};
    std::atomic<std::int64_t> active_sessions{0};
    std::uint64_t vehicle_subscription = 0;
    std::uint64_t station_subscription = 0;

    RuntimePair() {
        RuntimeConfig config;
        config.listen_port = 0;
        config.endpoint_uid = "vehicle-1";
        if (vehicle.start(config) != 0) throw std::runtime_error("vehicle start");
        config.endpoint_uid = "gcs-1";
        if (station.start(config) != 0) throw std::runtime_error("station start");
        vehicle_subscription = vehicle.subscribe([this](const RuntimeEvent& e) {
            if (e.kind != RuntimeEventKind::message) return;
            last_arrival_ns.store(now_ns(), std::memory_order_relaxed);
            received.add();
        });
        station_subscription = station.subscribe([this](const RuntimeEvent& e) {
            if (e.kind == RuntimeEventKind::session && e.session.state == SessionState::active) {
                active_sessions.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~RuntimePair() {
        station.stop();
        vehicle.stop();
        station.unsubscribe(station_subscription);
        vehicle.unsubscribe(vehicle_subscription);
    }

    // Connects and opens a session; returns once the station holds it active.
    void connect_and_open() {
        if (station.connect_peer("127.0.0.1", vehicle.listening_port(), &to_vehicle) != 0) {
            throw std::runtime_error("connect");
        }
        const std::int64_t before = active_sessions.load();
        session = station.open_session(to_vehicle.id);
        wait_until(active_sessions, before + 1);
    }

    std::uint16_t publish(ByteSpan payload) {
        return station.publish(to_vehicle.id, session, family::rpc, 1,
                               TargetSelector::broadcast(), {"tessnet.core", 2, 0, "bench.probe"},
                               payload, nullptr, 0, 5000, 1, "");
    }
};

// Publishes one small probe per iteration and waits until `arrived` counts it; each sample
// runs from the publish to the `stamp` of its arrival.
void sample_probes(benchmark::State& state, RuntimePair& pair, const std::atomic<std::int64_t>& arrived,
                   const std::atomic<std::int64_t>& stamp, std::vector<double>& samples_us) {
    const Bytes payload(kSmallPayloadBytes, 0x5A);
    std::int64_t sent = 0;
    for (auto _ : state) {
        const std::int64_t start = now_ns();
        if (pair.publish(payload) != 0) {
            state.SkipWithError("publish refused");
            break;
        }
        wait_until(arrived, ++sent);
        samples_us.push_back(static_cast<double>(stamp.load() - start) / 1e3);
    }
}

void BM_RuntimePublishToCallbackLatency(benchmark::State& state) {
    std::vector<double> samples_us;
    {
        RuntimePair pair;
        pair.connect_and_open();
        sample_probes(state, pair, pair.received.atomic(), pair.last_arrival_ns, samples_us);
    }
    report_percentiles(state, samples_us);
}

// The peer's subscriber publishes every probe straight back on its session; the station's
// subscriber stamps the echo.
void BM_RuntimePublishRoundTrip(benchmark::State& state) {
    std::vector<double> samples_us;
    {
        RuntimePair pair;
        std::atomic<std::int64_t> echoes{0};
        std::atomic<std::int64_t> last_echo_ns{0};
        const std::uint64_t echoing = pair.vehicle.subscribe([&pair](const RuntimeEvent& e) {
            if (e.kind != RuntimeEventKind::message || e.envelope.type.name != "bench.probe") return;
            pair.vehicle.publish(e.peer.id, e.envelope.session_id, family::rpc, 1, TargetSelector::broadcast(),
                                 {"tessnet.core", 2, 0, "bench.echo"}, e.message_payload(), nullptr, 0, 5000, 1, "");
        });
        const std::uint64_t stamping = pair.station.subscribe([&](const RuntimeEvent& e) {
            if (e.kind != RuntimeEventKind::message || e.envelope.type.name != "bench.echo") return;
            last_echo_ns.store(now_ns(), std::memory_order_relaxed);
            echoes.fetch_add(1, std::memory_order_release);
        });
        pair.connect_and_open();
        sample_probes(state, pair, echoes, last_echo_ns, samples_us);
        pair.station.stop();
        pair.vehicle.stop();
        pair.station.unsubscribe(stamping);
        pair.vehicle.unsubscribe(echoing);
    }
    report_percentiles(state, samples_us);
}

// One FNV-1a pass over a MiB, the frame's trailer hash: the figure `make bench` measured
// at its start, else measured here (the median of 31 passes).
double fnv_us_per_mib() {
    if (const double of_run = fnv_us_per_mib_from_run(); of_run > 0) return of_run;
    const Bytes block(kLargePayloadBytes, 0x5A);
    std::vector<double> passes;
    for (int i = 0; i < 31; ++i) {
        const std::int64_t start = now_ns();
        benchmark::DoNotOptimize(tessnet::v2::fnv1a32(block.data(), block.size()));
        passes.push_back(static_cast<double>(now_ns() - start) / 1e3);
    }
    std::nth_element(passes.begin(), passes.begin() + 15, passes.end());
    return passes[15];
}

// The baselines of a large-message path: plain and chunked loopback TCP, two runs of each
// before the path and one after.
struct FloorBaselines {
    BaselineRuns plain{kBaselineBlocks, kLargePayloadBytes};
    BaselineRuns chunked{kBaselineBlocks, kLargePayloadBytes, kSendLoopChunkBytes};
    double cpu_start = 0;
    std::int64_t start_ns = 0;

    void start_path() {
        cpu_start = process_cpu_us();
        start_ns = now_ns();
    }

    // Bytes per second and CPU per MiB of the path beside bare TCP and the floor.
    void report(benchmark::State& state, std::int64_t bytes) const {
        const double seconds = static_cast<double>(now_ns() - start_ns) / 1e9;
        const double cpu_us_per_mib = (process_cpu_us() - cpu_start) / (static_cast<double>(bytes) / (1 << 20));
        const Throughput tcp = plain.finish();
        const Throughput tcp16k = chunked.finish();
        const double bytes_per_s = static_cast<double>(bytes) / seconds;
        state.counters["tcp_MBps"] = tcp.bytes_per_s / 1e6;
        state.counters["MBps"] = bytes_per_s / 1e6;
        state.counters["x_tcp"] = bytes_per_s / tcp.bytes_per_s;
        report_against_floor(state.counters, bytes_per_s, cpu_us_per_mib, tcp, tcp16k, fnv_us_per_mib());
    }
};

void BM_RuntimeThroughput(benchmark::State& state) {
    FloorBaselines baselines;
    RuntimePair pair;
    pair.connect_and_open();
    baselines.start_path();
    const Bytes payload(kLargePayloadBytes, 0x5A);
    std::int64_t sent = 0;
    for (auto _ : state) {
        if (!pair.received.wait_moving(sent - kFramesInFlight + 1, kStalled)) {
            state.SkipWithError("messages stopped arriving");
            break;
        }
        if (pair.publish(payload) != 0) {
            state.SkipWithError("publish refused");
            break;
        }
        ++sent;
    }
    if (!pair.received.wait_moving(sent, kStalled)) state.SkipWithError("messages stopped arriving");
    const std::int64_t bytes = sent * static_cast<std::int64_t>(kLargePayloadBytes);
    state.SetBytesProcessed(bytes);
    state.counters["dropped"] = 0;
    baselines.report(state, bytes);
}

// 1 MiB class-3 messages on the session's lossy lane, next to the same on bare TCP. The lane
// may drop a class-3 frame when its queue is full: a frame not in within a second counts as
// dropped, and only the bytes that arrived count.
void BM_RuntimeLaneThroughput(benchmark::State& state) {
    FloorBaselines baselines;
    RuntimePair pair;
    pair.connect_and_open();
    if (pair.station.bind_lossy_lane(pair.to_vehicle.id, pair.session) != 0) {
        state.SkipWithError("lane refused");
        return;
    }
    const Bytes payload(kLargePayloadBytes, 0x5A);
    const auto settle = [&](std::int64_t at_least) {
        pair.received.wait_until(at_least, Clock::now() + std::chrono::seconds(1));
    };
    const std::int64_t before = pair.received.load();
    std::int64_t sent = 0;
    baselines.start_path();
    for (auto _ : state) {
        settle(before + sent - kFramesInFlight + 1);
        if (pair.station.publish(pair.to_vehicle.id, pair.session, family::stream, 2, TargetSelector::broadcast(),
                                 {"tessnet.core", 2, 0, "bench.sample"}, payload, nullptr, 0, 5000, 3, "") != 0) {
            state.SkipWithError("publish refused");
            break;
        }
        ++sent;
    }
    settle(before + sent);
    const std::int64_t arrived = pair.received.load() - before;
    const std::int64_t bytes = arrived * static_cast<std::int64_t>(kLargePayloadBytes);
    state.SetBytesProcessed(bytes);
    state.counters["dropped"] = static_cast<double>(sent - arrived);  // goal: 0, every message delivered
    baselines.report(state, bytes);
}

// Connect, hello, authenticate, profiles and ready, until the station sees the session
// active. The baseline is a bare loopback TCP connect.
void BM_RuntimeConnectToActiveSession(benchmark::State& state) {
    RuntimePair pair;
    for (auto _ : state) {
        pair.connect_and_open();
        state.PauseTiming();
        pair.station.close_peer(pair.to_vehicle.id);
        state.ResumeTiming();
    }
}

void BM_LoopbackTcpConnect(benchmark::State& state) {
    for (auto _ : state) {
        TcpPair pair;
        benchmark::DoNotOptimize(pair.sender);
    }
}

// bind_lossy_lane on an active session: a second connect, "session.lane_bind" and its
// answer.
void BM_RuntimeLaneBind(benchmark::State& state) {
    RuntimePair pair;
    pair.connect_and_open();
    const std::string lane = pair.to_vehicle.id + "#lossy";
    for (auto _ : state) {
        if (pair.station.bind_lossy_lane(pair.to_vehicle.id, pair.session) != 0) {
            state.SkipWithError("lane refused");
            break;
        }
        state.PauseTiming();
        pair.station.close_peer(lane);
        // The vehicle lets go of its end before the next binding.
        auto vehicle_still_bound = [&] {
            for (const SessionInfo& s : pair.vehicle.sessions()) {
                if (s.session_id == pair.session && !s.lane_peer_id.empty()) return true;
            }
            return false;
        };
        while (vehicle_still_bound()) std::this_thread::yield();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_LoopbackTcpOneWayLatency)->UseRealTime();
BENCHMARK(BM_RuntimePublishToCallbackLatency)->UseRealTime();
BENCHMARK(BM_LoopbackTcpPingPong)->UseRealTime();
BENCHMARK(BM_RuntimePublishRoundTrip)->UseRealTime();
BENCHMARK(BM_LoopbackTcpThroughput)->UseRealTime();
// Either side of a throughput ratio halves or doubles now and then for a while (where the
// scheduler puts the threads): the median of three runs, each beside its own baseline.
BENCHMARK(BM_RuntimeThroughput)->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_RuntimeLaneThroughput)->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_LoopbackTcpConnect)->UseRealTime();
BENCHMARK(BM_RuntimeConnectToActiveSession)->UseRealTime();
BENCHMARK(BM_RuntimeLaneBind)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
