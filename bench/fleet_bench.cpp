// A fleet on one station: simulated vehicles, each its own process streaming at its default
// rates (--control-streams --telemetry-profile --status-summary), connected to one monitor in
// this process and attached, at 10, 32 and 100 vehicles. Each figure beside its baseline and
// goal:
// - the station's CPU per vehicle, and per received sample beside decoding the same samples'
//   payloads alone (goal: at most 5x), and beside the floor of the station's thread layout
//   in the same run: the same frames at the same rate over as many loopback connections, each
//   read by its own blocking receive thread and handed through the monitor's broadcast channel
//   to one task on an io_context that decodes the payload, with none of the station's work;
// - snapshot build + write as text, its CPU time on the building thread and its size, and the same gzipped as the snapshot route
//   sends it to a client that takes gzip, with its size on the wire (goal: 100 vehicles at
//   most 3.5x the time of 32, at most 4 KB per vehicle);
// - memory, threads and descriptors per connection, with what each descriptor of one
//   connection is.
// The vehicles' processes are outside this one, so the process figures are the station's.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <google/protobuf/message.h>

#include "async/async_recv.hpp"
#include "async/broadcast.hpp"

#include "loopback_tcp.hpp"
#include "monitor_connect.hpp"
#include "sim_vehicles.hpp"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet/v2/sys.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "vantor_gateway/http/gzip_body.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessnet_monitor;
using model::TessnetMonitorInner;
using Clock = std::chrono::steady_clock;

const std::string kSecret = "fleet-bench-secret";
constexpr double kCpuPerSampleGoal = 5.0;     // at most, times decoding the payload alone
constexpr double kSnapshotGrowthGoal = 3.5;   // at most, 100 vehicles against 32
constexpr double kSnapshotBytesPerVehicleGoal = 4096;  // at most
constexpr auto kMeasureWindow = 5s;

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::map<std::string, int> descriptor_kinds();

// A thread's context switches so far, voluntary and not (0 when it is gone).
std::uint64_t context_switches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::uint64_t total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") == std::string::npos) continue;
        total += std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

// Every thread's of this process.
std::uint64_t process_context_switches() {
    std::uint64_t total = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') total += context_switches(entry->d_name);
        }
        ::closedir(dir);
    }
    return total;
}

std::size_t entries_in(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Each open descriptor's kind ("socket", "anon_inode:[eventpoll]", ...), counted.
std::map<std::string, int> descriptor_kinds() {
    std::map<std::string, int> kinds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string kind(target, static_cast<std::size_t>(n));
            if (kind.rfind("socket:", 0) == 0) kind = "socket";
            if (kind.rfind("pipe:", 0) == 0) kind = "pipe";
            if (kind.front() == '/') kind = "file";
            ++kinds[kind];
        }
        ::closedir(dir);
    }
    return kinds;
}

struct KeptSample {
    std::string type_ns, type_name;
    std::uint16_t major = 0;
    std::vector<std::uint8_t> payload;
    std::size_t frame_bytes = 0;  // its frame on the wire, to within the target list
};

// A sample's payload decoded as the station must at the least: the sample envelope, then its
// data as the profile message its type names (one message per kept sample, reused).
class PayloadDecoder {
public:
    explicit PayloadDecoder(const std::vector<KeptSample>& kept) {
        for (const KeptSample& k : kept) {
            const auto* descriptor = tessnet::profiles::find_profile_message(k.type_ns, k.major, k.type_name);
            const google::protobuf::Message* prototype =
                descriptor ? google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor) : nullptr;
            messages_.emplace_back(prototype ? prototype->New() : nullptr);
        }
    }
    void decode(std::size_t i, protocol::ByteSpan payload) {
        auto sample = protocol::decode_stream_sample(payload);
        if (sample && messages_[i]) benchmark::DoNotOptimize(tessnet::profiles::decode(sample->data, messages_[i].get()));
    }

private:
    std::vector<std::unique_ptr<google::protobuf::Message>> messages_;
};

