// Stream samples through the monitor's dispatcher to the telemetry broadcast.
//
// SimVehicleToTelemetry: the simulated vehicle streams FlightControlState on 32 streams at
// 100 Hz each over loopback TCP; the monitor decodes, projects and broadcasts every sample.
// Counters: the process's CPU time per sample (vehicle, library and monitor together, an
// upper bound of the monitor's share) beside the same sample stream's wire decode alone.
// Dispatch / UnderLock: one sample through the dispatcher, and the projection's step under
// the monitor lock (look-up, store, event copy; its send has no receivers), in process.
#include <benchmark/benchmark.h>

#include <ctime>
#include <future>
#include <thread>

#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet_monitor/model/telemetry/telemetry_projection.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "monitor_connect.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/stream_handler.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet_monitor/runtime/vehicle_projections.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessnet_monitor;
using model::TessnetMonitorInner;
namespace vantor_v2 = com::kestrane::vantor::v2;

// Together with the rate this sets the load: 32 streams at 100 Hz make 3200 samples a second,
// which is also the number one iteration waits for.
constexpr int kStreams = 32;
constexpr double kRateHz = 100.0;

// The process clock adds up the CPU time of all threads, so the difference of two readings covers
// the executor's workers and the simulated vehicle as well as the caller. It can grow faster than
// wall time when several threads run at once.
double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Only the telemetry channel can be observed by a caller. For the other two just the sender is
// kept, so their receivers are gone before the first send.
runtime::OutwardSenders senders_with(vantor::async::BroadcastSender<model::TessnetTelemetrySnapshotEvent> telemetry) {
    return {std::move(telemetry), vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
            vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
}

void SimVehicleToTelemetry(benchmark::State& bench) {
    auto state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{2, 2};
    auto [telemetry, events] = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(256);
    model::TessnetMonitorConfig config;
    // Port 0 lets the system pick a free port, so parallel runs don't collide.
    config.tcp_listen_port = 0;
    config.shared_secret = "bench-secret";
    if (!runtime::start(state, executor, config, senders_with(telemetry))) return bench.SkipWithError("start");

    testing::SimVehicleOptions o;
    o.endpoint_uid = "B3NCH";
    o.shared_secret = "bench-secret";
    o.entities = {{"uav1", "uav", "UAV 1", "hw-1", {}, {}}};
    // Drops whatever streams the options start with, so that the load is exactly the kStreams
    // streams added below.
    o.streams.clear();
    for (int i = 0; i < kStreams; ++i) {
        o.streams.push_back({"uav1.fc." + std::to_string(i), testing::SimStreamKind::flight_control, kRateHz});
    }
    auto vehicle = testing::SimVehicle::start(o);
    if (!vehicle) return bench.SkipWithError("vehicle");
    if (!bench::connect_to_vehicle(state, executor, (*vehicle)->port())) return bench.SkipWithError("connect");
    // This must spell the monitor's key for the connection, endpoint uid, then host and port,
    // because the look-up below and the subscriptions both use it.
    const std::string id = "B3NCH@127.0.0.1:" + std::to_string((*vehicle)->port());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Subscribing needs the vehicle to be known first, so this polls until the connection lists a
    // vehicle key. The check runs under the monitor lock but the 1 ms sleep does not, which leaves
    // the workers free to fill the list. After 10 s the benchmark gives up.
    while (model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
               return inner.connections.at(id).vehicle_keys.empty();
           })) {
        if (std::chrono::steady_clock::now() > deadline) return bench.SkipWithError("directory");
        std::this_thread::sleep_for(1ms);
    }
    // One subscription per stream, asking for the same rate the vehicle sends at, so that the
    // sample count expected below can be reached in about a second.
    for (const auto& s : o.streams) {
        (void)runtime::topic_subscriptions::publish_standard_subscription(*state, id, s.stream_uid,
                                                                           static_cast<float>(kRateHz), 16384);
    }

    // Both totals run over all iterations: three full ones give 9600 samples.
    std::uint64_t samples = 0;
    double cpu_s = 0;
    for (auto _ : bench) {
        const double cpu_before = process_cpu_s();
        std::uint64_t got = 0;
        // The vehicle sets the pace here, so the iteration's wall time stays near one second
        // however fast the monitor is. The CPU counter is the figure to compare.
        while (got < kStreams * static_cast<std::uint64_t>(kRateHz)) {  // one second of samples
            auto r = events.recv_for(5s);
            // A receive that brings nothing within 5 s ends the iteration early. Only events that
            // arrived are counted, so the division below still uses the real number.
            if (!r.has_value()) break;
            ++got;
        }
        cpu_s += process_cpu_s() - cpu_before;
        samples += got;
    }
    bench.counters["samples"] = static_cast<double>(samples);
    // For example, 0.48 s of CPU over 9600 samples gives 50 us per sample. With no samples the
    // counter is 0 instead of a division by zero.
    bench.counters["cpu_us_per_sample"] = samples == 0 ? 0 : cpu_s * 1e6 / static_cast<double>(samples);
    runtime::stop(*state);
}
BENCHMARK(SimVehicleToTelemetry)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One connection and one vehicle, as the dispatcher finds them for the messages below.
struct InProcess {
    model::SharedMonitorState state = model::create_tessnet_monitor_state({});
    std::pair<vantor::async::BroadcastSender<model::TessnetTelemetrySnapshotEvent>,
              vantor::async::BroadcastReceiver<model::TessnetTelemetrySnapshotEvent>>
        channel = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(256);
    tessnet::v2::Message message;
    protocol::Bytes state_bytes;

