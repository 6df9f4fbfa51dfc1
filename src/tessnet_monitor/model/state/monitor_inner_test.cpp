/*
 * Exercises the state record and the small rules that live on its parts: bounded event and log
 * lists, connection lookups, authority leases, live view sessions, odometry history and vehicle
 * readiness. Most cases build a fresh record, put in the few fields a rule depends on, then change
 * one at a time so that a failure points to a single condition. Time comes either from a manual
 * clock or from one steady reading passed to the calls, which lets limits be hit to the
 * millisecond.
 */
#include "tessnet_monitor/model/state/monitor_inner.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using std::chrono::milliseconds;

TessnetMonitorEventEntry event(std::string type) {
    TessnetMonitorEventEntry entry;
    entry.id = 999'999;  // push_event decides the id
    entry.event_type = std::move(type);
    return entry;
}

// The steady reading only satisfies the constructor; the tests here depend on the three fields set
// below. Both closed flags keep their defaults, so tests that need them set do so themselves.
ConnectionContext connection(std::string id, ConnectionState state, std::uint64_t session_id) {
    ConnectionContext context(std::chrono::steady_clock::now());
    context.connection_id = std::move(id);
    context.state = state;
    context.session_id = session_id;
    return context;
}

TEST(TessnetMonitorInner, FreshStateIsStoppedWithTheBuiltInConfiguration) {
    // Built without a clock argument, so this also covers the default one.
    const TessnetMonitorInner inner;
    EXPECT_EQ(inner.runtime_status, "STOPPED");
    EXPECT_EQ(inner.last_note, "等待启动");
    EXPECT_EQ(inner.last_error, std::nullopt);
    EXPECT_EQ(inner.config.remote_ip, "");
    EXPECT_EQ(inner.config.remote_tcp_port, 9696);
    EXPECT_EQ(inner.config.udp_bind_port, 0);
    EXPECT_EQ(inner.config.udp_target_port, 9697);
    EXPECT_EQ(inner.config.tcp_listen_port, 9797);
    EXPECT_EQ(inner.config.ground_station_agent_id, 1001U);
    EXPECT_EQ(inner.config.agent_id, 1U);
    EXPECT_TRUE(inner.discovered_devices.empty() && inner.connections.empty() && inner.vehicles.empty());
    EXPECT_TRUE(inner.logs.empty() && inner.events.empty());
    EXPECT_EQ(inner.selected_device_id, "");
    EXPECT_EQ(inner.selected_vehicle_key, std::nullopt);
    EXPECT_EQ(inner.resources.runtime, nullptr);
    EXPECT_EQ(inner.next_event_id, 1U);
    EXPECT_EQ(inner.next_log_id, 1U);
    EXPECT_EQ(inner.next_discovery_sequence, 1U);
    EXPECT_FALSE(inner.discovery_started || inner.discovery_running);
}

TEST(PushEvent, KeepsTheNewest200WithIdsCountingFromOne) {
    struct Case {
        int pushes;
        std::uint64_t first_id, last_id;
    };
    // Both sides of the bound: 200 pushes keep ids 1 to 200, the 201st drops id 1, and 1000 pushes
    // leave 801 to 1000.
    for (const Case c : {Case{1, 1, 1}, Case{200, 1, 200}, Case{201, 2, 201}, Case{1000, 801, 1000}}) {
        TessnetMonitorInner inner;
        for (int i = 0; i < c.pushes; ++i) push_event(inner, event("e" + std::to_string(i)));
        // Both ends are included, hence the + 1: 1000 - 801 + 1 = 200.
        const auto expected_size = static_cast<std::size_t>(c.last_id - c.first_id + 1);
        ASSERT_EQ(inner.events.size(), expected_size) << c.pushes;
        EXPECT_EQ(inner.events.front().id, c.first_id) << c.pushes;
        EXPECT_EQ(inner.events.back().id, c.last_id) << c.pushes;
        // Types are numbered from 0 and ids from 1, so after 201 pushes the last entry is "e200"
        // with id 201. This shows that the newest entry survives, not just that the size is right.
        EXPECT_EQ(inner.events.back().event_type, "e" + std::to_string(c.pushes - 1));
        EXPECT_EQ(inner.next_event_id, c.last_id + 1);
    }
}

