/*
 * Checks the live session list at two levels: through a whole monitor snapshot with the function
 * installed as its hook, and by a direct call on a state that has no relay. The first test keeps
 * relay sources and monitor sessions deliberately out of step, so that the filtering by vehicle
 * and by existing source both show in the result.
 */
#include "tessnet_monitor/runtime/media/live_sessions.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/media/testing/relay_test_support.hpp"

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

using namespace std::chrono_literals;
using model::ConnectionState;
using model::LiveViewSession;
using model::TessnetMonitorInner;

TEST(LiveSessionsFromRelay, TheCameraBlockListsTheVehiclesSessionsThatStillHaveASource) {
    testing::SimulatedRelay sim;
    model::testing::ManualClock clock;
    const model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, sim.relay});
    const auto source = std::get<std::shared_ptr<RelaySource>>(sim.relay->register_source("live-b", "token-b", {}));
    // Registered after live-b, yet expected first in the list: the order comes from the session
    // ids, not from registration.
    std::get<std::shared_ptr<RelaySource>>(sim.relay->register_source("live-a", "token-a", {}));
    std::get<std::shared_ptr<RelaySource>>(sim.relay->register_source("live-other", "token-o", {}));
    source->mark_frame(ReadyVideo{"avc1.640028", 1920, 1080});
    // Set after the frame, the error must appear beside the state "playing" and not replace it.
    // The address in the text is there to be masked in the diagnostics.
    source->set_error("RTSP/RTP stream failed: reset by rtsp://cam.local/main");
    // Moves the simulated relay's time only; the monitor's ManualClock stays where it is. An age
    // of 1500 ms below therefore cannot have come from the monitor's clock.
    sim.advance(1500ms);

    model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        model::testing::add_connection(inner, "a", ConnectionState::active);
        model::testing::add_connection(inner, "b", ConnectionState::active);
        const std::string key = model::testing::add_vehicle(inner, "a", "uav-1").vehicle_key;
        const std::string other = model::testing::add_vehicle(inner, "b", "uav-2").vehicle_key;
        inner.live_view_sessions["live-b"] = LiveViewSession{key, "cam-front", "a", "uav-1", 1};
        inner.live_view_sessions["live-a"] = LiveViewSession{key, "cam-down", "a", "uav-1", 1};
        inner.live_view_sessions["live-gone"] = LiveViewSession{key, "cam-zoom", "a", "uav-1", 1};  // source closed
        inner.live_view_sessions["live-other"] = LiveViewSession{other, "cam-front", "b", "uav-2", 1};
        inner.snapshot_hooks.live_sessions = live_sessions_from_relay;
    });

    // The snapshot calls the hook itself, so this also covers the path from the hook to the camera
    // block.
    const model::TessnetMonitorSnapshot snapshot = model::take_monitor_snapshot(*state);
    ASSERT_EQ(snapshot.vehicles.size(), 2U);
    const auto& live = snapshot.vehicles[0].camera.live_sessions;
    ASSERT_EQ(live.size(), 2U);
    EXPECT_EQ(live[0].live_session_id, "live-a");
    EXPECT_EQ(live[0].camera_uid, "cam-down");
    EXPECT_EQ(live[0].state, "connecting");
    EXPECT_EQ(live[1].live_session_id, "live-b");
    EXPECT_EQ(live[1].camera_uid, "cam-front");
    EXPECT_EQ(live[1].codec, "avc1.640028");
    EXPECT_EQ(live[1].state, "playing");
    EXPECT_EQ(live[1].last_frame_age_ms, 1500U);  // the relay's clock
    EXPECT_EQ(live[1].error, "RTSP/RTP stream failed: reset by RTSP endpoint error");
    ASSERT_EQ(snapshot.vehicles[1].camera.live_sessions.size(), 1U);
    EXPECT_EQ(snapshot.vehicles[1].camera.live_sessions[0].live_session_id, "live-other");
}

TEST(LiveSessionsFromRelay, AStateWithoutARelayListsNone) {
    // Built directly and not shared with another thread, so the function can be called here
    // without taking the monitor lock.
    TessnetMonitorInner inner{model::MonitorClock()};
    model::testing::add_connection(inner, "a", ConnectionState::active);
    const auto& vehicle = model::testing::add_vehicle(inner, "a", "uav-1");
    inner.live_view_sessions["live-1"] = LiveViewSession{vehicle.vehicle_key, "cam", "a", "uav-1", 1};
    EXPECT_TRUE(live_sessions_from_relay(inner, vehicle).empty());
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
