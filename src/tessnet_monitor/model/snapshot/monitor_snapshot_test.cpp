/*
 * Checks how a monitor snapshot is built from the state and how it is written out. Most cases fill
 * a bare TessnetMonitorInner through the fixtures and call build_monitor_snapshot with a fixed
 * instant, which needs no lock. The cases about locking, hooks held by the state and poisoning go
 * through a shared state and take_monitor_snapshot instead. Limits are tested on both sides, one
 * step apart, and the text writer is compared with the JSON value writer byte for byte.
 */
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using testing::add_connection;
using testing::add_vehicle;
using testing::keys_of;
using testing::test_instant;
using testing::test_now_ms;
using vantor::record::to_text;
using vantor::record::to_value;

// The keys of the table, in its order.
const std::vector<std::string> monitor_snapshot_keys{
    "config", "runtimeStarted", "nativeDirectControlRenewal", "peerReady", "canSendCommands", "runtimeStatus",
    "sessionState", "authorityState", "linkState", "remoteEndpoint", "listenEndpoint", "udpBindEndpoint",
    "udpTargetEndpoint", "peerId", "remoteAgentType", "remoteAgentId", "sessionId", "lastError", "lastNote",
    "discoveredDevices", "connections", "vehicles", "selectedVehicleKey", "activeAuthorityVehicleKey",
    "vehicleTelemetry", "telemetryFresh", "telemetryAgeMs", "localOdom", "localOdomFresh", "localOdomAgeMs",
    "localOdomReceivedCount", "localOdomRateHz", "uavControlState", "ugvControlState", "uavControlStateFresh",
    "uavControlStateAgeMs", "ugvControlStateFresh", "ugvControlStateAgeMs", "flightControlState", "planningState",
    "ugvPlanningState", "ugvPlanningStateFresh", "ugvPlanningStateAgeMs", "formationState", "mappingState",
    "mappingStateFresh", "mappingStateAgeMs", "actionStates", "hostSystem", "hostSystemFresh", "hostSystemAgeMs",
    "takeoffConfirmed", "topicList", "topicSubscriptions", "topicSamples", "visualSamples",
    "configurationResources", "configurationFields", "configurationSnapshots", "configurationCandidateSnapshots",
    "configurationVariantDirectories", "configurationStatus", "configurationEffects", "configurationErrors",
    "configurationOutcome", "runtimeLogs", "runtimeLogContents", "runtimeLogStatus", "shellSessions", "logs",
    "events"};

// Adjacent raw literals join into one compact JSON text, so a blank or line break inside a piece
// would count as a difference. It fixes details that the key list cannot: a float zero is written
// as 0.0, absent blocks as null, and non-ASCII text unescaped.
constexpr std::string_view fresh_snapshot_text =
    R"({"config":{"remoteIp":"","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,"tcpListenPort":9797,)"
    R"("groundStationAgentId":1001,"agentType":"ground_station","agentId":1,"nodeName":"vantor-gcs"},)"
    R"("runtimeStarted":false,"nativeDirectControlRenewal":false,"peerReady":false,"canSendCommands":false,)"
    R"("runtimeStatus":"STOPPED","sessionState":"IDLE","authorityState":"WAIT","linkState":"WAIT",)"
    R"("remoteEndpoint":"-","listenEndpoint":"0.0.0.0:9797","udpBindEndpoint":"-","udpTargetEndpoint":"-",)"
    R"("peerId":"","remoteAgentType":"endpoint","remoteAgentId":0,"sessionId":0,"lastError":null,)"
    R"("lastNote":"等待启动","discoveredDevices":[],"connections":[],"vehicles":[],"selectedVehicleKey":null,)"
    R"("activeAuthorityVehicleKey":null,"vehicleTelemetry":null,"telemetryFresh":false,"telemetryAgeMs":null,)"
    R"("localOdom":null,"localOdomFresh":false,"localOdomAgeMs":null,"localOdomReceivedCount":0,)"
    R"("localOdomRateHz":0.0,"uavControlState":null,"ugvControlState":null,"uavControlStateFresh":false,)"
    R"("uavControlStateAgeMs":null,"ugvControlStateFresh":false,"ugvControlStateAgeMs":null,)"
    R"("flightControlState":null,"planningState":null,"ugvPlanningState":null,"ugvPlanningStateFresh":false,)"
    R"("ugvPlanningStateAgeMs":null,"formationState":null,"mappingState":null,"mappingStateFresh":false,)"
    R"("mappingStateAgeMs":null,"actionStates":[],"hostSystem":null,"hostSystemFresh":false,)"
    R"("hostSystemAgeMs":null,"takeoffConfirmed":false,"topicList":null,"topicSubscriptions":[],)"
    R"("topicSamples":[],"visualSamples":[],"configurationResources":[],"configurationFields":{},)"
    R"("configurationSnapshots":[],"configurationCandidateSnapshots":[],"configurationVariantDirectories":[],)"
    R"("configurationStatus":"WAIT","configurationEffects":null,"configurationErrors":[],)"
    R"("configurationOutcome":null,"runtimeLogs":[],"runtimeLogContents":[],"runtimeLogStatus":"WAIT",)"
    R"("shellSessions":[],"logs":[],"events":[]})";

