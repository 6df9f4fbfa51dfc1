// A healthy link's probe round trip while a neighbour floods, next to the same link's quiet
// figure in the same run (goal: the link stays ACTIVE, flooded round trip within 2x).
//
// The monitor is connected to a simulated vehicle (the healthy link) and holds a second,
// registered connection from a station that, during the flooded half, streams publish/
// subscribe samples of 1 KiB as fast as its library takes them. Each round trip is the
// probe's own request (an entity-directory request published under the monitor lock) to
// the moment its reply reached the monitor's library, as link health counts it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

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

void HealthyProbeBesideAFlood(benchmark::State& bench) {
    auto state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{2, 2};
    runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    model::TessnetMonitorConfig config;
    config.shared_secret = kSecret;
    if (!runtime::start(state, executor, config, senders)) return bench.SkipWithError("start");
    auto monitor_runtime = locked(state, [](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    const std::uint16_t listen_port = tessnet_v2_runtime_listening_port(monitor_runtime->raw());

    testing::SimVehicleOptions o;
    o.endpoint_uid = "B3NCH2";
    o.shared_secret = kSecret;
    o.entities = {{"uav1", "uav", "UAV 1", "hw-1", {}, {}}};
    o.streams.clear();
    auto vehicle = testing::SimVehicle::start(o);
    if (!vehicle) return bench.SkipWithError("vehicle");
    if (!bench::connect_to_vehicle(state, executor, (*vehicle)->port())) return bench.SkipWithError("connect");
    const std::string id = runtime::connection_id_of("B3NCH2", "127.0.0.1", (*vehicle)->port());

    // The neighbour: a station on the monitor's listener, registered as a connection of its
    // own, so its samples are projected like any vehicle's.
    auto sessions = monitor_runtime->subscribe();
    testing::TestStation neighbour("flooder", kSecret);
    if (!neighbour.started() || !neighbour.connect(listen_port)) return bench.SkipWithError("neighbour");
    std::optional<tessnet::v2::event::Session> accepted;
    for (auto until = Clock::now() + 10s; !accepted && Clock::now() < until;) {
        auto r = sessions.recv_for(100ms);
        if (r.status != vantor::async::RecvStatus::value) continue;
        const auto* s = std::get_if<tessnet::v2::event::Session>(&**r.value);
        if (s != nullptr && s->state == tessnet::v2::event::kSessionActive && s->session_id == neighbour.session_id()) {
            accepted = *s;
        }
    }
    if (!accepted) return bench.SkipWithError("neighbour session");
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
    Probes quiet;
    Probes flooded;
    std::uint64_t flood_frames = 0;
    for (auto _ : bench) {
        quiet = probe(state, id);
        std::atomic<bool> flooding{true};
        std::atomic<std::uint64_t> sent{0};
        std::thread flood([&] {
            protocol::StreamSample sample{"", "raw", {{"source.kind", "pubsub"}}, 0, 0, protocol::Bytes(1024, 7)};
            const auto type = protocol::core_type("stream.sample");
            for (std::uint64_t n = 0; flooding; ++n) {
                sample.stream_uid = "flood." + std::to_string(n % 64);
                sample.sequence = n;
                const auto payload = protocol::encode_stream_sample(sample).value();
                if (neighbour.publish(4, 4, tessnet::v2::Target::broadcast(), type, payload) != 0) {
                    sent.fetch_add(1, std::memory_order_relaxed);
                } else {
                    std::this_thread::yield();  // its queue is full: the library is at full speed
                }
            }
        });
        std::this_thread::sleep_for(1s);  // the flood under way
        flooded = probe(state, id);
        flooding = false;
        flood.join();
        flood_frames += sent.load();
        std::this_thread::sleep_for(1s);
    }
    const double quiet_us = median(quiet.rtt_us);
    const double flooded_us = median(flooded.rtt_us);
    bench.counters["quiet_rtt_us"] = quiet_us;
    bench.counters["flooded_rtt_us"] = flooded_us;
    bench.counters["ratio"] = quiet_us > 0 ? flooded_us / quiet_us : 0;
    bench.counters["stayed_active"] = flooded.stayed_active ? 1 : 0;
    bench.counters["unanswered"] = quiet.unanswered + flooded.unanswered;
    bench.counters["flood_frames"] = static_cast<double>(flood_frames);
    runtime::stop(*state);
}
BENCHMARK(HealthyProbeBesideAFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