// Counts the stream samples the station's library delivers and keeps the first few payloads
// (with their types) for the decode baseline.
struct SampleTap {
    std::atomic<std::uint64_t> samples{0};
    std::mutex mutex;
    using Kept = KeptSample;
    std::vector<Kept> kept;

    static void on_event(const tessnet_sys::v2::tessnet_v2_event_t* event, void* user) {
        auto* tap = static_cast<SampleTap*>(user);
        if (event->kind != TESSNET_V2_EVENT_MESSAGE || event->family != 4) return;
        const std::uint64_t n = tap->samples.fetch_add(1, std::memory_order_relaxed);
        if (n % 97 != 0) return;  // a spread of the fleet's mix
        std::lock_guard lock(tap->mutex);
        if (tap->kept.size() >= 256) return;
        // Header, the u16-length texts, an empty target list and extensions, the trailer.
        const std::size_t frame_bytes = 80 + 2 + event->source_uid.size + 2 + event->channel.size + 4 + 2 +
                                        event->type_ns.size + 2 + event->type_name.size + event->payload_size + 4;
        tap->kept.push_back({std::string(event->type_ns.data, event->type_ns.size),
                             std::string(event->type_name.data, event->type_name.size), event->type_major,
                             std::vector<std::uint8_t>(event->payload, event->payload + event->payload_size),
                             frame_bytes});
    }

    // Decoding the kept samples alone, as the station must at the least: the sample envelope,
    // then its data as the profile message its type names. Microseconds per sample.
    double decode_us_per_sample() {
        std::lock_guard lock(mutex);
        PayloadDecoder decoder(kept);
        std::vector<double> rounds;
        for (int round = 0; round < 21; ++round) {
            const double start = process_cpu_s();
            for (int repeat = 0; repeat < 20; ++repeat) {
                for (std::size_t i = 0; i < kept.size(); ++i) decoder.decode(i, kept[i].payload);
            }
            rounds.push_back((process_cpu_s() - start) * 1e6 / (20.0 * static_cast<double>(kept.size())));
        }
        std::sort(rounds.begin(), rounds.end());
        return kept.empty() ? 0 : rounds[rounds.size() / 2];
    }
};

// The floor of the station's thread layout, measured on the same frames: `connections`
// loopback TCP connections, each read by its own blocking receive thread, which hands every
// frame's payload through the broadcast channel the monitor's events take (as many slots) to
// one task on an io_context that decodes it. The frames go out at `samples_per_s` in all,
// round the connections, every 10 ms, from a thread of the bench's (the vehicles' side, not
// counted). The receive threads' and the io_context thread's CPU per frame decoded, in µs,
// and their context switches per frame.
struct FloorFrame {
    std::uint32_t kept = 0;
    std::vector<std::uint8_t> payload;
};

// The floor's frame: its whole length and the kept sample's index in the first 80 bytes
// (the frame header's size), the payload, then as many bytes as the real frame has more.
std::vector<std::uint8_t> floor_frame(std::uint32_t index, const KeptSample& k) {
    const std::size_t size = std::max<std::size_t>(k.frame_bytes, 80 + k.payload.size());
    std::vector<std::uint8_t> frame(size, 0);
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(frame.data(), &length, 4);
    std::memcpy(frame.data() + 4, &index, 4);
    std::copy(k.payload.begin(), k.payload.end(), frame.begin() + 80);
    return frame;
}

void floor_receive(int fd, vantor::async::BroadcastSender<FloorFrame> out, const std::vector<KeptSample>* kept,
                   std::atomic<pid_t>* tid) {
    *tid = ::gettid();
    std::vector<std::uint8_t> buffer(1 << 17);
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (have - at >= 80) {
            std::uint32_t length = 0, index = 0;
            std::memcpy(&length, buffer.data() + at, 4);
            std::memcpy(&index, buffer.data() + at + 4, 4);
            if (have - at < length) break;
            const std::uint8_t* payload = buffer.data() + at + 80;
            out.send(FloorFrame{index, std::vector<std::uint8_t>(payload, payload + (*kept)[index].payload.size())});
            at += length;
        }
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
    }
}