TEST(PushLog, KeepsTheNewest300StampedWithTheWallClock) {
    testing::ManualClock manual;
    manual.set_wall_ms(1'700'000'000'123);
    TessnetMonitorInner inner(manual.clock());
    // One more than the bound, so the entry with id 1 is gone and ids 2 to 301 remain.
    for (int i = 0; i < 301; ++i) push_log(inner, "info", "discovery", "m" + std::to_string(i));
    ASSERT_EQ(inner.logs.size(), 300U);
    EXPECT_EQ(inner.logs.front().id, 2U);
    EXPECT_EQ(inner.logs.back().id, 301U);

    manual.set_wall_ms(-1000);  // a clock set before 1970
    // The list is already full, so this push takes id 302 and drops id 2. The empty message is
    // stored as it is.
    push_log(inner, "warning", "planner", "");
    ASSERT_EQ(inner.logs.size(), 300U);
    EXPECT_EQ(inner.logs.front().id, 3U);
    // The last field is the timestamp: a wall clock before 1970 is stamped 0 rather than wrapping
    // to a huge unsigned number.
    const TessnetMonitorLogEntry expected{302, "warning", "planner", "", 0};
    EXPECT_EQ(inner.logs.back(), expected);
    // Older entries keep the stamp they were given when pushed; moving the wall clock back does
    // not touch them.
    EXPECT_EQ(inner.logs[0].timestamp_ms, 1'700'000'000'123U);
}

TEST(ActiveConnection, OnlyAnActiveConnectionThatIsNeitherClosedNorDisconnected) {
    TessnetMonitorInner inner;
    inner.connections.emplace("active", connection("active", ConnectionState::active, 7));
    inner.connections.emplace("interrupted", connection("interrupted", ConnectionState::interrupted, 7));
    // The state stays active here and in the manual case below, so it is the flag alone that hides
    // the connection.
    auto closed = connection("closed", ConnectionState::active, 7);
    closed.closed = true;
    inner.connections.emplace("closed", std::move(closed));
    auto manual = connection("manual", ConnectionState::active, 7);
    manual.manual_disconnect = true;
    inner.connections.emplace("manual", std::move(manual));

    ASSERT_NE(inner.active_connection("active"), nullptr);
    EXPECT_EQ(inner.active_connection("active")->connection_id, "active");
    EXPECT_EQ(inner.active_connection("interrupted"), nullptr);
    EXPECT_EQ(inner.active_connection("closed"), nullptr);
    EXPECT_EQ(inner.active_connection("manual"), nullptr);
    EXPECT_EQ(inner.active_connection("missing"), nullptr);
}

TEST(ConnectionForSession, FindsTheConnectionOnlyWhileItRunsThatSession) {
    TessnetMonitorInner inner;
    // A lost connection would be refused by active_connection, yet a reply that belongs to its
    // session must still find it.
    inner.connections.emplace("c1", connection("c1", ConnectionState::lost, 7));
    ASSERT_NE(inner.connection_for_session_mut("c1", 7), nullptr) << "any state";
    EXPECT_EQ(inner.connection_for_session_mut("c1", 8), nullptr);
    EXPECT_EQ(inner.connection_for_session_mut("c2", 7), nullptr);
}

TEST(AuthorityLease, DirectControlNeedsMoreThanFifteenSecondsLeft) {
    const auto now = std::chrono::steady_clock::now();
    AuthorityLease lease = AuthorityLease::create("com.kestrane.vantor", now);
    EXPECT_EQ(lease.state, "WAIT");
    EXPECT_TRUE(lease.requires_revalidation);
    // A new lease expires at the instant it was created, so it grants nothing until it has been
    // filled in.
    EXPECT_EQ(lease.expires_at, now);

    lease.state = "CONTROLLER";
    lease.requires_revalidation = false;
    lease.expires_at = now + milliseconds(15000);
    // The limit is strict: exactly 15000 ms left is refused, and 15001 ms is the first value that
    // passes.
    EXPECT_FALSE(lease.allows_direct_control(now));
    lease.expires_at = now + milliseconds(15001);
    EXPECT_TRUE(lease.allows_direct_control(now));
    // The time left is still 15001 ms, so this refusal comes from the revalidation flag alone.
    lease.requires_revalidation = true;
    EXPECT_FALSE(lease.allows_direct_control(now));
}