// Starts from a newly created state with nothing connected, so the expected text is made up of
// defaults and configuration alone. Any change to a key, a default or the order of the table shows
// up here first.
TEST(TessnetMonitorSnapshot, FreshStateWritesEverySeventyOneKeyInTableOrder) {
    testing::ManualClock clock;
    const SharedMonitorState state = create_tessnet_monitor_state({clock.clock(), {}, {}});
    const TessnetMonitorSnapshot snapshot = take_monitor_snapshot(*state);

    // ordered_json keeps insertion order. The plain json type would sort the keys, and the
    // comparison could no longer see the order of the table.
    const nlohmann::ordered_json value = to_value(snapshot);
    EXPECT_EQ(keys_of(value), monitor_snapshot_keys);
    EXPECT_EQ(value.size(), 71U);
    // The nested configuration is counted separately, because the outer 71 does not notice a key
    // added inside it.
    EXPECT_EQ(value["config"].size(), 9U);
    vantor::record::testing::expect_written(snapshot, fresh_snapshot_text);
}

// Remote and UDP target endpoints depend on the configured address, the listen endpoint on a
// non-zero listen port, and neither affects the other.
TEST(TessnetMonitorSnapshot, EndpointTextsFollowTheConfigurationWithoutAConnection) {
    struct Case {
        std::string remote_ip;
        std::uint16_t listen_port;
        std::string remote, udp_target, listen;
    };
    // Row one has an address but listen port 0, so only the listen text is "-". Row two has
    // neither, so all three are "-", although the remote ports are still set to 9696 and 9697. Row
    // three has both.
    const std::vector<Case> cases{
        {"10.0.0.5", 0, "10.0.0.5:9696", "10.0.0.5:9697", "-"},
        {"", 0, "-", "-", "-"},
        {"10.0.0.5", 9797, "10.0.0.5:9696", "10.0.0.5:9697", "0.0.0.0:9797"},
    };
    for (const Case& c : cases) {
        TessnetMonitorInner inner;
        inner.config.remote_ip = c.remote_ip;
        inner.config.remote_tcp_port = 9696;
        inner.config.udp_target_port = 9697;
        inner.config.tcp_listen_port = c.listen_port;
        // The same in each row, so the bind endpoint is expected to stay the same whatever the
        // address and listen port are.
        inner.config.udp_bind_port = 9698;
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        EXPECT_EQ(snapshot.remote_endpoint, c.remote) << c.remote_ip;
        EXPECT_EQ(snapshot.udp_target_endpoint, c.udp_target) << c.remote_ip;
        EXPECT_EQ(snapshot.listen_endpoint, c.listen) << c.remote_ip;
        EXPECT_EQ(snapshot.udp_bind_endpoint, "0.0.0.0:9698");
    }
}

