#pragma once

// The monitor beside the simulated vehicle on 127.0.0.1, as the monitor's system tests and
// benches run it: its state on the test's clock, an executor, the outward channels, and two
// ways to meet the vehicle. `open_session` opens the session through the library by hand and
// puts the contexts in place, so nothing of the monitor's own connect (directory probes,
// liveness) runs beside the requests; `connect` goes through the monitor's own connect, as
// the console's does, its discovery asked on a port the test chooses.
// Each step answers with what failed, empty when it did, so a bench can skip on it and a
// test assert it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessnet/v2/c_text.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

// A discovery port nothing answers on: the connect then goes by address alone.
inline constexpr std::uint16_t kNoDiscovery = 9;

// What the monitor is told of a session it did not open through its own connect.
struct SessionRecord {
    std::string connection_id = "c1";
    std::string endpoint_uid;     // empty: the vehicle's
    std::string remote_ip;        // empty: none recorded
    // The entity attached on the connection as "<connection_id>::<entity_uid>"; empty: none.
    std::string entity_uid;
    std::string agent_type = "uav";
    std::vector<std::string> capabilities;

    static SessionRecord with_entity(std::string entity_uid) {
        SessionRecord r;
        r.entity_uid = std::move(entity_uid);
        return r;
    }
};

// The loops a test stops because it moves the monitor clock by hand: they would read its
// jumps as a silent vehicle (each ends once the clock passes its pause).
enum class StoppedLoops { none, liveness, liveness_and_authority };

struct MonitorSetup {
    std::size_t task_threads = 2;
    std::size_t blocking_threads = 1;
    std::size_t telemetry_capacity = 4;
    std::size_t visual_capacity = 4;
    // The sender of a shell-output channel whose receiver the test keeps; else one of its own.
    std::optional<vantor::async::BroadcastSender<model::TessnetShellOutputEvent>> shell_output;
    // The process's live relay, made on the session's executor; else none.
    std::function<decltype(model::MonitorStateOptions::live_relay)(boost::asio::any_io_executor)> live_relay;

    static MonitorSetup sized(std::size_t blocking_threads, std::size_t telemetry_capacity) {
        MonitorSetup s;
        s.blocking_threads = blocking_threads;
        s.telemetry_capacity = telemetry_capacity;
        return s;
    }
    // For a vehicle that streams: a second blocking thread, room for 64 telemetry snapshots.
    static MonitorSetup streaming() { return sized(2, 64); }
};

