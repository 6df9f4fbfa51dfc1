// A healthy link's probe round trip while a neighbour floods, next to the same link's quiet
// figure in the same run (goal: the link stays ACTIVE, flooded round trip within 2x): the
// neighbour streams samples (0), or floods requests and opens sessions on its link (1). The
// probe is an entity-directory request and its reply, which takes the same road as any
// reply. Then the process's memory during a 20 s flood of valid samples and 5 s after it
// (goal: at most 64 MiB above quiet, back within 10 %), the same of the program itself
// (with its window, a console client on its gateway and a healthy vehicle beside) while a
// hostile vehicle floods its flight-control state for 60 s, and the log after 10,000
// reconnects with bad frames (goal: a warning written after them is in the day's file).
//
// The monitor is connected to a simulated vehicle (the healthy link) and holds a second,
// registered connection from a station that, during the flooded half, streams publish/
// subscribe samples of 1 KiB as fast as its library takes them. Each round trip is the
// probe's own request (an entity-directory request published under the monitor lock) to
// the moment its reply reached the monitor's library, as link health counts it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "diagnostics/tracing_log.hpp"
#include "lib/testing/http_call.hpp"
#include "lib/testing/program_process.hpp"
#include "testsupport/test_port.hpp"
#include "sim_vehicles.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "monitor_connect.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessnet_monitor;
using model::TessnetMonitorInner;
using Clock = std::chrono::steady_clock;

constexpr int kProbes = 40;
constexpr auto kProbeSpacing = 50ms;
const std::string kSecret = "bench-secret";

template <class F>
auto locked(const model::SharedMonitorState& state, F&& f) {
    return model::with_monitor_state(*state, std::forward<F>(f));
}

struct Probes {
    std::vector<double> rtt_us;
    bool stayed_active = true;
    int unanswered = 0;
};