// Walks through the order of choice for the primary connection: the selected vehicle's connection
// in whatever state it is, then the first usable one by id, then none.
TEST(TessnetMonitorSnapshot, PrimaryConnectionGivesSessionLinkAndEndpoint) {
    {  // The selected vehicle's connection stays primary while it is lost.
        TessnetMonitorInner inner;
        // Connection "a" is ACTIVE and sorts first, so it would win if the selection were ignored.
        // The session ids differ, and reading 9 instead of 3 proves that "b" was used.
        add_connection(inner, "a", ConnectionState::active, 3);
        ConnectionContext& lost = add_connection(inner, "b", ConnectionState::lost, 9);
        // Set on the connection and not in the configuration, so the endpoint expected below can
        // only come from the connection.
        lost.remote_ip = "10.1.2.3";
        lost.remote_tcp_port = 9700;
        add_vehicle(inner, "b", "uav-1");
        inner.selected_vehicle_key = "b::uav-1";
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        EXPECT_EQ(snapshot.session_state, "LOST");
        EXPECT_EQ(snapshot.link_state, "DOWN");
        EXPECT_FALSE(snapshot.peer_ready);
        EXPECT_EQ(snapshot.session_id, 9U);
        EXPECT_EQ(snapshot.remote_endpoint, "10.1.2.3:9700");
        EXPECT_EQ(snapshot.peer_id, lost.peer.id);
    }
    {  // Nothing selected: the first ACTIVE or INTERRUPTED connection by id.
        TessnetMonitorInner inner;
        // Sorts before "b" but is still shaking hands, so the search by id has to pass over it.
        add_connection(inner, "a", ConnectionState::handshaking);
        ConnectionContext& second = add_connection(inner, "b", ConnectionState::interrupted, 11);
        second.configuration_status = "READY";
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        EXPECT_EQ(snapshot.session_state, "INTERRUPTED");
        EXPECT_EQ(snapshot.link_state, "DEGRADED");
        EXPECT_FALSE(snapshot.peer_ready);
        EXPECT_EQ(snapshot.session_id, 11U);
        EXPECT_EQ(snapshot.configuration_status, "READY");
        // Being passed over as primary does not remove a connection from the list. Both are there,
        // in id order.
        ASSERT_EQ(snapshot.connections.size(), 2U);
        EXPECT_EQ(snapshot.connections[0].connection_id, "a");
    }
    {  // Only hand-shaking connections: none is primary.
        TessnetMonitorInner inner;
        // The READY status is a marker: if this connection were wrongly taken as primary, it would
        // appear in the snapshot in place of WAIT.
        add_connection(inner, "a", ConnectionState::verifying).configuration_status = "READY";
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        EXPECT_EQ(snapshot.session_state, "IDLE");
        EXPECT_EQ(snapshot.link_state, "WAIT");
        EXPECT_EQ(snapshot.configuration_status, "WAIT");
    }
}

// Covers the mapping from connection state to link text one state at a time, with a fresh inner
// for each row.
TEST(TessnetMonitorSnapshot, LinkStateNamesEveryConnectionState) {
    const std::vector<std::pair<ConnectionState, std::string>> cases{
        {ConnectionState::active, "UP"},         {ConnectionState::interrupted, "DEGRADED"},
        {ConnectionState::disconnected, "DOWN"}, {ConnectionState::lost, "DOWN"},
        {ConnectionState::invalid, "WAIT"},      {ConnectionState::handshaking, "WAIT"},
        {ConnectionState::authenticated, "WAIT"}, {ConnectionState::negotiated, "WAIT"},
        {ConnectionState::verifying, "WAIT"},
    };
    for (const auto& [state, link] : cases) {
        TessnetMonitorInner inner;
        add_connection(inner, "a", state);
        add_vehicle(inner, "a", "uav-1");
        // Selecting the vehicle makes its connection primary whatever its state. Without this,
        // DISCONNECTED and LOST would never be picked, and their rows would read WAIT instead of
        // DOWN.
        inner.selected_vehicle_key = "a::uav-1";
        // The state is converted to an int so that a failing row can be told apart in the message.
        EXPECT_EQ(build_monitor_snapshot(inner, test_instant()).link_state, link) << static_cast<int>(state);
    }
}

// A vehicle is chosen automatically only if exactly one qualifies: attached, reachable and on an
// ACTIVE connection. The three vehicles added after uav-1 each miss one of these conditions.
TEST(TessnetMonitorSnapshot, ReconcilesTheSelectedVehicleAndKeepsIt) {
    TessnetMonitorInner inner;
    add_connection(inner, "a", ConnectionState::active);
    add_connection(inner, "b", ConnectionState::interrupted);
    add_vehicle(inner, "a", "uav-1");
    add_vehicle(inner, "b", "uav-2");                            // not on an ACTIVE connection
    add_vehicle(inner, "a", "uav-3").availability = "offline";  // not reachable
    add_vehicle(inner, "a", "uav-4").attached = false;
    // Names a vehicle that does not exist, so the builder has to drop it before looking for a
    // candidate.
    inner.selected_vehicle_key = "gone::uav-9";

    EXPECT_EQ(build_monitor_snapshot(inner, test_instant()).selected_vehicle_key, "a::uav-1");
    // The builder takes the state by non-const reference and stores the choice there, so the next
    // snapshot starts from the same selection.
    EXPECT_EQ(inner.selected_vehicle_key, "a::uav-1");

    // A second candidate no longer changes a selection that exists.
    inner.connections.at("b").state = ConnectionState::active;
    // With "b" now ACTIVE, uav-2 qualifies beside uav-1. The earlier choice holds because its
    // vehicle still exists.
    EXPECT_EQ(build_monitor_snapshot(inner, test_instant()).selected_vehicle_key, "a::uav-1");

    // With two candidates and nothing selected the operator chooses.
    inner.selected_vehicle_key.reset();
    EXPECT_EQ(build_monitor_snapshot(inner, test_instant()).selected_vehicle_key, std::nullopt);
}