class MonitorSession {
  public:
    explicit MonitorSession(model::MonitorClock clock = {}, MonitorSetup setup = {})
        : executor(setup.task_threads, setup.blocking_threads),
          live_relay(setup.live_relay ? setup.live_relay(executor.executor()) : nullptr),
          state(model::create_tessnet_monitor_state({std::move(clock), {}, live_relay})),
          senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(setup.telemetry_capacity).first,
                  vantor::async::broadcast<model::TessnetVisualSampleEvent>(setup.visual_capacity).first,
                  setup.shell_output ? *setup.shell_output
                                     : vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first} {}
    // On a monitor state made elsewhere (a gateway's).
    explicit MonitorSession(model::SharedMonitorState existing) : state(std::move(existing)) {}
    ~MonitorSession() { runtime::stop(*state); }
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    static model::TessnetMonitorConfig station(std::uint32_t agent_id, std::string node_name, std::string secret) {
        model::TessnetMonitorConfig c;
        c.ground_station_agent_id = agent_id;
        c.node_name = std::move(node_name);
        c.shared_secret = std::move(secret);
        return c;
    }

    std::string start_vehicle(SimVehicleOptions o) {
        auto started = SimVehicle::start(std::move(o));
        if (!started) return "vehicle: " + started.error();
        vehicle = std::move(*started);
        return {};
    }

    std::string start_monitor(const model::TessnetMonitorConfig& config,
                              StoppedLoops stopped = StoppedLoops::liveness) {
        if (!runtime::start(state, executor, config, senders)) return "monitor start";
        locked([&](model::TessnetMonitorInner& inner) {
            if (stopped != StoppedLoops::none) inner.resources.link_health_stop->store(true);
            if (stopped == StoppedLoops::liveness_and_authority) inner.resources.authority_stop->store(true);
        });
        return {};
    }

    // Where the started monitor's library listens; 0 before the start.
    std::uint16_t listening_port() {
        auto rt = locked([](model::TessnetMonitorInner& inner) { return inner.resources.runtime; });
        return rt ? tessnet_v2_runtime_listening_port(rt->raw()) : 0;
    }

    // A frame tap on the started monitor's listener in session `session_id`, playing the
    // record's endpoint with `profiles`, and `record` put in place; null when the tap could
    // not connect or open the session.
    std::unique_ptr<tessnet_testing::FrameTap> open_tap(std::uint64_t session_id, const std::string& secret,
                                                        const std::vector<tessnet_testing::TapProfile>& profiles,
                                                        const SessionRecord& record) {
        auto tap = tessnet_testing::FrameTap::connect(listening_port());
        if (!tap || !tap->open_session(session_id, record.endpoint_uid, secret, profiles)) return nullptr;
        tessnet::v2::Peer peer;
        peer.id = tap->runtime_side_peer_id();
        record_session(peer, session_id, record);
        return tap;
    }

    // The library's session with the started vehicle, active, and `record` put in place.
    std::string open_session(const SessionRecord& record = {}) {
        using namespace std::chrono_literals;
        namespace v2 = tessnet::v2;
        auto rt = locked([](model::TessnetMonitorInner& inner) { return inner.resources.runtime; });
        auto events = rt->subscribe();
        tessnet_v2_peer_t raw{};
        const std::string host = "127.0.0.1";
        if (tessnet_v2_runtime_connect(rt->raw(), {host.data(), host.size()}, vehicle->port(), &raw) != 0) {
            return "connect";
        }
        v2::Peer peer{v2::c_buffer(raw.peer_id, sizeof raw.peer_id), v2::c_buffer(raw.address, sizeof raw.address),
                      raw.port};
        const std::uint64_t session = tessnet_v2_runtime_open_session(rt->raw(), {peer.id.data(), peer.id.size()});
        if (session == 0) return "open session";
        bool active = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!active && std::chrono::steady_clock::now() < deadline) {
            auto r = events.recv_for(100ms);
            if (!r.has_value()) continue;
            const auto* s = std::get_if<v2::event::Session>(&**r.value);
            active = s != nullptr && s->session_id == session && s->state == v2::event::kSessionActive;
        }
        if (!active) return "session never active";
        SessionRecord filled = record;
        if (filled.endpoint_uid.empty()) filled.endpoint_uid = vehicle->options().endpoint_uid;
        record_session(peer, session, filled);
        return {};
    }

    // The connection (and its attached entity) as the monitor keeps them, replacing any
    // earlier record of the same names.
    void record_session(const tessnet::v2::Peer& peer, std::uint64_t session, const SessionRecord& record) {
        locked([&](model::TessnetMonitorInner& inner) {
            const std::string key = record.connection_id + "::" + record.entity_uid;
            inner.connections.erase(record.connection_id);
            model::ConnectionContext context(inner.clock.steady_now());
            context.connection_id = record.connection_id;
            context.endpoint_uid = record.endpoint_uid;
            context.peer = peer;
            context.remote_ip = record.remote_ip;
            context.session_id = session;
            context.state = model::ConnectionState::active;
            if (!record.entity_uid.empty()) {
                context.vehicle_keys = {key};
                context.attached_vehicle_keys = {key};
            }
            inner.connections.emplace(record.connection_id, std::move(context));
            if (record.entity_uid.empty()) return;
            inner.vehicles.erase(key);
            model::VehicleContext v;
            v.vehicle_key = key;
            v.connection_id = record.connection_id;
            v.entity_uid = record.entity_uid;
            v.agent_type = record.agent_type;
            v.attached = true;
            v.capabilities = record.capabilities;
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    // The monitor's own connect to a port on 127.0.0.1, its discovery asked on `discovery_port`.
    std::future<runtime::Published<void>> connect_to(std::uint16_t port, std::uint16_t discovery_port = kNoDiscovery) {
        auto done = std::make_shared<std::promise<runtime::Published<void>>>();
        auto connected = done->get_future();
        executor.spawn("test-connect", connect_task(state, &executor, port, discovery_port, done));
        return connected;
    }

    // The monitor's own connect to the started vehicle by address, until `entity` is known:
    // `id` and `key` then name the connection and the vehicle.
    std::string connect(std::uint16_t discovery_port = kNoDiscovery, const std::string& entity = "uav-1") {
        using namespace std::chrono_literals;
        id = vehicle->options().endpoint_uid + "@127.0.0.1:" + std::to_string(vehicle->port());
        key = id + "::" + entity;
        auto connected = connect_to(vehicle->port(), discovery_port);
        if (connected.wait_for(30s) != std::future_status::ready) return "connect never ended";
        auto r = connected.get();
        if (!r) return "connect: " + r.error();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!locked([&](model::TessnetMonitorInner& inner) { return inner.vehicles.contains(key); })) {
            if (std::chrono::steady_clock::now() > deadline) return "the vehicle never appeared";
            std::this_thread::sleep_for(1ms);
        }
        return {};
    }

    // Attaches `key` as the console does; the attach's error, empty when it held.
    std::string attach_vehicle() {
        using namespace std::chrono_literals;
        auto attaching = launch(actions::attach(state, key, true));
        if (attaching.wait_for(30s) != std::future_status::ready) return "attach never ended";
        return model::testing::error_of(attaching.get());
    }

    // An attachment request for `entities` on `connection_id` through the request round
    // trip alone, under the connection's directory revision: the runtime's answer to it.
    std::future<model::ReplyOr<model::Acknowledged>> request_attachment(const std::string& connection_id,
                                                                        std::vector<std::string> entities) {
        return launch(attachment_task(state, connection_id, std::move(entities)));
    }

    // Runs a task on the monitor's executor; its result through the future.
    template <class T>
    std::future<T> launch(boost::asio::awaitable<T> task) {
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        executor.spawn("test-task", deliver(std::move(task), done));
        return result;
    }

    // What the vehicle received of one request type, in arrival order.
    std::vector<SimRequest> seen(const std::string& type) const {
        std::vector<SimRequest> out;
        for (auto& r : vehicle->requests_seen()) {
            if (r.type_ref.name == type) out.push_back(std::move(r));
        }
        return out;
    }
    // Or of one family.
    std::vector<SimRequest> seen_in(std::uint8_t family) const {
        std::vector<SimRequest> out;
        for (auto& r : vehicle->requests_seen()) {
            if (r.family == family) out.push_back(std::move(r));
        }
        return out;
    }

    std::size_t pending_media() {
        return locked([](model::TessnetMonitorInner& inner) { return inner.pending_media.size(); });
    }

    vantor::async::Executor executor{2, 1};
    decltype(model::MonitorStateOptions::live_relay) live_relay;
    model::SharedMonitorState state;
    runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    std::unique_ptr<SimVehicle> vehicle;
    std::string id;
    std::string key;

  private:
    template <class T>
    static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            done->set_value();
        } else {
            done->set_value(co_await std::move(task));
        }
    }
    static boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> attachment_task(
        model::SharedMonitorState s, std::string connection_id, std::vector<std::string> entities) {
        const auto revision = model::with_monitor_state(*s, [&](model::TessnetMonitorInner& inner) {
            return inner.connections.at(connection_id).directory_revision;
        });
        const auto payload = protocol::encode_attachment_request(revision, entities).value();
        auto outcome = co_await runtime::round_trip<model::Acknowledged>(
            *s,
            [&](model::TessnetMonitorInner& inner,
                model::Completion<model::Acknowledged> completion) -> runtime::Published<std::uint64_t> {
                auto handle =
                    runtime::publish_attachment_request_locked(inner, connection_id, 4, payload, std::move(completion));
                if (!handle) return handle.error();
                return handle->message_id;
            },
            [&](model::TessnetMonitorInner& inner, std::uint64_t request) {
                return inner.connections.at(connection_id).pending_attachments.erase(request) > 0;
            });
        co_return runtime::reply_or_text(std::move(outcome), "attach timed out", "attach cancelled");
    }
    static boost::asio::awaitable<void> connect_task(model::SharedMonitorState s, vantor::async::Executor* e,
                                                     std::uint16_t port, std::uint16_t discovery_port,
                                                     std::shared_ptr<std::promise<runtime::Published<void>>> done) {
        done->set_value(co_await runtime::connect_with_discovery_port(s, *e, "127.0.0.1", port, discovery_port));
    }
};

}  // namespace tessnet_monitor::testing