// kProbes directory requests to the healthy connection, one after another.
Probes probe(const model::SharedMonitorState& state, const std::string& id) {
    Probes out;
    const auto type = protocol::core_type("entity_directory");
    for (int i = 0; i < kProbes; ++i) {
        auto [sent, session, at, ledger, active] = locked(state, [&](TessnetMonitorInner& inner) {
            auto handle = runtime::publish_envelope(
                inner, id,
                {tessnet::v2::Target::endpoint({inner.connections.at(id).endpoint_uid}), type, {}, "", 0,
                 runtime::kDirectoryTtlMs, 1, 3, 1});
            const auto& c = inner.connections.at(id);
            return std::tuple{handle ? handle->message_id : 0, model::ArrivalLedger::Session{c.peer.id, c.session_id},
                              Clock::now(), inner.resources.arrivals, c.state == model::ConnectionState::active};
        });
        out.stayed_active = out.stayed_active && active;
        std::optional<Clock::time_point> replied;
        const auto deadline = at + 2500ms;
        while (sent != 0 && ledger && !(replied = ledger->directory_reply(session, sent)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20us);
        }
        if (replied) {
            out.rtt_us.push_back(std::chrono::duration<double, std::micro>(*replied - at).count());
        } else {
            ++out.unanswered;
        }
        std::this_thread::sleep_for(kProbeSpacing);
    }
    out.stayed_active = out.stayed_active && locked(state, [&](TessnetMonitorInner& inner) {
                            return inner.connections.at(id).state == model::ConnectionState::active;
                        });
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The monitor, a simulated vehicle it is connected to (the healthy link) and a neighbour
// station on its listener, registered as a connection of its own so its samples are projected
// like any vehicle's.
struct Linked {
    model::SharedMonitorState state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{2, 2};
    std::optional<vantor::async::BroadcastReceiver<model::TessnetTelemetrySnapshotEvent>> telemetry;
    std::unique_ptr<testing::SimVehicle> vehicle;
    std::optional<testing::TestStation> neighbour;
    std::shared_ptr<tessnet::v2::Runtime> monitor_runtime;
    std::string id;
    std::string error;

    Linked() {
        auto [telemetry_tx, telemetry_rx] = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(256);
        telemetry.emplace(std::move(telemetry_rx));
        runtime::OutwardSenders senders{std::move(telemetry_tx),
                                        vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                        vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
        model::TessnetMonitorConfig config;
        config.shared_secret = kSecret;
        if (!runtime::start(state, executor, config, senders)) {
            error = "start";
            return;
        }
        monitor_runtime = locked(state, [](TessnetMonitorInner& inner) { return inner.resources.runtime; });
        const std::uint16_t listen_port = tessnet_v2_runtime_listening_port(monitor_runtime->raw());
        testing::SimVehicleOptions o;
        o.endpoint_uid = "B3NCH2";
        o.shared_secret = kSecret;
        o.entities = {{"uav1", "uav", "UAV 1", "hw-1", {}, {}}};
        o.streams.clear();
        auto started = testing::SimVehicle::start(o);
        if (!started) {
            error = "vehicle";
            return;
        }
        vehicle = std::move(*started);
        if (!bench::connect_to_vehicle(state, executor, vehicle->port())) {
            error = "connect";
            return;
        }
        id = runtime::connection_id_of("B3NCH2", "127.0.0.1", vehicle->port());
        auto sessions = monitor_runtime->subscribe();
        neighbour.emplace("flooder", kSecret);
        if (!neighbour->started() || !neighbour->connect(listen_port)) {
            error = "neighbour";
            return;
        }
        std::optional<tessnet::v2::event::Session> accepted;
        for (auto until = Clock::now() + 10s; !accepted && Clock::now() < until;) {
            auto r = sessions.recv_for(100ms);
            if (r.status != vantor::async::RecvStatus::value) continue;
            const auto* s = std::get_if<tessnet::v2::event::Session>(&**r.value);
            if (s != nullptr && s->state == tessnet::v2::event::kSessionActive &&
                s->session_id == neighbour->session_id()) {
                accepted = *s;
            }
        }
        if (!accepted) {
            error = "neighbour session";
            return;
        }
        locked(state, [&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(Clock::now());
            c.connection_id = "flooder@127.0.0.1:1";
            c.endpoint_uid = "flooder";
            c.peer.id = accepted->peer_id;
            c.session_id = accepted->session_id;
            c.state = model::ConnectionState::active;
            inner.connections.emplace(c.connection_id, std::move(c));
        });
        // The liveness pass (every 250 ms) starts noting the sessions' arrivals.
        std::this_thread::sleep_for(1s);
    }
    ~Linked() { runtime::stop(*state); }
};

enum class FloodKind { samples, rpc_and_sessions };

// The neighbour floods until `flooding` ends; returns the frames its library took.
std::uint64_t flood(Linked& linked, FloodKind kind, const std::atomic<bool>& flooding) {
    std::uint64_t sent = 0;
    protocol::StreamSample sample{"", "raw", {{"source.kind", "pubsub"}}, 0, 0, protocol::Bytes(1024, 7)};
    const auto sample_type = protocol::core_type("stream.sample");
    const auto request_type = protocol::core_type("feature.list_request");
    const protocol::Bytes request(64, 1);
    auto& station = *linked.neighbour;
    for (std::uint64_t n = 0; flooding; ++n) {
        bool taken = false;
        if (kind == FloodKind::samples) {
            sample.stream_uid = "flood." + std::to_string(n % 64);
            sample.sequence = n;
            const auto payload = protocol::encode_stream_sample(sample).value();
            taken = station.publish(4, 4, tessnet::v2::Target::broadcast(), sample_type, payload) != 0;
        } else if (n % 8 == 0) {
            // Another session on the same link: its hand-shake frames become session events.
            const auto& peer = station.peer().id;
            taken = tessnet_v2_runtime_open_session(station.runtime().raw(), {peer.data(), peer.size()}) != 0;
        } else {
            taken = station.publish(6, 1, tessnet::v2::Target::endpoint({"gcs"}), request_type, request) != 0;
        }
        if (taken) {
            ++sent;
        } else {
            std::this_thread::yield();  // its queue is full: the library is at full speed
        }
    }
    return sent;
}

void HealthyProbeBesideAFlood(benchmark::State& bench) {
    const auto kind = static_cast<FloodKind>(bench.range(0));
    Linked linked;
    if (!linked.error.empty()) return bench.SkipWithError(linked.error.c_str());
    Probes quiet;
    Probes flooded;
    std::uint64_t flood_frames = 0;
    for (auto _ : bench) {
        quiet = probe(linked.state, linked.id);
        std::atomic<bool> flooding{true};
        std::uint64_t sent = 0;
        std::thread flooder([&] { sent = flood(linked, kind, flooding); });
        std::this_thread::sleep_for(1s);  // the flood under way
        flooded = probe(linked.state, linked.id);
        flooding = false;
        flooder.join();
        flood_frames += sent;
        std::this_thread::sleep_for(1s);
    }
    const double quiet_us = median(quiet.rtt_us);
    const double flooded_us = median(flooded.rtt_us);
    bench.counters["quiet_rtt_us"] = quiet_us;
    bench.counters["flooded_rtt_us"] = flooded_us;
    bench.counters["ratio"] = quiet_us > 0 ? flooded_us / quiet_us : 0;
    bench.counters["goal_ratio"] = 2;
    bench.counters["stayed_active"] = flooded.stayed_active ? 1 : 0;
    bench.counters["unanswered"] = quiet.unanswered + flooded.unanswered;
    bench.counters["flood_frames"] = static_cast<double>(flood_frames);
}
// 0: the neighbour streams samples; 1: it floods requests and opens sessions on its link.
BENCHMARK(HealthyProbeBesideAFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A memory row's figures beside its goals: at most 64 MiB above quiet at the peak, back
// within 10 % of quiet after the flood.
void memory_counters(benchmark::State& bench, double quiet, double peak, double after) {
    bench.counters["quiet_mib"] = quiet;
    bench.counters["peak_above_quiet_mib"] = peak - quiet;
    bench.counters["goal_peak_mib"] = 64;
    bench.counters["after_above_quiet_pct"] = quiet > 0 ? 100.0 * (after - quiet) / quiet : 0;
    bench.counters["goal_after_pct"] = 10;
}

// The process's resident memory (the monitor, both links and the flooder's own library)
// while the neighbour streams valid samples at full speed for kFloodSeconds, and after.
// Goal: at most 64 MiB above quiet during the flood, back within 10 % of quiet after it.
constexpr int kFloodSeconds = 20;

void MemoryDuringAndAfterASampleFlood(benchmark::State& bench) {
    Linked linked;
    if (!linked.error.empty()) return bench.SkipWithError(linked.error.c_str());
    double quiet = 0, peak = 0, after = 0;
    std::uint64_t flood_frames = 0;
    for (auto _ : bench) {
        std::this_thread::sleep_for(1s);
        quiet = resident_mib();
        std::atomic<bool> flooding{true};
        std::uint64_t sent = 0;
        std::thread flooder([&] { sent = flood(linked, FloodKind::samples, flooding); });
        for (auto until = Clock::now() + std::chrono::seconds(kFloodSeconds); Clock::now() < until;) {
            std::this_thread::sleep_for(250ms);
            peak = std::max(peak, resident_mib());
        }
        flooding = false;
        flooder.join();
        flood_frames += sent;
        std::this_thread::sleep_for(5s);
        after = resident_mib();
    }
    memory_counters(bench, quiet, peak, after);
    bench.counters["flood_seconds"] = kFloodSeconds;
    bench.counters["flood_frames"] = static_cast<double>(flood_frames);
    const bool active = locked(linked.state, [&](TessnetMonitorInner& inner) {
        return inner.connections.at(linked.id).state == model::ConnectionState::active;
    });
    bench.counters["healthy_stayed_active"] = active ? 1 : 0;
}
BENCHMARK(MemoryDuringAndAfterASampleFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program itself, as the operator runs it: under Xvfb with its window, a healthy
// simulated vehicle attached, a console client on the gateway's event socket reading what
// comes, and then a hostile vehicle (attached too) whose flight-control state floods back to
// back at full speed for kProgramFloodSeconds, whatever rate the station asked for. The
// program's resident memory (its web processes apart) quiet, at its peak during the flood and
// 10 s after it. Goal: at most 64 MiB above quiet, back within 10 % of quiet.
constexpr int kProgramFloodSeconds = 60;

double status_mib(const std::string& status_path) {
    std::ifstream status(status_path);
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The resident memory of the processes whose parent is `pid` (the window's web processes).
double children_mib(pid_t pid) {
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == pid) total += status_mib((entry.path() / "status").string());
    }
    return total;
}

namespace http = vantor::desktop::testing;
using boost::beast::http::verb;

std::optional<std::string> vehicle_of(std::uint16_t port, const std::string& endpoint) {
    const auto snapshot = http::api_call(port, verb::get, "/tessnet/snapshot", "");
    for (const auto& v : snapshot.body.value("vehicles", nlohmann::ordered_json::array())) {
        const std::string key = v["descriptor"]["vehicleKey"];
        if (key.starts_with(endpoint + "@")) return key;
    }
    return std::nullopt;
}

// Connects the program to the vehicle on `vehicle_port` and attaches its vehicle.
bool connect_and_attach(std::uint16_t port, std::uint16_t vehicle_port, const std::string& endpoint) {
    const auto connected = http::api_call(port, verb::post, "/tessnet/connect/endpoint",
                                          nlohmann::ordered_json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle_port}}.dump());
    if (connected.status != 200) return false;
    std::optional<std::string> key;
    for (auto until = Clock::now() + 20s; !(key = vehicle_of(port, endpoint)) && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    if (!key) return false;
    return http::api_call(port, verb::post, "/tessnet/entities/attach", nlohmann::ordered_json{{"vehicleKey", *key}}.dump())
               .status == 200;
}

// A console's client of the event socket: reads every frame as it comes, until it goes or
// the program does.
class ConsoleClient {
  public:
    explicit ConsoleClient(std::uint16_t port) : ws_(io_) {
        ws_.next_layer().connect({boost::asio::ip::address_v4::loopback(), port});
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
        thread_ = std::thread([this] {
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            while (!ec) {
                ws_.read(buffer, ec);
                buffer.consume(buffer.size());
                ++frames;
            }
        });
    }
    ~ConsoleClient() {
        ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::atomic<std::uint64_t> frames{0};

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    std::thread thread_;
};

void ProgramMemoryDuringAndAfterAFlightStateFlood(benchmark::State& bench) {
    // The monitor's start scans for vehicles: on 127.0.0.1 only.
    vantor::platform::testing::TempDir home;
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (home.path() / "peers.json").c_str(), 1);
    ::bench::SimVehicles vehicles(VANTOR_SIM_VEHICLE);
    const std::uint16_t healthy =
        vehicles.add({"--port", "0", "--secret", kSecret, "--endpoint-uid", "VSIM000000000001"});
    const std::uint16_t flooder =
        vehicles.add({"--port", "0", "--secret", kSecret, "--endpoint-uid", "VFLD000000000001", "--entity", "uav-9",
                      "--flood-flight-state", std::to_string(kProgramFloodSeconds)});
    if (healthy == 0 || flooder == 0) return bench.SkipWithError("vehicles");
    const std::uint16_t port = vantor::testsupport::claim_test_port();
    double quiet = 0, peak = 0, after = 0, web_quiet = 0, web_peak = 0, web_after = 0;
    std::uint64_t frames = 0;
    bool healthy_active = false;
    for (auto _ : bench) {
        http::Program program(VANTOR_GCS_PROGRAM, home.path() / "program", port);
        // Its output is read and dropped, so that it never waits on a full pipe.
        std::thread out([&] { program.wait_out("\x01never"); });
        std::thread err([&] { program.wait_err("\x01never"); });
        struct Stop {
            http::Program& program;
            std::thread& out;
            std::thread& err;
            ~Stop() {
                program.signal(SIGTERM);
                out.join();
                err.join();
                program.wait_exit();
            }
        } stop{program, out, err};
        bool running = false;
        for (auto until = Clock::now() + 30s; !running && Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            running = http::http_get(port, "/api/v1/gateway/status").find("\"running\":true") != std::string::npos;
        }
        if (!running) return bench.SkipWithError("the program's gateway");
        auto config = http::api_call(port, verb::get, "/tessnet/defaults", "").body;
        config["tcpListenPort"] = 0;
        config["udpTargetPort"] = 9;
        config["sharedSecret"] = kSecret;
        if (http::api_call(port, verb::post, "/tessnet/start", config.dump()).status != 200) {
            return bench.SkipWithError("monitor start");
        }
        if (!connect_and_attach(port, healthy, "VSIM000000000001")) return bench.SkipWithError("healthy vehicle");
        ConsoleClient console(port);
        std::this_thread::sleep_for(5s);  // the window and the console settled
        const pid_t pid = program.pid();
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        quiet = status_mib(status);
        web_quiet = children_mib(pid);
        // The flood runs from the hostile vehicle's subscription, which its attach makes.
        const auto flood_start = Clock::now();
        if (!connect_and_attach(port, flooder, "VFLD000000000001")) return bench.SkipWithError("flooding vehicle");
        for (auto until = flood_start + std::chrono::seconds(kProgramFloodSeconds); Clock::now() < until;) {
            std::this_thread::sleep_for(250ms);
            peak = std::max(peak, status_mib(status));
            web_peak = std::max(web_peak, children_mib(pid));
        }
        std::this_thread::sleep_for(10s);
        after = status_mib(status);
        web_after = children_mib(pid);
        frames = console.frames;
        const auto snapshot = http::api_call(port, verb::get, "/tessnet/snapshot", "").body;
        for (const auto& c : snapshot.value("connections", nlohmann::ordered_json::array())) {
            if (c.value("connectionId", "").starts_with("VSIM000000000001@")) healthy_active = c.value("state", "") == "ACTIVE";
        }
    }
    memory_counters(bench, quiet, peak, after);
    bench.counters["peak_mib"] = peak;
    bench.counters["after_mib"] = after;
    bench.counters["web_quiet_mib"] = web_quiet;
    bench.counters["web_peak_mib"] = web_peak;
    bench.counters["web_after_mib"] = web_after;
    bench.counters["flood_seconds"] = kProgramFloodSeconds;
    bench.counters["console_frames"] = static_cast<double>(frames);
    bench.counters["healthy_stayed_active"] = healthy_active ? 1 : 0;
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
}
BENCHMARK(ProgramMemoryDuringAndAfterAFlightStateFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 connections to the monitor's listener, each sending bad frames and closing; then
// one warning. Goal: the warning is in the day's file; the peer's error lines stay few.
void LogStillWrittenAfterReconnectsWithBadFrames(benchmark::State& bench) {
    vantor::platform::testing::TempDir folder;
    if (auto failed = vantor::diagnostics::init_logging(folder.path())) return bench.SkipWithError(failed->c_str());
    auto state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{2, 2};
    runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    model::TessnetMonitorConfig config;
    config.shared_secret = kSecret;
    if (!runtime::start(state, executor, config, senders)) return bench.SkipWithError("start");
    auto monitor_runtime = locked(state, [](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    const std::uint16_t port = tessnet_v2_runtime_listening_port(monitor_runtime->raw());
    constexpr int kReconnects = 10000;
    int connected = 0;
    bool written = false;
    double file_mib = 0;
    for (auto _ : bench) {
        std::vector<std::uint8_t> junk(20 * 48);
        for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 131 + 7);
        for (int n = 0; n < kReconnects; ++n) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ++connected;
                (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
        std::this_thread::sleep_for(2s);
        vantor::diagnostics::log_event(vantor::diagnostics::Level::warn, "bench",
                                       {{"message", "after the reconnects"}, {"event", "bench.after_reconnects"}});
        for (auto until = Clock::now() + 10s; !written && Clock::now() < until;) {
            vantor::diagnostics::flush_tracing_log();
            std::this_thread::sleep_for(100ms);
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                std::ifstream in(entry.path());
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (text.find("bench.after_reconnects") != std::string::npos) written = true;
                file_mib = static_cast<double>(text.size()) / (1 << 20);
            }
        }
    }
    bench.counters["reconnects"] = connected;
    bench.counters["warning_written"] = written ? 1 : 0;
    bench.counters["goal_written"] = 1;
    bench.counters["log_file_mib"] = file_mib;
    runtime::stop(*state);
}
BENCHMARK(LogStillWrittenAfterReconnectsWithBadFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