TEST(TessnetMonitorSnapshot, WithoutConnectionsAnyAttachedReachableVehicleIsACandidate) {
    TessnetMonitorInner inner;
    // Placed in the map directly, so no connection entry exists. With the connection map empty,
    // the demand for an ACTIVE connection does not apply.
    inner.vehicles.emplace("a::ugv-1", testing::make_vehicle("a", "ugv-1", "ugv"));
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    EXPECT_EQ(snapshot.selected_vehicle_key, "a::ugv-1");
    EXPECT_EQ(snapshot.session_state, "IDLE");  // its connection does not exist
}

// An ACTIVE connection carrying one attached UAV that holds the vendor scope until `left`
// after the check.
TessnetMonitorInner commandable(std::chrono::milliseconds left) {
    // Returned by value, so each caller can spoil one condition without affecting the others. No
    // vehicle is selected here, and the builder picks uav-1 as the only candidate.
    TessnetMonitorInner inner;
    add_connection(inner, "a", ConnectionState::active);
    VehicleContext& vehicle = add_vehicle(inner, "a", "uav-1");
    vehicle.authority_leases.emplace("com.kestrane.vantor", testing::controller_lease("com.kestrane.vantor", left));
    return inner;
}

// Starts from a state that may send commands and changes one condition at a time: time left,
// revalidation, manual disconnect and scope.
TEST(TessnetMonitorSnapshot, CommandsNeedMoreThanFifteenSecondsOfLease) {
    // The margin is strict: with exactly 15000 ms left commands are refused, and with 15001 ms
    // they are allowed.
    TessnetMonitorInner at_margin = commandable(15000ms);
    TessnetMonitorSnapshot snapshot = build_monitor_snapshot(at_margin, test_instant());
    // The peer is ready, which shows that the lease and not the link holds the commands back.
    EXPECT_TRUE(snapshot.peer_ready);
    EXPECT_FALSE(snapshot.can_send_commands);

    TessnetMonitorInner past_margin = commandable(15001ms);
    EXPECT_TRUE(build_monitor_snapshot(past_margin, test_instant()).can_send_commands);

    TessnetMonitorInner untrusted = commandable(60000ms);
    // The lease still has 60 s to run, so the time check alone would let it pass. The flag has to
    // block it by itself.
    untrusted.vehicles.at("a::uav-1").authority_leases.at("com.kestrane.vantor").requires_revalidation = true;
    EXPECT_FALSE(build_monitor_snapshot(untrusted, test_instant()).can_send_commands);

    TessnetMonitorInner disconnected = commandable(60000ms);
    // The connection state stays ACTIVE. The flag alone is enough to withdraw both peer_ready and
    // can_send_commands.
    disconnected.connections.at("a").manual_disconnect = true;
    snapshot = build_monitor_snapshot(disconnected, test_instant());
    EXPECT_FALSE(snapshot.peer_ready);
    EXPECT_FALSE(snapshot.can_send_commands);

    TessnetMonitorInner wrong_scope = commandable(60000ms);
    VehicleContext& ugv = wrong_scope.vehicles.at("a::uav-1");
    ugv.agent_type = "ugv";  // a UGV commands under the mobility scope
    EXPECT_FALSE(build_monitor_snapshot(wrong_scope, test_instant()).can_send_commands);
    // The vendor lease stays in place beside the new one, so what turns the result to true is the
    // mobility lease.
    ugv.authority_leases.emplace("org.tessnet.mobility", testing::controller_lease("org.tessnet.mobility", 60000ms));
    EXPECT_TRUE(build_monitor_snapshot(wrong_scope, test_instant()).can_send_commands);
    // Both leases are still valid, yet an agent type without a command scope of its own gets no
    // permission.
    ugv.agent_type = "rover";
    EXPECT_FALSE(build_monitor_snapshot(wrong_scope, test_instant()).can_send_commands);
}

