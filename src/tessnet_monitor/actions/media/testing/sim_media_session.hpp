#pragma once

// A monitor in an active session with the simulated vehicle on 127.0.0.1, its UAV attached
// as "c1::uav-1": what the media tests and benches run their requests against. The session is
// opened through the library by hand and the contexts put in place, so nothing of the
// monitor's own connect (directory probes, liveness) runs beside the requests.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tessnet/v2/c_text.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::actions::media::testing {

inline const std::string kSimMediaSecret = "media-test-secret";
inline const std::string kSimMediaVehicle = "c1::uav-1";

class SimMediaSession {
  public:
    explicit SimMediaSession(model::MonitorClock clock = {})
        : state(model::create_tessnet_monitor_state({std::move(clock), {}, {}})) {}
    // On a monitor state made elsewhere (a gateway's).
    explicit SimMediaSession(model::SharedMonitorState existing) : state(std::move(existing)) {}
    ~SimMediaSession() { runtime::stop(*state); }
    SimMediaSession(const SimMediaSession&) = delete;
    SimMediaSession& operator=(const SimMediaSession&) = delete;

    // The vehicle's options with the media profile offered and the test's secret.
    static tessnet_monitor::testing::SimVehicleOptions options() {
        tessnet_monitor::testing::SimVehicleOptions o;
        o.shared_secret = kSimMediaSecret;
        o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
        return o;
    }

    // Empty, or what failed.
    std::string connect(tessnet_monitor::testing::SimVehicleOptions o) {
        using namespace std::chrono_literals;
        namespace v2 = tessnet::v2;
        auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
        if (!started) return "vehicle: " + started.error();
        vehicle = std::move(*started);
        model::TessnetMonitorConfig c;
        c.ground_station_agent_id = 5;
        c.node_name = "media-test";
        c.shared_secret = kSimMediaSecret;
        if (!runtime::start(state, executor, c, senders)) return "monitor start";
        // Tests move the clock by seconds, which the liveness and authority loops would read
        // as a silent vehicle; they stop once the clock passes their pause.
        model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
            inner.resources.link_health_stop->store(true);
            inner.resources.authority_stop->store(true);
        });
        auto rt = model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { return inner.resources.runtime; });
        auto events = rt->subscribe();
        tessnet_v2_peer_t record{};
        const std::string host = "127.0.0.1";
        if (tessnet_v2_runtime_connect(rt->raw(), {host.data(), host.size()}, vehicle->port(), &record) != 0) {
            return "connect";
        }
        v2::Peer peer{v2::c_buffer(record.peer_id, sizeof record.peer_id),
                      v2::c_buffer(record.address, sizeof record.address), record.port};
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
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            inner.connections.erase("c1");
            inner.vehicles.erase(kSimMediaVehicle);
            model::ConnectionContext context(inner.clock.steady_now());
            context.connection_id = "c1";
            context.endpoint_uid = vehicle->options().endpoint_uid;
            context.peer = peer;
            context.session_id = session;
            context.state = model::ConnectionState::active;
            context.vehicle_keys = {kSimMediaVehicle};
            context.attached_vehicle_keys = {kSimMediaVehicle};
            inner.connections.emplace("c1", std::move(context));
            model::VehicleContext v;
            v.vehicle_key = kSimMediaVehicle;
            v.connection_id = "c1";
            v.entity_uid = "uav-1";
            v.agent_type = "uav";
            v.attached = true;
            inner.vehicles.emplace(kSimMediaVehicle, std::move(v));
        });
        return {};
    }

    // Ends the monitor's session and the vehicle, so that the next connect starts afresh.
    void disconnect() {
        runtime::stop(*state);
        vehicle.reset();
    }

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    // Runs a task on the monitor's executor; its result through the future.
    template <class T>
    std::future<T> launch(boost::asio::awaitable<T> task) {
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        executor.spawn("test-media", deliver(std::move(task), done));
        return result;
    }

    // What the vehicle received of one request type, in arrival order.
    std::vector<tessnet_monitor::testing::SimRequest> seen(const std::string& type) const {
        std::vector<tessnet_monitor::testing::SimRequest> out;
        for (auto& r : vehicle->requests_seen()) {
            if (r.type_ref.name == type) out.push_back(r);
        }
        return out;
    }

    std::size_t pending_media() {
        return locked([](model::TessnetMonitorInner& inner) { return inner.pending_media.size(); });
    }

    model::SharedMonitorState state;
    vantor::async::Executor executor{2, 1};
    runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    std::unique_ptr<tessnet_monitor::testing::SimVehicle> vehicle;

  private:
    template <class T>
    static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) {
        done->set_value(co_await std::move(task));
    }
};

}  // namespace tessnet_monitor::actions::media::testing
