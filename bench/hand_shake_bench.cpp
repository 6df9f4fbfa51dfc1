// What peers that never finish a hand-shake cost a listening runtime, next to a quiet
// baseline of the same run: the resident memory per half-open connection (goal: at most
// 1 MB) beside that of an idle accepted socket, and the process's CPU while 1,000 idle
// connections wait in their hand-shake (goal: near zero) beside the runtime alone.
// Rows: BM_HandShakeMemoryPerConnection/load:0 is the baseline (accepted sockets that send
// nothing), load:1 sends a header announcing 16 MiB and all of it but the last byte, load:2
// half a frame as large as the hand-shake bound allows; BM_HandShakeIdleCpu/idle_connections:0
// is the baseline (the listener alone), :1000 holds 1,000 idle sockets in their hand-shake.
// BM_HandShakeSessionControlMemory: the 64 hand-shake slots (16 from each of four
// addresses, the default caps), load:0 idle (the baseline), load:1 each connection sending
// session-control frames of every type ("session.hello", a wrong "session.authenticate",
// a "session.profiles" of 7,000 one-character profiles, "session.ready", a wrong
// "session.lane_bind", "session.lane_ready" and an unknown operation) for 64 session ids,
// over and over for three seconds: the peak resident memory per connection (goal: at most
// 1 MB) and for all 64 (goal: at most 64 MB), and the session events the subscribers got.
// BM_SessionProfileListMemory: a peer past its hand-shake offering 63 sessions a list of
// 65,535 profiles each (load:1; load:0 the same sessions with empty lists): the peak
// resident memory it costs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/runtime_config.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace {

using namespace tessnet::v2;
using namespace std::chrono_literals;

// Resident bytes of this process.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// User and system CPU of this process, in seconds.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A listener that holds every connection in its hand-shake (the caps raised so that none is
// refused, the deadline beyond the measurement) and counts the links it took.
struct Listener {
    Runtime runtime;
    std::atomic<std::int64_t> links{0};
    std::atomic<std::int64_t> rejected{0};
    std::atomic<std::int64_t> session_events{0};
    std::uint64_t subscription = 0;

    // `raised_caps`: every connection is held; otherwise the default caps and deadline.
    explicit Listener(bool raised_caps = true) {
        RuntimeConfig config;
        config.listen_port = 0;
        config.endpoint_uid = "gcs-1";
        if (raised_caps) {
            config.max_hand_shake_connections = 4'000;
            config.max_hand_shake_connections_per_address = 4'000;
            config.hand_shake_deadline_ms = 120'000;
        }
        if (runtime.start(config) != 0) throw std::runtime_error("listener start");
        subscription = runtime.subscribe([this](const RuntimeEvent& e) {
            if (e.kind == RuntimeEventKind::peer_link && e.link_up) links.fetch_add(1);
            if (e.kind == RuntimeEventKind::error) rejected.fetch_add(1);
            if (e.kind == RuntimeEventKind::session) session_events.fetch_add(1);
        });
    }
    ~Listener() {
        runtime.stop();
        runtime.unsubscribe(subscription);
    }
};

int connect_to(std::uint16_t port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr && fd >= 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect");
    }
    return fd;
}

bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void wait_for(const std::atomic<std::int64_t>& value, std::int64_t at_least) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (value.load() < at_least && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
}

// A frame header that announces `payload_bytes`, followed by all of the frame but its
// last byte: the half-open frame a peer can leave hanging.
std::vector<std::uint8_t> half_open_frame(std::uint32_t payload_bytes) {
    Envelope e;
    e.qos = 1;
    e.family = family::rpc;
    e.source_uid = "intruder";
    e.target = TargetSelector::broadcast();
    e.type = {"tessnet.core", 2, 0, "bench.half_open"};
    std::vector<std::uint8_t> frame = WireCodec{}.encode(e, true);
    const std::size_t header = load_le<std::uint16_t>(frame.data() + 8);
    frame.resize(header);
    store_le<std::uint32_t>(frame.data() + 10, payload_bytes);
    frame.resize(header + payload_bytes + 4 - 1, 0x5A);
    return frame;
}