// Telemetry and mapping state get the same timestamp in each row, to show that one rule decides
// both.
TEST(TessnetMonitorSnapshot, SelectedVehicleBlocksFollowTheFreshnessRule) {
    struct Case {
        std::uint64_t received_at_ms;
        bool fresh;
        std::uint64_t age_ms;
    };
    // 2500 ms is the last fresh age, and 2501 is already stale. A timestamp 40 ms in the future
    // gives age 0 and counts as fresh. Plain unsigned subtraction would wrap round to a huge age
    // there.
    const std::vector<Case> cases{
        {test_now_ms - 2500, true, 2500}, {test_now_ms - 2501, false, 2501}, {test_now_ms + 40, true, 0}};
    for (const Case& c : cases) {
        TessnetMonitorInner inner = commandable(60000ms);
        VehicleContext& vehicle = inner.vehicles.at("a::uav-1");
        vehicle.telemetry = TessnetVehicleTelemetry{};
        vehicle.telemetry->received_at_ms = c.received_at_ms;
        vehicle.mapping_state = TessnetMappingStateSnapshot{};
        vehicle.mapping_state->received_at_ms = c.received_at_ms;
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        EXPECT_EQ(snapshot.telemetry_fresh, c.fresh) << c.age_ms;
        // Compares an optional with a plain number, so a missing age fails here just as a wrong
        // one does.
        EXPECT_EQ(snapshot.telemetry_age_ms, c.age_ms);
        EXPECT_EQ(snapshot.mapping_state_fresh, c.fresh);
        EXPECT_EQ(snapshot.mapping_state_age_ms, c.age_ms);
    }
}

// Both conditions are needed. The unarmed row is 3 m up and is still not confirmed.
TEST(TessnetMonitorSnapshot, TakeoffIsConfirmedWhenArmedAboveAQuarterMetre) {
    struct Case {
        bool armed;
        double z_m;
        bool confirmed;
    };
    // The height has to be above 0.25 and not equal to it. 0.25 is exact in binary, so the middle
    // row lies precisely on the limit, with no rounding to blur it.
    for (const Case& c : std::vector<Case>{{true, 0.26, true}, {true, 0.25, false}, {false, 3.0, false}}) {
        TessnetMonitorInner inner = commandable(60000ms);
        VehicleContext& vehicle = inner.vehicles.at("a::uav-1");
        vehicle.localization = testing::valid_localization();
        vehicle.localization->pose->position.z = c.z_m;
        vehicle.flight_control_state = TessnetFlightControlStateSnapshot{};
        vehicle.flight_control_state->armed = c.armed;
        const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
        // Makes sure a pose reached the snapshot, so the false rows are decided by height or
        // arming and not by missing odometry.
        ASSERT_TRUE(snapshot.local_odom.has_value());
        EXPECT_EQ(snapshot.takeoff_confirmed, c.confirmed) << c.z_m;
        EXPECT_TRUE(snapshot.local_odom_fresh);
    }
    // Here no localization is set, so there is no height to compare and takeoff cannot be
    // confirmed.
    TessnetMonitorInner without_pose = commandable(60000ms);
    without_pose.vehicles.at("a::uav-1").flight_control_state = TessnetFlightControlStateSnapshot{true};
    EXPECT_FALSE(build_monitor_snapshot(without_pose, test_instant()).takeoff_confirmed);
}

// The vehicle's own entry judges the data alone, while the top-level flag also asks whether the
// link can carry it. After a disconnect the two differ for the same odometry.
TEST(TessnetMonitorSnapshot, SceneOdometryIsFreshOnlyOverACarryingLink) {
    TessnetMonitorInner inner = commandable(60000ms);
    inner.vehicles.at("a::uav-1").localization = testing::valid_localization();
    inner.connections.at("a").state = ConnectionState::disconnected;
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    // An ASSERT, because the next line indexes the list and must not run if it is empty.
    ASSERT_EQ(snapshot.vehicles.size(), 1U);
    EXPECT_TRUE(snapshot.vehicles[0].local_odom_fresh);
    EXPECT_FALSE(snapshot.local_odom_fresh);
}