boost::asio::awaitable<void> floor_consume(vantor::async::BroadcastReceiver<FloorFrame> frames, PayloadDecoder* decoder,
                                           std::atomic<std::uint64_t>* decoded) {
    using vantor::async::RecvStatus;
    for (;;) {
        auto r = co_await vantor::async::async_recv(frames, boost::asio::use_awaitable);
        // What else is queued is taken without parking again, as the station's ingress does.
        for (;;) {
            if (r.status == RecvStatus::closed || r.status == RecvStatus::cancelled) co_return;
            if (r.status == RecvStatus::empty) break;
            if (r.has_value()) {
                decoder->decode((*r.value)->kept, (*r.value)->payload);
                decoded->fetch_add(1, std::memory_order_relaxed);
            }
            r = frames.try_recv();
        }
    }
}

double thread_cpu_s(pthread_t thread) {
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct FloorFigures {
    double us_per_sample = 0;
    double switches_per_sample = 0;
};

FloorFigures thread_layout_floor(const std::vector<KeptSample>& kept, int connections, double samples_per_s,
                                 std::chrono::duration<double> window) {
    if (kept.empty() || connections <= 0 || samples_per_s <= 0) return {};
    std::vector<std::unique_ptr<TcpPair>> pairs;
    try {
        for (int i = 0; i < connections; ++i) pairs.push_back(std::make_unique<TcpPair>());
    } catch (const std::exception&) {
        return {};
    }

    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < kept.size(); ++i) frames.push_back(floor_frame(static_cast<std::uint32_t>(i), kept[i]));
    PayloadDecoder decoder(kept);
    std::atomic<std::uint64_t> decoded{0};
    boost::asio::io_context context;
    std::vector<std::thread> readers;
    std::vector<std::atomic<pid_t>> tids(pairs.size() + 1);
    {
        auto [tx, rx] = vantor::async::broadcast<FloorFrame>(tessnet::v2::kEventChannelSlots);
        boost::asio::co_spawn(context, floor_consume(std::move(rx), &decoder, &decoded), boost::asio::detached);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            readers.emplace_back(floor_receive, pairs[i]->receiver, tx, &kept, &tids[i]);
        }
    }
    std::thread consumer([&context, tid = &tids.back()] {
        *tid = ::gettid();
        context.run();
    });

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        constexpr auto kTick = 10ms;
        double owed = 0;
        std::size_t next_frame = 0, next_connection = 0;
        auto at = Clock::now();
        try {
            while (sending.load()) {
                owed += samples_per_s * std::chrono::duration<double>(kTick).count();
                for (; owed >= 1; owed -= 1) {
                    const auto& frame = frames[next_frame++ % frames.size()];
                    pairs[next_connection++ % pairs.size()]->send_all(frame.data(), frame.size());
                }
                at += kTick;
                std::this_thread::sleep_until(at);
            }
        } catch (const std::exception&) {
            // A broken connection: the frames decoded so far are the figure.
        }
    });
    const auto floor_cpu_s = [&] {
        double total = thread_cpu_s(consumer.native_handle());
        for (auto& reader : readers) total += thread_cpu_s(reader.native_handle());
        return total;
    };
    const auto floor_switches = [&] {
        std::uint64_t total = 0;
        for (const auto& tid : tids) total += context_switches(std::to_string(tid.load()));
        return total;
    };
    std::this_thread::sleep_for(1s);  // flowing
    const std::uint64_t decoded_before = decoded.load();
    const double cpu_before = floor_cpu_s();
    const std::uint64_t switches_before = floor_switches();
    std::this_thread::sleep_for(window);
    const double cpu = floor_cpu_s() - cpu_before;
    const std::uint64_t switches = floor_switches() - switches_before;
    const std::uint64_t n = decoded.load() - decoded_before;

    sending = false;
    sender.join();
    for (const auto& pair : pairs) ::shutdown(pair->sender, SHUT_RDWR);
    for (auto& reader : readers) reader.join();  // the last sender goes: the channel closes
    consumer.join();
    if (n == 0) return {};
    return {cpu * 1e6 / static_cast<double>(n), static_cast<double>(switches) / static_cast<double>(n)};
}