enum class Load { idle, announces_16_mib, fills_the_hand_shake_bound };

// Resident memory per connection that waits in its hand-shake, after what each one sent has
// been taken in.
void BM_HandShakeMemoryPerConnection(benchmark::State& state) {
    const auto load = static_cast<Load>(state.range(0));
    constexpr int kConnections = 100;
    double per_connection = 0;
    for (auto _ : state) {
        Listener listener;
        std::this_thread::sleep_for(50ms);
        const double before = resident_bytes();
        std::vector<int> fds;
        std::vector<std::uint8_t> bytes;
        if (load == Load::announces_16_mib) bytes = half_open_frame(16'777'216);
        if (load == Load::fills_the_hand_shake_bound) {
            bytes = half_open_frame(static_cast<std::uint32_t>(kDefaultMaxHandShakeFrameBytes - 200));
        }
        for (int i = 0; i < kConnections; ++i) {
            fds.push_back(connect_to(listener.runtime.listening_port()));
            if (!bytes.empty()) send_all(fds.back(), bytes);
        }
        wait_for(listener.links, kConnections);
        if (load == Load::announces_16_mib) wait_for(listener.rejected, kConnections);
        std::this_thread::sleep_for(300ms);  // the last reads of every connection
        per_connection = (resident_bytes() - before) / kConnections;
        for (const int fd : fds) ::close(fd);
    }
    state.counters["kib_per_connection"] = per_connection / 1024;
    state.counters["goal_kib"] = 1024;
}

// CPU of the whole process over one second: the listener alone, then with 1,000 idle
// connections in their hand-shake.
void BM_HandShakeIdleCpu(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    double percent = 0;
    for (auto _ : state) {
        Listener listener;
        std::vector<int> fds;
        for (int i = 0; i < connections; ++i) fds.push_back(connect_to(listener.runtime.listening_port()));
        wait_for(listener.links, connections);
        std::this_thread::sleep_for(200ms);
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        percent = 100 * (cpu_seconds() - cpu_before) / wall;
        for (const int fd : fds) ::close(fd);
    }
    state.counters["cpu_percent"] = percent;
}

// One session-control frame as a peer in its hand-shake may send it.
std::vector<std::uint8_t> control_frame(std::uint64_t session, std::uint8_t operation,
                                        std::vector<std::uint8_t> payload) {
    Envelope e;
    e.qos = 1;
    e.family = family::session_control;
    e.operation = operation;
    e.session_id = session;
    e.message_id = session * 16 + operation;
    e.source_uid = "intruder";
    e.target = TargetSelector::broadcast();
    e.type = {"tessnet.core", 2, 0, "session.control"};
    e.payload = std::move(payload);
    return WireCodec{}.encode(e, true);
}

// Frames of every session-control type for 64 session ids, back to back.
std::vector<std::uint8_t> session_control_round() {
    std::vector<ProfileDescriptor> many;
    for (int i = 0; i < 7'000; ++i) many.push_back({std::string(1, static_cast<char>('a' + i % 26)), 1, 0, ""});
    const std::vector<std::vector<std::uint8_t>> payloads = {
        encode_text("intruder"),        encode_text("a-wrong-secret-guess-1"), encode_profile_list(many), {},
        encode_text("a-wrong-secret"), {},                                     encode_text("x"),
    };
    std::vector<std::uint8_t> round;
    for (std::uint64_t session = 1; session <= 64; ++session) {
        for (std::uint8_t op = 1; op <= 7; ++op) {
            const auto frame = control_frame(session, op, payloads[op - 1]);
            round.insert(round.end(), frame.begin(), frame.end());
        }
    }
    return round;
}

// The 64 hand-shake slots taken by peers that send session-control frames of every type
// without pause (or nothing, the baseline): the peak resident memory they cost.
void BM_HandShakeSessionControlMemory(benchmark::State& state) {
    const bool flood = state.range(0) == 1;
    constexpr int kConnections = 64;
    double peak = 0;
    double after = 0;
    std::int64_t session_events = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> round = flood ? session_control_round() : std::vector<std::uint8_t>{};
        Listener listener(false);
        std::this_thread::sleep_for(50ms);
        const double before = resident_bytes();
        std::vector<int> fds;
        const char* const from[] = {"127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24"};
        for (int i = 0; i < kConnections; ++i) fds.push_back(connect_to(listener.runtime.listening_port(), from[i % 4]));
        wait_for(listener.links, kConnections);
        std::atomic<bool> sending{true};
        std::vector<std::thread> senders;
        if (flood) {
            for (int t = 0; t < 8; ++t) {
                senders.emplace_back([&, t] {
                    while (sending.load()) {
                        for (int i = t; i < kConnections; i += 8) send_all(fds[i], round);
                    }
                });
            }
        }
        double highest = resident_bytes();
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            highest = std::max(highest, resident_bytes());
        }
        sending.store(false);
        for (const int fd : fds) ::shutdown(fd, SHUT_RDWR);
        for (auto& sender : senders) sender.join();
        for (const int fd : fds) ::close(fd);
        std::this_thread::sleep_for(300ms);
        peak = highest - before;
        after = resident_bytes() - before;
        session_events = listener.session_events.load();
    }
    state.counters["kib_per_connection"] = peak / kConnections / 1024;
    state.counters["goal_kib"] = 1024;
    state.counters["mib_all_slots"] = peak / (1024 * 1024);
    state.counters["goal_mib"] = 64;
    state.counters["mib_after"] = after / (1024 * 1024);
    state.counters["session_events"] = static_cast<double>(session_events);
}