// JSON has no spelling for NaN or infinity, so both have to become null to keep the output
// parseable.
TEST(TessnetMonitorSnapshot, NotANumberIsWrittenAsNullByBothWriters) {
    TessnetMonitorInner inner = commandable(60000ms);
    VehicleContext& vehicle = inner.vehicles.at("a::uav-1");
    vehicle.telemetry = TessnetVehicleTelemetry{};
    vehicle.telemetry->x_m = std::numeric_limits<float>::quiet_NaN();
    vehicle.telemetry->y_m = std::numeric_limits<float>::infinity();
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    const nlohmann::ordered_json value = to_value(snapshot);
    EXPECT_TRUE(value["vehicleTelemetry"]["xM"].is_null());
    EXPECT_TRUE(value["vehicleTelemetry"]["yM"].is_null());
    // The selected vehicle's telemetry is written twice, as a top-level block and inside the
    // vehicle list, so both places are checked.
    EXPECT_TRUE(value["vehicles"][0]["telemetry"]["xM"].is_null());
    const std::string text = to_text(snapshot);
    EXPECT_NE(text.find(R"("xM":null,"yM":null)"), std::string::npos);
    // Equality holds here because null is spelled alike by both writers. A single such as 0.1
    // would differ, as a later case shows.
    EXPECT_EQ(vantor::record::value_text(value), text);
}

// A snapshot many times the text writer's buffer, with texts that need escaping or repair
// among plain ones: the HTTP body and the IPC value spell every byte alike.
TEST(TessnetMonitorSnapshot, LargeSnapshotsAreWrittenAlikeByBothWriters) {
    TessnetMonitorInner inner = commandable(60000ms);
    // Covers a tab, quotes and a backslash, control characters, valid three-byte UTF-8, invalid
    // and cut-off UTF-8, a text of 5000 characters and an embedded NUL. The last one passes its
    // length of 8, because a constructor from a C string would stop at the NUL.
    const std::string odd[] = {"plain", "tab\there", "quote \" and \\", "\x01\x1f", "\xe4\xb8\xad\xe6\x96\x87",
                               "bad \xff\xc3", std::string(5000, 'l'), std::string("nul\0byte", 8)};
    // There are eight texts, so 24 rounds use each of them three times as a display name.
    for (int i = 0; i < 24; ++i) {
        const std::string id = "c" + std::to_string(i);
        add_connection(inner, id, ConnectionState::active);
        VehicleContext& vehicle = add_vehicle(inner, id, "uav-" + std::to_string(i));
        vehicle.display_name = odd[static_cast<std::size_t>(i) % std::size(odd)];
        // The index is shifted by one so that the odd texts also serve as object keys, which need
        // the same escaping as values. In round 7 the name holds the NUL and the key is "plain".
        vehicle.attributes = {{odd[static_cast<std::size_t>(i + 1) % std::size(odd)], "v"}};
    }
    for (int i = 0; i < 300; ++i) {
        push_log(inner, "info", "monitor", odd[static_cast<std::size_t>(i) % std::size(odd)] + std::to_string(i));
        types::operations::events::TessnetMonitorEventEntry entry;
        entry.event_type = "vehicle.action";
        entry.summary = odd[static_cast<std::size_t>(i + 3) % std::size(odd)];
        // Counts down from the largest 64-bit value. A double is exact only up to 2^53, so a
        // writer that passed through one would change these digits.
        entry.correlation_id = std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(i);
        push_event(inner, std::move(entry));
    }
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    const std::string text = to_text(snapshot);
    // Guards the case itself: if the lists shrank, the comparison below could pass without testing
    // large output.
    EXPECT_GT(text.size(), 100'000U);
    EXPECT_EQ(text, vantor::record::value_text(to_value(snapshot)));
}

// Records a deliberate difference between the writers: the same single is spelled in two ways, so
// texts that contain such values must not be compared byte for byte.
TEST(TessnetMonitorSnapshot, SinglesAreShortestInTextAndWidenedInValues) {
    TessnetMonitorInner inner = commandable(60000ms);
    VehicleContext& vehicle = inner.vehicles.at("a::uav-1");
    vehicle.telemetry = TessnetVehicleTelemetry{};
    // 0.1 has no exact binary form. The text writer prints the shortest digits that lead back to
    // the same single, while the JSON value holds a double, whose shortest form shows the single's
    // rounding error.
    vehicle.telemetry->x_m = 0.1f;
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    EXPECT_NE(to_text(snapshot).find(R"("xM":0.1,)"), std::string::npos);
    EXPECT_NE(vantor::record::value_text(to_value(snapshot)).find(R"("xM":0.10000000149011612,)"),
              std::string::npos);
}

TEST(TessnetMonitorSnapshot, ListsVehiclesByKeyAndLeavesOutShellsWithoutAConnection) {
    TessnetMonitorInner inner;
    add_connection(inner, "a", ConnectionState::active);
    add_vehicle(inner, "a", "uav-2");
    // Added after uav-2 but expected first, because the list follows the vehicle key and not the
    // order of insertion.
    add_vehicle(inner, "a", "uav-1");
    inner.shell_sessions["a"].state = "OPEN";
    // operator[] creates the entry, and no connection named "gone" exists, so this session must
    // not appear in the snapshot.
    inner.shell_sessions["gone"].state = "OPEN";
    // An empty entry is enough here. Its id is given on insertion, and the first one is 1.
    push_event(inner, {});
    push_log(inner, "info", "monitor", "started");
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    ASSERT_EQ(snapshot.vehicles.size(), 2U);
    EXPECT_EQ(snapshot.vehicles[0].descriptor.vehicle_key, "a::uav-1");
    EXPECT_EQ(snapshot.vehicles[1].descriptor.vehicle_key, "a::uav-2");
    ASSERT_EQ(snapshot.shell_sessions.size(), 1U);
    EXPECT_EQ(snapshot.shell_sessions[0].connection_id, "a");
    ASSERT_EQ(snapshot.events.size(), 1U);
    EXPECT_EQ(snapshot.events[0].id, 1U);
    ASSERT_EQ(snapshot.logs.size(), 1U);
    EXPECT_EQ(snapshot.logs[0].message, "started");
}

// The hook both records the instant it is given and removes the only connection. An empty list
// afterwards proves that the copy was made after the hook had run.
TEST(TessnetMonitorSnapshot, ExpiriesRunBeforeTheCopyWithTheSnapshotInstant) {
    TessnetMonitorInner inner;
    add_connection(inner, "a", ConnectionState::active);
    std::optional<std::uint64_t> seen_now_ms;
    // The hook gets the state by non-const reference, since expiring things means changing them
    // before they are copied.
    inner.snapshot_hooks.expire.stream_subscriptions = [&](TessnetMonitorInner& locked, const SnapshotInstant& now) {
        seen_now_ms = now.now_ms;
        locked.connections.erase("a");
    };
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, test_instant());
    EXPECT_EQ(seen_now_ms, test_now_ms);
    EXPECT_TRUE(snapshot.connections.empty());
}

