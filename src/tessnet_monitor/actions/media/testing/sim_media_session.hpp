#pragma once

// The monitor in session with the simulated vehicle on 127.0.0.1, its UAV attached as
// "c1::uav-1": what the media tests and benches run their requests against. The session is
// opened by hand (`MonitorSession::open_session`), so nothing of the monitor's own connect
// runs beside the requests.

#include <string>
#include <utility>

#include "tessnet_monitor/testing/monitor_session.hpp"

namespace tessnet_monitor::actions::media::testing {

inline const std::string kSimMediaSecret = "media-test-secret";
inline const std::string kSimMediaVehicle = "c1::uav-1";

// The vehicle's options with the media profile offered and the test's secret.
inline tessnet_monitor::testing::SimVehicleOptions sim_media_options() {
    tessnet_monitor::testing::SimVehicleOptions o;
    o.shared_secret = kSimMediaSecret;
    o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
    return o;
}

// Starts the vehicle and the monitor and opens the session; empty, or what failed. Tests
// move the clock by seconds, so the liveness and authority loops are stopped.
inline std::string connect_media(tessnet_monitor::testing::MonitorSession& session,
                                 tessnet_monitor::testing::SimVehicleOptions o,
                                 tessnet_monitor::testing::SessionRecord record =
                                     tessnet_monitor::testing::SessionRecord::with_entity("uav-1")) {
    using tessnet_monitor::testing::MonitorSession;
    if (auto failed = session.start_vehicle(std::move(o)); !failed.empty()) return failed;
    if (auto failed = session.start_monitor(MonitorSession::station(5, "media-test", kSimMediaSecret),
                                            tessnet_monitor::testing::StoppedLoops::liveness_and_authority);
        !failed.empty()) {
        return failed;
    }
    return session.open_session(record);
}

class SimMediaSession : public tessnet_monitor::testing::MonitorSession {
  public:
    using MonitorSession::MonitorSession;

    static tessnet_monitor::testing::SimVehicleOptions options() { return sim_media_options(); }

    std::string connect(tessnet_monitor::testing::SimVehicleOptions o) { return connect_media(*this, std::move(o)); }

    // Ends the monitor's session and the vehicle, so that the next connect starts afresh.
    void disconnect() {
        runtime::stop(*state);
        vehicle.reset();
    }
};

}  // namespace tessnet_monitor::actions::media::testing