boost::asio::awaitable<void> attach_and_tell(model::SharedMonitorState state, std::string key,
                                             std::shared_ptr<std::promise<bool>> done) {
    auto r = co_await actions::attach(state, std::move(key), true);
    done->set_value(std::holds_alternative<model::TessnetMonitorSnapshot>(r));
}

// Snapshot build (under the monitor lock) and write as text, then as the snapshot route
// sends it to a client that takes gzip: the medians of 41, in ms, and the bodies' sizes.
// Both through the route's own writers, whose buffers and deflate state are kept from one
// snapshot to the next as the route keeps them between polls.
struct SnapshotCost {
    double ms = 0;          // build + write
    double gzip_ms = 0;     // build + write + gzip
    double wall_ms = 0;     // build + write, on the wall clock
    double page_faults = 0;  // the building thread's, per snapshot (build, write and gzip)
    double write_page_faults = 0;  // the same, build and write alone
    std::size_t bytes = 0;  // the JSON text
    std::size_t wire_bytes = 0;  // gzipped
};
SnapshotCost snapshot_cost(const model::SharedMonitorState& state) {
    // Timed on the building thread's own CPU clock: with the fleet streaming beside it, the
    // wall time also holds waits for the monitor lock and turns given to other threads, which
    // swung the 32-vehicle figure by half between runs. The wall time is printed beside it.
    constexpr int kBuilds = 41;
    std::vector<double> ms, gzip_ms, wall_ms;
    SnapshotCost cost;
    const pthread_t self = pthread_self();
    model::SnapshotText text;
    vantor_gateway::http::GzipWriter gzip;
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    long write_faults = 0;
    for (int i = 0; i < kBuilds; ++i) {
        rusage write_before{};
        getrusage(RUSAGE_THREAD, &write_before);
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_s(self);
        const std::string_view body = text.write(*state);
        const double cpu_written = thread_cpu_s(self);
        const auto written = Clock::now();
        rusage write_after{};
        getrusage(RUSAGE_THREAD, &write_after);
        const std::string wire = gzip.pack(body);
        gzip_ms.push_back((thread_cpu_s(self) - cpu_start) * 1e3);
        ms.push_back((cpu_written - cpu_start) * 1e3);
        wall_ms.push_back(std::chrono::duration<double, std::milli>(written - start).count());
        write_faults += write_after.ru_minflt - write_before.ru_minflt;
        cost.bytes = body.size();
        cost.wire_bytes = wire.size();
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    cost.ms = median(ms);
    cost.gzip_ms = median(gzip_ms);
    cost.wall_ms = median(wall_ms);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    cost.page_faults = static_cast<double>(after.ru_minflt - before.ru_minflt) / kBuilds;
    cost.write_page_faults = static_cast<double>(write_faults) / kBuilds;
    return cost;
}

struct FleetFigures {
    SnapshotCost snapshot;
};
std::map<int, FleetFigures> figures_by_size;

void BM_Fleet(benchmark::State& bench) {
    const int size = static_cast<int>(bench.range(0));
    auto state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{4, 4};  // as the program's
    model::TessnetMonitorConfig config;
    config.tcp_listen_port = 0;
    config.shared_secret = kSecret;
    auto telemetry = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(256);
    auto visual = vantor::async::broadcast<model::TessnetVisualSampleEvent>(256);
    auto shell = vantor::async::broadcast<model::TessnetShellOutputEvent>(256);
    if (!runtime::start(state, executor, config, {telemetry.first, visual.first, shell.first})) {
        return bench.SkipWithError("monitor start");
    }
    auto raw = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    SampleTap tap;
    const std::uint64_t subscription = tessnet_sys::v2::tessnet_v2_runtime_subscribe(raw->raw(), &SampleTap::on_event, &tap);

    const std::size_t threads_before = entries_in("/proc/self/task");
    const std::size_t fds_before = entries_in("/proc/self/fd");
    const auto kinds_before = descriptor_kinds();
    const double rss_before = resident_mib();
    std::map<std::string, int> kinds_of_one;
    // The first connection also opens the runtime's shared context (epoll, eventfd,
    // timerfd): one connection's own descriptors are what the second adds.
    std::map<std::string, int> kinds_before_second;

    // Ended before the floor below is measured, so that none of it runs beside that.
    std::optional<::bench::SimVehicles> fleet;
    fleet.emplace(VANTOR_SIM_VEHICLE);
    for (int i = 0; i < size; ++i) {
        char uid[32];
        std::snprintf(uid, sizeof uid, "FLEET%03d", i);
        const std::uint16_t port = fleet->add({"--port", "0", "--endpoint-uid", uid, "--secret", kSecret,
                                              "--control-streams", "--telemetry-profile", "--status-summary"});
        if (port == 0) return bench.SkipWithError("vehicle start");
        if (!bench::connect_to_vehicle(state, executor, port)) return bench.SkipWithError("connect");
        if (i <= 1) std::this_thread::sleep_for(500ms);  // its lossy lane binds after the session
        if (i == 0) kinds_before_second = descriptor_kinds();
        if (i == 1) {
            for (const auto& [kind, count] : descriptor_kinds()) {
                const auto before = kinds_before_second.find(kind);
                const int added = count - (before == kinds_before_second.end() ? 0 : before->second);
                if (added > 0 && kind != "pipe") kinds_of_one[kind] = added;
            }
        }
    }
    // Every vehicle in the directory, then attached, as an operator's console does.
    const auto listed = Clock::now() + 20s;
    while (model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.vehicles.size(); }) <
               static_cast<std::size_t>(size) &&
           Clock::now() < listed) {
        std::this_thread::sleep_for(10ms);
    }
    const auto keys = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        std::vector<std::string> out;
        for (const auto& [key, vehicle] : inner.vehicles) out.push_back(key);
        return out;
    });
    int attached = 0;
    for (const auto& key : keys) {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        executor.spawn("bench-attach", attach_and_tell(state, key, done));
        attached += result.wait_for(20s) == std::future_status::ready && result.get();
    }
    std::this_thread::sleep_for(3s);  // streams subscribed and flowing

    double cpu_s = 0;
    double reader_s = 0;
    std::uint64_t samples = 0;
    std::uint64_t switches = 0;
    for (auto _ : bench) {
        const std::uint64_t switches_before = process_context_switches();
        const std::uint64_t samples_before = tap.samples.load();
        const double reader_before = fleet->reader_cpu_s();
        const double cpu_before = process_cpu_s() - reader_before;
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasureWindow);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // The bench's reader of the vehicles' output is not the station's.
        const double reader_after = fleet->reader_cpu_s();
        cpu_s += (process_cpu_s() - reader_after - cpu_before) / wall;  // cores busy
        reader_s += (reader_after - reader_before) / wall;
        samples += tap.samples.load() - samples_before;
        switches += process_context_switches() - switches_before;
    }
    const double iterations = static_cast<double>(bench.iterations());
    const double cores = cpu_s / iterations;
    const double samples_per_s = static_cast<double>(samples) / iterations / std::chrono::duration<double>(kMeasureWindow).count();
    const SnapshotCost snapshot = snapshot_cost(state);

    figures_by_size[size].snapshot = snapshot;
    const double decode_us = tap.decode_us_per_sample();
    const double cpu_us_per_sample = samples_per_s > 0 ? cores * 1e6 / samples_per_s : 0;
    std::vector<KeptSample> kept;
    {
        std::lock_guard lock(tap.mutex);
        kept = tap.kept;
    }

    bench.counters["vehicles"] = static_cast<double>(keys.size());
    bench.counters["attached"] = attached;
    bench.counters["cores"] = cores;
    bench.counters["bench_reader_cores"] = reader_s / iterations;  // left out of the station's
    bench.counters["cpu_ms_per_vehicle_s"] = cores * 1e3 / size;
    bench.counters["samples_per_s"] = samples_per_s;
    bench.counters["cpu_us_sample"] = cpu_us_per_sample;
    bench.counters["decode_us_sample"] = decode_us;
    bench.counters["x_decode"] = decode_us > 0 ? cpu_us_per_sample / decode_us : 0;
    bench.counters["x_decode_goal"] = kCpuPerSampleGoal;  // at most
    // Every thread of the process's, the bench's reader of the vehicles' output among them.
    bench.counters["switches_sample"] = samples > 0 ? static_cast<double>(switches) / static_cast<double>(samples) : 0;
    const double vehicles = static_cast<double>(std::max<std::size_t>(keys.size(), 1));
    bench.counters["snapshot_ms"] = snapshot.ms;
    bench.counters["snapshot_gzip_ms"] = snapshot.gzip_ms;
    bench.counters["snapshot_wall_ms"] = snapshot.wall_ms;
    bench.counters["snapshot_page_faults"] = snapshot.page_faults;
    bench.counters["snapshot_write_page_faults"] = snapshot.write_page_faults;
    bench.counters["snapshot_KB"] = static_cast<double>(snapshot.bytes) / 1e3;
    bench.counters["snapshot_B_vehicle"] = static_cast<double>(snapshot.bytes) / vehicles;
    bench.counters["snapshot_wire_B_vehicle"] = static_cast<double>(snapshot.wire_bytes) / vehicles;
    bench.counters["snapshot_B_vehicle_goal"] = kSnapshotBytesPerVehicleGoal;  // at most, on the wire
    if (const auto at32 = figures_by_size.find(32); size > 32 && at32 != figures_by_size.end() && at32->second.snapshot.ms > 0) {
        bench.counters["snapshot_x_32"] = snapshot.ms / at32->second.snapshot.ms;
        bench.counters["snapshot_gzip_x_32"] = snapshot.gzip_ms / at32->second.snapshot.gzip_ms;
        bench.counters["snapshot_x_32_goal"] = kSnapshotGrowthGoal;  // at most
    }
    bench.counters["rss_MiB_conn"] = (resident_mib() - rss_before) / size;
    bench.counters["threads_conn"] = static_cast<double>(entries_in("/proc/self/task") - threads_before) / size;
    // The bench's own pipes from the vehicles' output do not count.
    const auto kinds_after = descriptor_kinds();
    const auto pipes = [](const std::map<std::string, int>& kinds) {
        const auto found = kinds.find("pipe");
        return found == kinds.end() ? 0 : found->second;
    };
    bench.counters["fds_conn"] =
        (static_cast<double>(entries_in("/proc/self/fd") - fds_before) - (pipes(kinds_after) - pipes(kinds_before))) / size;
    std::string what;
    for (const auto& [kind, count] : kinds_of_one) what += (what.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    // A vehicle's are its control connection's socket and its lossy lane's.
    bench.SetLabel("one vehicle's descriptors: " + what);

    tessnet_sys::v2::tessnet_v2_runtime_unsubscribe(raw->raw(), subscription);
    raw.reset();
    runtime::stop(*state);
    fleet.reset();

    // The same frames, rate and time over the thread layout alone.
    const FloorFigures floor = thread_layout_floor(kept, size, samples_per_s, kMeasureWindow * iterations);
    bench.counters["layout_floor_us_sample"] = floor.us_per_sample;
    bench.counters["layout_floor_switches_sample"] = floor.switches_per_sample;
    bench.counters["x_layout_floor"] = floor.us_per_sample > 0 ? cpu_us_per_sample / floor.us_per_sample : 0;
}

}  // namespace

BENCHMARK(BM_Fleet)->Arg(10)->Arg(32)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