TEST(TessnetMonitorSnapshot, ExpiriesRunInTheListsOrderWhateverOrderTheyWereSet) {
    TessnetMonitorInner inner;
    std::vector<std::string> ran;
    // Builds a hook that notes its label. The label is captured by copy because the parameter is
    // gone once step returns, while the result vector outlives the hooks and is captured by
    // reference.
    const auto step = [&](std::string name) {
        return [&ran, name](TessnetMonitorInner&, const SnapshotInstant&) { ran.push_back(name); };
    };
    SnapshotExpiries& expire = inner.snapshot_hooks.expire;
    // Set in exactly the reverse of the expected running order, so running them in order of
    // assignment would fail. Each expiry is a named slot, so assigning one again replaces it and
    // adds no second run.
    expire.team_requests = step("team");
    expire.endpoint_business = step("endpoint");
    expire.interruption_windows = step("windows");
    expire.stream_subscriptions = step("subscriptions");
    // Set again, as a restart does: each still runs once.
    expire.interruption_windows = step("windows");
    (void)build_monitor_snapshot(inner, test_instant());
    EXPECT_EQ(ran, (std::vector<std::string>{"subscriptions", "windows", "endpoint", "team"}));
}

// Staleness is worked out while the snapshot is built. Neither device is marked stale beforehand,
// so a flag set in the result comes from the builder.
TEST(TessnetMonitorSnapshot, RefreshesDiscoveryStalenessBeforeListingDevices) {
    testing::ManualClock clock;
    // The state uses the manual clock, so the last-seen times and the instant passed to the
    // builder are taken from the same source.
    TessnetMonitorInner inner(clock.clock());
    inner.selected_device_id = "seen-late";
    // With a discovery period of 4000 ms, a device last seen 12000 ms ago, three periods, is not
    // yet stale. One millisecond more makes it stale.
    for (const auto& [id, seen_before] : std::vector<std::pair<std::string, std::chrono::milliseconds>>{
             {"seen-at-limit", 12000ms}, {"seen-late", 12001ms}}) {
        TessnetDiscoveryDevice device;
        device.id = id;
        device.discovery_period_ms = 4000;
        device.last_seen_at = clock.steady_now() - seen_before;
        inner.discovered_devices.emplace(id, device);
    }
    const TessnetMonitorSnapshot snapshot = build_monitor_snapshot(inner, {inner.now_ms(), clock.steady_now()});
    ASSERT_EQ(snapshot.discovered_devices.size(), 2U);
    EXPECT_FALSE(snapshot.discovered_devices[0].stale);
    EXPECT_TRUE(snapshot.discovered_devices[1].stale);
    // Going stale neither removes a device from the list nor clears its selection.
    EXPECT_TRUE(snapshot.discovered_devices[1].selected);
}

