// The library as the program drives it, through the C interface, next to raw loopback TCP
// in the same run:
// - round trip: a 64-byte class-1 message published by the station and published back by
//   the vehicle's subscriber callback, against a blocking TCP ping-pong (TCP_NODELAY);
// - lane throughput: 1 MiB class-3 messages on a lossy lane, against the floor the frame
//   format sets: CPU per MiB (all threads) at most 1.3x raw TCP's plus two FNV-1a passes,
//   MB/s at least 0.8x raw TCP carrying the same bytes in the send loop's 16,384-byte sends.
// Each benchmark measures its baseline in the same run (the lane's: the middle of three TCP
// runs around it) and prints the ratio and goal next to it.
#include <benchmark/benchmark.h>

#include "arrival_counter.hpp"
#include "loopback_tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessnet_v2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmallPayloadBytes = 64;
constexpr std::size_t kLargePayloadBytes = 1 << 20;
constexpr int kBaselineRoundTrips = 20'000;
constexpr int kBaselineBlocks = 1'024;
constexpr int kBlocksInFlight = 8;
constexpr auto kLostAfter = std::chrono::seconds(2);

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double p50(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

tessnet_v2_string_view_t sv(const std::string& s) { return {s.data(), s.size()}; }

// Waits until the counter reaches the value; false when it stopped moving for kLostAfter.
bool wait_until(const std::atomic<std::int64_t>& value, std::int64_t at_least) {
    std::int64_t seen = value.load(std::memory_order_acquire);
    auto moved_at = Clock::now();
    while (seen < at_least) {
        std::this_thread::yield();
        const std::int64_t now = value.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            moved_at = Clock::now();
        } else if (Clock::now() - moved_at > kLostAfter) {
            return false;
        }
    }
    return true;
}

// ---- raw loopback TCP ----------------------------------------------------------------