TEST(LiveViewSession, IsCurrentWhileItsConnectionAndVehicleStillMatch) {
    TessnetMonitorInner inner;
    inner.connections.emplace("c1", connection("c1", ConnectionState::active, 7));
    VehicleContext vehicle;
    vehicle.vehicle_key = "c1::uav-1";
    vehicle.connection_id = "c1";
    vehicle.entity_uid = "uav-1";
    vehicle.attached = true;
    inner.vehicles.emplace(vehicle.vehicle_key, vehicle);
    // The last value is the session id, which must equal the connection's 7; the ids before it
    // match the vehicle and connection set up above.
    const LiveViewSession session{"c1::uav-1", "main", "c1", "uav-1", 7};
    EXPECT_TRUE(session.is_current(inner));

    // A reconnect that starts a new session makes the old view stale, even though connection and
    // vehicle are still there.
    LiveViewSession other_session = session;
    other_session.session_id = 8;
    EXPECT_FALSE(other_session.is_current(inner));

    inner.vehicles.at("c1::uav-1").attached = false;
    EXPECT_FALSE(session.is_current(inner));
    // Attached again first, so that the next refusal can come only from the interrupted
    // connection.
    inner.vehicles.at("c1::uav-1").attached = true;
    inner.connections.at("c1").state = ConnectionState::interrupted;
    EXPECT_FALSE(session.is_current(inner));
}

TEST(VehicleContext, KeepsOnlyTheNewestLocalOdometryTimes) {
    VehicleContext vehicle;
    // Records 0, 1, 2 and so on, five more than fit, so times 0 to 4 are pushed out and the front
    // is 5.
    for (std::uint64_t i = 0; i < VehicleContext::local_odom_ring_capacity + 5; ++i) vehicle.record_local_odom_at(i);
    ASSERT_EQ(vehicle.local_odom_received_at_ms.size(), VehicleContext::local_odom_ring_capacity);
    EXPECT_EQ(vehicle.local_odom_received_at_ms.front(), 5U);
    EXPECT_EQ(vehicle.authority_state, "WAIT");
}

}  // namespace
}  // namespace tessnet_monitor::model

namespace tessnet_monitor::model {
namespace {

// Everything readiness asks for except the status code, which the caller chooses. Both instants
// equal the time the tests later ask about, so age cannot be the reason for a refusal.
LocalizationContext valid_localization(std::chrono::steady_clock::time_point now, std::uint32_t status_code) {
    LocalizationContext context;
    context.status_code = status_code;
    context.ready = true;
    context.input_instant = now;
    context.pose_instant = now;
    context.pose = LocalizationPose{};
    context.pose->frame_id = "odom";
    return context;
}

TEST(VehicleReadiness, StartsWithAttachmentThenAsksTheLocalizationContext) {
    const auto now = std::chrono::steady_clock::now();
    VehicleContext vehicle;
    // A vehicle with nothing reported gives empty answers, not errors: no frame, no pose and not
    // ready.
    EXPECT_FALSE(vehicle.localization_ready(now));
    EXPECT_EQ(vehicle.controller_frame(), "");
    EXPECT_EQ(vehicle.controller_pose(), std::nullopt);
    EXPECT_EQ(vehicle.scene_pose(), std::nullopt);

    vehicle.localization = valid_localization(now, 1);
    EXPECT_FALSE(vehicle.local_control_ready(now)) << "detached, however valid its localization";
    EXPECT_FALSE(vehicle.localization_ready(now));
    vehicle.attached = true;
    EXPECT_TRUE(vehicle.local_control_ready(now));
    EXPECT_TRUE(vehicle.localization_ready(now));
    EXPECT_EQ(vehicle.controller_frame(), "odom");
    ASSERT_TRUE(vehicle.controller_pose().has_value());

    vehicle.localization = valid_localization(now, 5);  // transform unavailable: local pose only
    EXPECT_TRUE(vehicle.local_control_ready(now));
    EXPECT_FALSE(vehicle.localization_ready(now));
}

TEST(ControllerOdomSource, OnlyAUgvNeedsItsControllerToReportOdometryReady) {
    TessnetUgvControlStateSnapshot ready;
    ready.odom_ready = true;
    // A snapshot that does not report odometry ready counts the same for a ground vehicle as
    // having no snapshot at all.
    const TessnetUgvControlStateSnapshot not_ready;
    EXPECT_TRUE(controller_odom_source_is_ready("uav", nullptr));
    EXPECT_TRUE(controller_odom_source_is_ready("quadruped", nullptr));
    EXPECT_FALSE(controller_odom_source_is_ready("ugv", nullptr));
    EXPECT_FALSE(controller_odom_source_is_ready("vantor.ugv", &not_ready));
    // The kind is matched regardless of case and surrounding spaces, and the "vantor.ugv" form
    // above counts as a ground vehicle too.
    EXPECT_TRUE(controller_odom_source_is_ready(" UGV ", &ready));
}

}  // namespace
}  // namespace tessnet_monitor::model