    InProcess() {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(std::chrono::steady_clock::time_point{});
            c.connection_id = "e@h:1";
            c.peer.id = "tcp://h:1";
            c.session_id = 3;
            c.endpoint_uid = "e";
            c.state = model::ConnectionState::active;
            // A vehicle key is the connection id, "::" and the entity uid. The same text must be
            // the key of the vehicle added below, or the connection would point at no entry.
            c.vehicle_keys = {"e@h:1::uav1"};
            inner.connections.emplace(c.connection_id, std::move(c));
            model::VehicleContext v;
            v.vehicle_key = "e@h:1::uav1";
            v.connection_id = "e@h:1";
            v.entity_uid = "uav1";
            inner.vehicles.emplace(v.vehicle_key, std::move(v));
        });
        vantor_v2::FlightControlState fc;
        fc.set_source_stamp_ns(123456789);
        fc.set_battery_percent(87);
        fc.set_battery_voltage_v(22.2F);
        // Kept beside the finished message so that UnderLock can decode the state without
        // unpacking the envelope.
        state_bytes = tessnet::profiles::encode(fc);
        protocol::StreamSample sample{"uav1.fc.0", "protobuf", {{"stream.name", "fc"}}, 1, 1, state_bytes};
        // Peer id, session, source and channel repeat the values given to the connection and
        // vehicle above. Change them together, or the message no longer belongs to the prepared
        // state.
        message.peer_id = "tcp://h:1";
        message.session_id = 3;
        message.source_uid = "e";
        message.channel = "uav1";
        message.operation = 4;
        message.type_ref = tessnet::profiles::type_ref_of<vantor_v2::FlightControlState>();
        message.payload = protocol::encode_stream_sample(sample).value();
    }
};

void Dispatch(benchmark::State& bench) {
    InProcess rig;
    const auto senders = senders_with(rig.channel.first);
    for (auto _ : bench) {
        runtime::stream_handler::process_stream(*rig.state, rig.message, senders);
        // Takes the event out again each round, so a long run doesn't fill the 256-slot channel
        // and time its overflow instead.
        benchmark::DoNotOptimize(rig.channel.second.try_recv());
    }
}
BENCHMARK(Dispatch);

void UnderLock(benchmark::State& bench) {
    InProcess rig;
    vantor_v2::FlightControlState fc;
    (void)tessnet::profiles::decode(rig.state_bytes, &fc);
    // Decoding and acceptance happen once, before the loop, so that the timed step starts from a
    // ready record.
    const auto record = *model::accepted_flight_control_state(fc, 1);
    auto silent = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(1).first;  // no receivers
    for (auto _ : bench) runtime::projection::apply_flight_control_state(*rig.state, rig.message, record, silent);
}
BENCHMARK(UnderLock);

// Baseline: the sample envelope and its state decoded, nothing else.
void DecodeOnly(benchmark::State& bench) {
    InProcess rig;
    // Uses the same payload as Dispatch, so subtracting this time from Dispatch's leaves roughly
    // what the dispatcher adds to decoding.
    for (auto _ : bench) {
        auto sample = protocol::decode_stream_sample(rig.message.payload);
        vantor_v2::FlightControlState fc;
        benchmark::DoNotOptimize(tessnet::profiles::decode(sample->data, &fc));
    }
}
BENCHMARK(DecodeOnly);

}  // namespace

BENCHMARK_MAIN();