void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("loopback send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// p50 of a blocking 64-byte ping-pong: one thread echoes what the other sends.
double tcp_ping_pong_p50_us() {
    TcpPair pair;
    std::thread echo([fd = pair.receiver] {
        std::vector<std::uint8_t> buffer(kSmallPayloadBytes);
        while (read_all(fd, buffer.data(), buffer.size())) write_all(fd, buffer.data(), buffer.size());
    });
    std::vector<std::uint8_t> message(kSmallPayloadBytes, 0x5A);
    std::vector<double> samples;
    samples.reserve(kBaselineRoundTrips);
    for (int i = 0; i < kBaselineRoundTrips; ++i) {
        const std::int64_t start = now_ns();
        write_all(pair.sender, message.data(), message.size());
        if (!read_all(pair.sender, message.data(), message.size())) break;
        samples.push_back(static_cast<double>(now_ns() - start) / 1e3);
    }
    ::shutdown(pair.sender, SHUT_RDWR);
    echo.join();
    return p50(std::move(samples));
}

// ---- two runtimes through the C interface --------------------------------------------

const tessnet_v2_type_ref_view_t kProbeType = {{"tessnet.core", 12}, 2, 0, {"bench.probe", 11}};
const tessnet_v2_target_view_t kBroadcast = {4, nullptr, 0};

// A vehicle runtime that publishes every message back on the session it came in on, and a
// station runtime that counts what comes back and stamps its arrival.
struct EchoPair {
    tessnet_v2_runtime_t* station = tessnet_v2_runtime_create();
    tessnet_v2_runtime_t* vehicle = tessnet_v2_runtime_create();
    tessnet_v2_peer_t to_vehicle{};
    std::string peer_id;
    std::uint64_t session = 0;
    bool echo = true;
    ArrivalCounter received;
    std::atomic<std::int64_t> last_arrival_ns{0};
    std::atomic<std::int64_t> active_sessions{0};

    explicit EchoPair(bool echo_back) : echo(echo_back) {
        start(vehicle, "vehicle-1");
        start(station, "gcs-1");
        tessnet_v2_runtime_subscribe(vehicle, &EchoPair::on_vehicle_event, this);
        tessnet_v2_runtime_subscribe(station, &EchoPair::on_station_event, this);
        const std::string host = "127.0.0.1";
        if (tessnet_v2_runtime_connect(station, sv(host), tessnet_v2_runtime_listening_port(vehicle),
                                       &to_vehicle) != 0) {
            throw std::runtime_error("connect");
        }
        peer_id = to_vehicle.peer_id;
        session = tessnet_v2_runtime_open_session(station, sv(peer_id));
        if (session == 0 || !wait_until(active_sessions, 1)) throw std::runtime_error("session");
    }
    ~EchoPair() {
        tessnet_v2_runtime_destroy(station);
        tessnet_v2_runtime_destroy(vehicle);
    }
    EchoPair(const EchoPair&) = delete;
    EchoPair& operator=(const EchoPair&) = delete;

    static void start(tessnet_v2_runtime_t* runtime, const char* uid) {
        tessnet_v2_runtime_config_t config{};
        config.struct_size = sizeof config;
        config.endpoint_uid = {uid, std::strlen(uid)};
        config.display_name = config.endpoint_uid;
        config.listen_port = 0;
        if (tessnet_v2_runtime_start(runtime, &config) != 0) throw std::runtime_error("start");
    }

    static void on_vehicle_event(const tessnet_v2_event_t* event, void* user) {
        auto* self = static_cast<EchoPair*>(user);
        if (event->kind != TESSNET_V2_EVENT_MESSAGE) return;
        if (!self->echo) {
            self->count_arrival();
            return;
        }
        tessnet_v2_runtime_publish(self->vehicle, event->peer_id, event->session_id, event->family,
                                   event->operation, &kBroadcast, &kProbeType,
                                   {event->payload, event->payload_size}, event->message_id, 5000,
                                   event->qos, {nullptr, 0}, nullptr);
    }

    static void on_station_event(const tessnet_v2_event_t* event, void* user) {
        auto* self = static_cast<EchoPair*>(user);
        if (event->kind == TESSNET_V2_EVENT_SESSION && event->session_state == 4) {
            self->active_sessions.fetch_add(1, std::memory_order_release);
        } else if (event->kind == TESSNET_V2_EVENT_MESSAGE) {
            self->count_arrival();
        }
    }

    void count_arrival() {
        last_arrival_ns.store(now_ns(), std::memory_order_relaxed);
        if (echo) {
            received.add_unwatched();
        } else {
            received.add();
        }
    }

    // Sleeps until `received` reaches the value; false when it stopped moving for kLostAfter.
    bool sleep_until_received(std::int64_t at_least) { return received.wait_moving(at_least, kLostAfter); }

    std::uint16_t publish(const std::vector<std::uint8_t>& payload, std::uint8_t qos) {
        return tessnet_v2_runtime_publish(station, sv(peer_id), session, 6, 1, &kBroadcast,
                                          &kProbeType, {payload.data(), payload.size()}, 0, 5000,
                                          qos, {nullptr, 0}, nullptr);
    }
};

void BM_CapiRoundTripVsTcpPingPong(benchmark::State& state) {
    const double tcp_us = tcp_ping_pong_p50_us();
    std::vector<double> samples;
    {
        EchoPair pair(true);
        const std::vector<std::uint8_t> payload(kSmallPayloadBytes, 0x5A);
        std::int64_t sent = 0;
        for (auto _ : state) {
            const std::int64_t start = now_ns();
            if (pair.publish(payload, 1) != 0) {
                state.SkipWithError("publish refused");
                break;
            }
            if (!wait_until(pair.received.atomic(), ++sent)) {
                state.SkipWithError("round trip lost");
                break;
            }
            samples.push_back(static_cast<double>(pair.last_arrival_ns.load() - start) / 1e3);
        }
    }
    const double runtime_us = p50(std::move(samples));
    state.counters["tcp_p50_us"] = tcp_us;
    state.counters["p50_us"] = runtime_us;
    state.counters["x_tcp"] = tcp_us > 0 ? runtime_us / tcp_us : 0;  // goal: at most 2
}

void BM_CapiLaneThroughputVsTcp(benchmark::State& state) {
    const BaselineRuns plain(kBaselineBlocks, kLargePayloadBytes);
    const BaselineRuns chunked(kBaselineBlocks, kLargePayloadBytes, kSendLoopChunkBytes);
    EchoPair pair(false);
    if (tessnet_v2_runtime_bind_lossy_lane(pair.station, sv(pair.peer_id), pair.session) != 0) {
        state.SkipWithError("lane refused");
        return;
    }
    const std::vector<std::uint8_t> payload(kLargePayloadBytes, 0x5A);
    std::int64_t sent = 0;
    bool lost = false;
    const double cpu_start = process_cpu_us();
    const std::int64_t start = now_ns();
    for (auto _ : state) {
        if (!pair.sleep_until_received(sent - kBlocksInFlight + 1) || pair.publish(payload, 3) != 0) {
            lost = true;
            break;
        }
        ++sent;
    }
    lost = lost || !pair.sleep_until_received(sent);
    const double seconds = static_cast<double>(now_ns() - start) / 1e9;
    const double cpu_us_per_mib = (process_cpu_us() - cpu_start) / static_cast<double>(sent);
    const Throughput tcp = plain.finish();
    const Throughput tcp16k = chunked.finish();
    if (lost) {
        state.SkipWithError("lane messages lost");
        return;
    }
    const double lane_bps = static_cast<double>(sent) * kLargePayloadBytes / seconds;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargePayloadBytes));
    state.counters["tcp_MBps"] = tcp.bytes_per_s / 1e6;
    state.counters["MBps"] = lane_bps / 1e6;
    state.counters["x_tcp"] = lane_bps / tcp.bytes_per_s;
    // The library's hash is not exported: the pass `make bench` measured at its start.
    const double fnv_us = fnv_us_per_mib_from_run();
    if (fnv_us <= 0) {
        state.SkipWithError("run through make bench: VANTOR_BENCH_FNV1A_US_PER_MIB is not set");
        return;
    }
    report_against_floor(state.counters, lane_bps, cpu_us_per_mib, tcp, tcp16k, fnv_us);
}

BENCHMARK(BM_CapiRoundTripVsTcpPingPong)->UseRealTime()->MinTime(2.0);
// Either side of the ratio halves or doubles now and then for a while (where the scheduler
// puts the threads): the median of three runs, each beside its own baseline.
BENCHMARK(BM_CapiLaneThroughputVsTcp)->UseRealTime()->MinTime(2.0)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