// A peer past its hand-shake (it proved the secret, as a vehicle may that learned it from
// the station) offering 63 sessions a list of 65,535 profiles with 128-byte ids each
// (8.5 MB a list): the peak resident memory above the runtime before it (goal: bounded, a
// few times the largest frame at most). load:0 is the baseline: the same sessions with an
// empty list.
void BM_SessionProfileListMemory(benchmark::State& state) {
    const bool huge = state.range(0) == 1;
    double peak = 0;
    for (auto _ : state) {
        std::vector<ProfileDescriptor> many;
        if (huge) many.assign(65'535, ProfileDescriptor{std::string(128, 'p'), 1, 0, ""});
        const std::vector<std::uint8_t> list = encode_profile_list(many);
        Listener listener(false);
        std::this_thread::sleep_for(50ms);
        const int fd = connect_to(listener.runtime.listening_port());
        wait_for(listener.links, 1);
        const auto hand_shake = [&](std::uint64_t session, std::vector<std::uint8_t> offered) {
            std::vector<std::uint8_t> bytes;
            const auto add = [&](std::uint8_t op, std::vector<std::uint8_t> payload) {
                auto frame = control_frame(session, op, std::move(payload));
                bytes.insert(bytes.end(), frame.begin(), frame.end());
            };
            add(1, encode_text("intruder"));
            add(2, encode_text(default_shared_secret()));
            add(3, std::move(offered));
            add(4, {});
            return bytes;
        };
        // The first session passes the hand-shake, with an empty list.
        send_all(fd, hand_shake(1, encode_profile_list({})));
        const auto until_active = std::chrono::steady_clock::now() + 10s;
        while (listener.runtime.sessions().empty() && std::chrono::steady_clock::now() < until_active) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(100ms);
        const double before = resident_bytes();
        double highest = before;
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            for (std::uint64_t session = 2; session <= 64 && sending.load(); ++session) send_all(fd, hand_shake(session, list));
            sending.store(false);
        });
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (sending.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            highest = std::max(highest, resident_bytes());
        }
        std::this_thread::sleep_for(300ms);
        highest = std::max(highest, resident_bytes());
        sending.store(false);
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        peak = highest - before;
    }
    state.counters["mib_peak"] = peak / (1024 * 1024);
}

BENCHMARK(BM_SessionProfileListMemory)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandShakeSessionControlMemory)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandShakeMemoryPerConnection)
    ->ArgName("load")
    ->Arg(static_cast<int>(Load::idle))
    ->Arg(static_cast<int>(Load::announces_16_mib))
    ->Arg(static_cast<int>(Load::fills_the_hand_shake_bound))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandShakeIdleCpu)
    ->ArgName("idle_connections")
    ->Arg(0)
    ->Arg(1'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
