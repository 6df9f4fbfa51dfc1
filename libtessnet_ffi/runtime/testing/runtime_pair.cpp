/*
 * Builds a pair of runtimes and takes them from unconnected to an active session. The recorders
 * subscribe before either runtime starts, so early events are not missed. connect() stores the id
 * each side uses for the other, and open_active_session() needs the vehicle's id, so connect() has
 * to succeed first.
 */
#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"

#include <stdexcept>

#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2::testing {

RuntimeConfig loopback_config(std::string endpoint_uid) {
    RuntimeConfig config;
    config.endpoint_uid = std::move(endpoint_uid);
    config.listen_port = 0;
    return config;
}

RuntimePair::RuntimePair(RuntimeConfig station_config, RuntimeConfig vehicle_config) {
    station_events = std::make_unique<EventRecorder>(station);
    vehicle_events = std::make_unique<EventRecorder>(vehicle);
    if (station.start(station_config) != 0 || vehicle.start(vehicle_config) != 0) {
        throw std::runtime_error("a runtime of the pair did not start");
    }
}

RuntimePair::~RuntimePair() {
    // Stopped while the recorders still listen, so that nothing calls into a gone recorder.
    station.stop();
    vehicle.stop();
}

bool RuntimePair::connect() {
    Peer peer;
    if (station.connect_peer(kLoopback, vehicle.listening_port(), &peer) != 0) return false;
    to_vehicle = peer.id;
    // The vehicle's own name for the connection comes from its link event, so the station's
    // successful call is not enough.
    const auto accepted = vehicle_events->wait_for(link_event(true));
    if (!accepted) return false;
    to_station = accepted->event.peer.id;
    return true;
}

std::uint64_t RuntimePair::open_active_session() {
    const std::uint64_t id = station.open_session(to_vehicle);
    if (id == 0) return 0;
    auto active = [id](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::session && e.session.session_id == id &&
               e.session.state == SessionState::active;
    };
    // Matching on the id ignores other sessions becoming active. The waits run in turn, each with
    // its own default 5 s limit.
    if (!station_events->wait_for(active) || !vehicle_events->wait_for(active)) return 0;
    return id;
}

}  // namespace tessnet::v2::testing