// Goes through the shared state, because the reading of the clock and the release of the lock
// belong to take_monitor_snapshot and not to the builder.
TEST(TessnetMonitorSnapshot, TakesTheLockOnceAndReleasesItBeforeReturning) {
    testing::ManualClock clock;
    const SharedMonitorState state = create_tessnet_monitor_state({clock.clock(), {}, {}});
    with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        add_connection(inner, "a", ConnectionState::active);
        VehicleContext& vehicle = add_vehicle(inner, "a", "uav-1");
        vehicle.telemetry = TessnetVehicleTelemetry{};
        // Starts 2000 ms old. The 501 ms added below bring it to 2501, one past the freshness
        // limit.
        vehicle.telemetry->received_at_ms = inner.now_ms() - 2000;
    });
    clock.advance(501ms);
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // Moves the clock by ten seconds while the snapshot is being taken. If the time were read
        // again after the expiries, the age would come out as 12501.
        inner.snapshot_hooks.expire.team_requests = [&](TessnetMonitorInner&, const SnapshotInstant&) { clock.advance(10s); };
    });
    const TessnetMonitorSnapshot snapshot = take_monitor_snapshot(*state);
    EXPECT_EQ(snapshot.telemetry_age_ms, 2501U);  // "now" was read once, before the expiries
    EXPECT_FALSE(snapshot.telemetry_fresh);
    // The reconciled selection stayed in the state, and the lock is free again.
    EXPECT_EQ(with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.selected_vehicle_key; }),
              "a::uav-1");
}

// Hooks are installed once in the state and must act on each later snapshot without being passed
// in again.
TEST(TessnetMonitorSnapshot, EverySnapshotAppliesTheHooksTheStateHolds) {
    const SharedMonitorState state = create_tessnet_monitor_state();
    int expiries = 0;
    int live_queries = 0;
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        add_connection(inner, "a", ConnectionState::active);
        // Changes a field that is copied into the snapshot, so the result shows both that the hook
        // ran and that it ran before the copy.
        inner.snapshot_hooks.expire.interruption_windows = [&](TessnetMonitorInner& locked, const SnapshotInstant&) {
            ++expiries;
            locked.last_note = "expired";
        };
        add_vehicle(inner, "a", "uav-1");
        // Receives the state as const, since it only answers a question about one vehicle. One
        // vehicle and two snapshots make two calls.
        inner.snapshot_hooks.live_sessions = [&](const TessnetMonitorInner&, const VehicleContext&) {
            ++live_queries;
            return LiveSessionDiagnostics{};
        };
    });
    // No caller passes anything: the state's own hooks are applied, every time.
    const TessnetMonitorSnapshot first = take_monitor_snapshot(*state);
    const TessnetMonitorSnapshot second = take_monitor_snapshot(*state);
    EXPECT_EQ(expiries, 2);
    EXPECT_EQ(first.last_note, "expired");
    EXPECT_EQ(second.last_note, "expired");
    EXPECT_EQ(live_queries, 2);
}

// An exception thrown while the state is held marks it as poisoned, and later snapshots are
// refused, so a half-changed state is never shown.
TEST(TessnetMonitorSnapshot, PoisonedStateStopsTheBuilder) {
    const SharedMonitorState state = create_tessnet_monitor_state();
    // The caller still gets the original exception. The poisoned error appears only on the next
    // access.
    EXPECT_THROW(with_monitor_state(*state, [](TessnetMonitorInner&) { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
    // Written as try and catch because the message is checked as well as the type. Without the
    // explicit failure inside, a call that throws nothing would pass unnoticed.
    try {
        (void)take_monitor_snapshot(*state);
        ADD_FAILURE() << "a snapshot of a poisoned state";
    } catch (const MonitorStatePoisoned& poisoned) {
        EXPECT_STREQ(poisoned.what(), "tessnet monitor state poisoned");
    }
}

}  // namespace
}  // namespace tessnet_monitor::model
