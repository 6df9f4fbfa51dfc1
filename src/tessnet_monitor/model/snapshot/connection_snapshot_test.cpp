/*
 * Pins down the snapshot builders for connections, managed entities and authority leases: the
 * exact JSON keys and their order, and the rules by which values are derived. Each test fills a
 * bare monitor state or context by hand, builds a snapshot at the fixed test instant and checks
 * the struct or its JSON form. Time limits are tested on both sides of the boundary, one
 * millisecond apart, so a change from "up to" to "less than" is noticed. The feature gates depend
 * on two separate inputs, a started runtime and a profile query, which the helpers supply
 * independently so that a test can withdraw one of them.
 */
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

#include <gtest/gtest.h>

#include "tessnet/v2/runtime.hpp"
#include "tessnet/v2/testing/fake_tessnet.hpp"
#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using testing::add_connection;
using testing::add_vehicle;
using testing::keys_of;
using testing::test_instant;
using testing::test_now_ms;
using vantor::record::to_value;

// The expected order as well as the expected names: ordered_json keeps insertion order and the
// vectors are compared element by element, so swapping two keys fails just as a missing key does.
const std::vector<std::string> connection_snapshot_keys{
    "connectionId", "endpointUid", "peerId", "sessionId", "remoteIp", "remoteTcpPort", "state", "visualLaneReady",
    "shellProfileSupported", "startupQueueSupported", "teamModeSupported", "teamModeEnabled", "teamGoalSupported",
    "teamDemoSupported", "relocalizationSupported", "relocalization", "manualDisconnect", "reconnectAttempt",
    "nextReconnectAtMs", "reconnectInProgress", "lastInboundAgeMs", "lastInboundFamily", "lastProbeSentAtMs",
    "lastProbeConfirmedAtMs", "lastProbeRttMs", "inboundPayloadBytesPerSecond", "outboundPayloadBytesPerSecond",
    "probePending", "livenessFailureCount", "isolatedInboundCount", "livenessCause", "livenessReason",
    "directoryRevision", "directoryRefreshPending", "primaryVehicleKey", "vehicleKeys", "attachedVehicleKeys",
    "hostSystem", "hostSystemFresh", "hostSystemAgeMs", "topicList", "topicSubscriptions", "topicSamples",
    "visualSamples", "visualStreamsMissingSinceMs", "featureNames", "featureDetails", "featureStatus",
    "featureError", "featureUpdatedAtMs", "configurationResources", "configurationFields", "configurationSnapshots",
    "configurationCandidateSnapshots", "configurationVariantDirectories", "configurationStatus",
    "configurationEffects", "configurationErrors", "configurationOutcome", "runtimeLogs", "runtimeLogContents",
    "runtimeLogStatus", "clockSyncStatus", "clockSyncInFlight", "clockSyncMessage", "lastError"};

// Follows the describe list for managed entities; a key added there has to be added here at the
// same position.
const std::vector<std::string> managed_entity_keys{
    "vehicleKey", "connectionId", "entityUid", "agentType", "vehicleKind", "agentId", "role",
    "groupIds", "team", "displayName", "hardwareId", "airframeDisplayName", "attributes", "systemMode",
    "swarmMode", "capabilities", "flightCapabilities", "ugvCapabilities", "availability", "attached"};

// A started runtime over the fake library, so that the gates see "a started runtime";
// which profiles a session confirms is the test's profile query.
std::shared_ptr<tessnet::v2::Runtime> started_runtime() {
    // The fake library's state is cleared before each start, so a runtime started by an earlier
    // test cannot influence this one.
    tessnet_fake::reset();
    auto runtime = tessnet::v2::Runtime::start(tessnet::v2::RuntimeConfig::make("gcs:1", 9797));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
    // failure the helper therefore goes on and returns null, and the gates in the calling test
    // then stay closed.
    EXPECT_TRUE(runtime);
    return runtime ? *runtime : nullptr;
}

// A session that confirms the vendor profile up to `vendor_minor` and the shell profile.
SessionProfileQuery confirming(std::uint16_t vendor_minor) {
    // The limit is captured by value because the query is called after this function has returned.
    return [vendor_minor](const tessnet::v2::Peer&, std::uint64_t, std::string_view profile, std::uint16_t major,
                          std::uint16_t minimum_minor) {
        // Looks at the major version only, so the shell profile is confirmed whatever vendor minor
        // a test chooses.
        if (profile == "org.tessnet.shell") return major == 1;
        // The session offers minors up to the limit: with vendor_minor 17 a request for minimum
        // minor 17 is confirmed and one for 18 is refused.
        return profile == "com.kestrane.vantor" && major == 2 && minimum_minor <= vendor_minor;
    };
}

// An ACTIVE connection "a" whose endpoint advertises everything and carries one attached
// team-goal UAV, a demo feature and the relocalization stream.
TessnetMonitorInner capable_state(ConnectionState state) {
    // The state is a parameter so that a test can change the link state alone and keep the rest
    // equal; a gate that then closes can only have closed because of the link.
    TessnetMonitorInner inner;
    ConnectionContext& connection = add_connection(inner, "a", state);
    // The key joins connection, peer and session, so these capabilities belong to this session and
    // would not be found under another session id.
    inner.session_capabilities[{"a", connection.peer.id, connection.session_id}] = {
        "com.kestrane.vantor.startup_queue.v1", "com.kestrane.vantor.team-mode.v1"};
    VehicleContext& vehicle = add_vehicle(inner, "a", "uav-1");
    vehicle.capabilities = {"com.kestrane.vantor.uav.team-goal.v1"};
    vehicle.attributes["vantor.team_mode"] = "true";
    TessnetFeatureDetail demo;
    demo.demo_id = "square";
    demo.target_scope = "entity";
    demo.lifecycle_mode = "managedTakeoffLand";
    connection.feature_details.emplace("demo.square", demo);
    // The stream uid is the endpoint uid plus a fixed suffix. Putting it in the catalog is how the
    // endpoint advertises relocalization here.
    connection.catalog_stream_uids.insert(connection.endpoint_uid + ".relocalization_state");
    types::endpoint_business::TessnetRelocalizationSnapshot relocalization;
    relocalization.pose_valid = true;
    // Exactly 2500 ms old, the greatest age at which the pose still counts as valid.
    relocalization.received_at_ms = test_now_ms - 2500;
    inner.relocalization_results[{"a", connection.session_id}] = relocalization;
    return inner;
}

TEST(TessnetConnectionSnapshot, WritesSixtySixKeysInTableOrder) {
    TessnetMonitorInner inner;
    const ConnectionContext& connection = add_connection(inner, "a", ConnectionState::active);
    // No runtime and an empty profile query: the full set of keys is written even when nothing
    // could be confirmed, so a closed gate shows as false and not as a missing key.
    const nlohmann::ordered_json value = to_value(connection_snapshot(inner, connection, test_instant(), {}));
    EXPECT_EQ(keys_of(value), connection_snapshot_keys);
    EXPECT_EQ(value["state"], "ACTIVE");
    EXPECT_EQ(value["livenessCause"], "NONE");
    EXPECT_EQ(value["featureStatus"], "WAIT");
    EXPECT_EQ(value["clockSyncStatus"], "not_attempted");
    EXPECT_TRUE(value["lastInboundAgeMs"].is_null());  // nothing received yet
    // An empty map must be written as {} and not as null or an empty array.
    EXPECT_TRUE(value["configurationFields"].is_object());
}

TEST(TessnetConnectionSnapshot, GatesOpenOnlyInServiceWithTheMinorTheyNeed) {
    TessnetMonitorInner inner = capable_state(ConnectionState::active);
    // Without a runtime in the state the gates would stay closed whatever the profile query
    // answers.
    inner.resources.runtime = started_runtime();
    const ConnectionContext& connection = inner.connections.at("a");

    // Minor 19 satisfies each gate checked here; the two lower minors below then show which gates
    // drop out.
    TessnetConnectionSnapshot all = connection_snapshot(inner, connection, test_instant(), confirming(19));
    EXPECT_TRUE(all.shell_profile_supported);
    EXPECT_TRUE(all.startup_queue_supported);
    EXPECT_TRUE(all.team_mode_supported);
    EXPECT_TRUE(all.team_goal_supported);
    EXPECT_TRUE(all.team_demo_supported);
    EXPECT_TRUE(all.relocalization_supported);
    EXPECT_EQ(all.team_mode_enabled, true);
    ASSERT_TRUE(all.relocalization);
    EXPECT_TRUE(all.relocalization->pose_valid);

    // Minor 17 still carries team goals but not the startup queue or team mode, so those two need
    // a minor of 18 or 19.
    const TessnetConnectionSnapshot minor17 = connection_snapshot(inner, connection, test_instant(), confirming(17));
    EXPECT_TRUE(minor17.team_goal_supported);
    EXPECT_FALSE(minor17.startup_queue_supported);
    EXPECT_FALSE(minor17.team_mode_supported);

    // Minor 7 is enough for team demos but not for relocalization, although the endpoint still
    // advertises the stream: the advertisement alone does not open a gate.
    const TessnetConnectionSnapshot minor7 = connection_snapshot(inner, connection, test_instant(), confirming(7));
    EXPECT_FALSE(minor7.relocalization_supported);
    EXPECT_TRUE(minor7.team_demo_supported);

    inner.resources.runtime.reset();  // stopped: no gate opens, whatever the session said
    const TessnetConnectionSnapshot stopped = connection_snapshot(inner, connection, test_instant(), confirming(19));
    EXPECT_FALSE(stopped.shell_profile_supported || stopped.startup_queue_supported ||
                 stopped.team_demo_supported || stopped.relocalization_supported);
}

TEST(TessnetConnectionSnapshot, InterruptedConnectionIsNotInService) {
    TessnetMonitorInner inner = capable_state(ConnectionState::interrupted);
    // The runtime is started and the minor is high enough, which leaves the interrupted link as
    // the one reason for the closed gates below.
    inner.resources.runtime = started_runtime();
    const TessnetConnectionSnapshot snapshot =
        connection_snapshot(inner, inner.connections.at("a"), test_instant(), confirming(19));
    EXPECT_FALSE(snapshot.startup_queue_supported);
    EXPECT_FALSE(snapshot.team_mode_supported);
    EXPECT_FALSE(snapshot.team_goal_supported);
    EXPECT_FALSE(snapshot.team_demo_supported);
    EXPECT_FALSE(snapshot.relocalization_supported);
    // The vehicle's attribute still says "true", but on an interrupted link the setting is
    // reported as unknown, not as its last value.
    EXPECT_EQ(snapshot.team_mode_enabled, std::nullopt);
    ASSERT_TRUE(snapshot.relocalization);
    // The result itself is kept and was marked valid when stored; the builder clears the flag in
    // its copy because the link is not in service.
    EXPECT_FALSE(snapshot.relocalization->pose_valid);
    EXPECT_TRUE(snapshot.shell_profile_supported);  // needs a started runtime only
}

TEST(TessnetConnectionSnapshot, StaleRelocalizationPoseIsNotValid) {
    TessnetMonitorInner inner = capable_state(ConnectionState::active);
    // One millisecond past the 2500 ms that capable_state uses. That helper stores a single
    // result, so begin() is the right one. The link is active here, so age alone makes the pose
    // invalid.
    inner.relocalization_results.begin()->second.received_at_ms = test_now_ms - 2501;
    const TessnetConnectionSnapshot snapshot = connection_snapshot(inner, inner.connections.at("a"), test_instant(), {});
    ASSERT_TRUE(snapshot.relocalization);
    EXPECT_FALSE(snapshot.relocalization->pose_valid);
}

// Runs without a runtime and with an empty profile query, which shows that the reported setting
// does not depend on the support gate.
TEST(TessnetConnectionSnapshot, TeamModeNeedsEveryAttachedVehicleToAgree) {
    struct Case {
        std::vector<std::optional<std::string>> modes;
        std::optional<bool> enabled;
    };
    // Each case lists the attribute of each attached vehicle, with nullopt for a vehicle that
    // lacks it. Capital "TRUE" is not accepted as true, so the first case has no agreement. With
    // no vehicles at all the answer is unknown, not false.
    const std::vector<Case> cases{
        {{"true", "TRUE"}, std::nullopt},
        {{"false", "false"}, false},
        {{"true", std::nullopt}, std::nullopt},
        {{"true", "true"}, true},
        {{"true", "false"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        TessnetMonitorInner inner;
        add_connection(inner, "a", ConnectionState::active);
        // The index makes the entity uids distinct, "uav-0", "uav-1" and so on, so that no vehicle
        // replaces another in the state.
        for (std::size_t i = 0; i < c.modes.size(); ++i) {
            VehicleContext& vehicle = add_vehicle(inner, "a", "uav-" + std::to_string(i));
            if (c.modes[i]) vehicle.attributes["vantor.team_mode"] = *c.modes[i];
        }
        EXPECT_EQ(connection_snapshot(inner, inner.connections.at("a"), test_instant(), {}).team_mode_enabled,
                  c.enabled)
            << c.modes.size();
    }
    TessnetMonitorInner offline;
    add_connection(offline, "a", ConnectionState::active);
    VehicleContext& vehicle = add_vehicle(offline, "a", "uav-1");
    vehicle.attributes["vantor.team_mode"] = "true";
    // The reference points into the state, so changing the availability here changes what the next
    // snapshot sees.
    vehicle.availability = "degraded";
    EXPECT_EQ(connection_snapshot(offline, offline.connections.at("a"), test_instant(), {}).team_mode_enabled, true);
    // An offline vehicle has no say. It was the only one, so nobody is left to agree and the value
    // becomes unknown, while "degraded" above still counted.
    vehicle.availability = "offline";
    EXPECT_EQ(connection_snapshot(offline, offline.connections.at("a"), test_instant(), {}).team_mode_enabled,
              std::nullopt);
}

TEST(TessnetConnectionSnapshot, ProbeRoundTripIsShownForFiveSecondsAfterItsConfirmation) {
    // The limit includes its end: a confirmation 5000 ms old still shows the round trip of 42 ms,
    // one 5001 ms old does not.
    for (const auto& [confirmed_before_ms, shown] :
         std::vector<std::pair<std::uint64_t, bool>>{{5000, true}, {5001, false}}) {
        TessnetMonitorInner inner;
        ConnectionContext& connection = add_connection(inner, "a", ConnectionState::active);
        connection.link_health.observe_probe_rtt(42);
        connection.link_health.last_probe_confirmed_at_ms = test_now_ms - confirmed_before_ms;
        const TessnetConnectionSnapshot snapshot = connection_snapshot(inner, connection, test_instant(), {});
        EXPECT_EQ(snapshot.last_probe_rtt_ms, shown ? std::optional<std::uint64_t>(42) : std::nullopt)
            << confirmed_before_ms;
        // A round trip that is no longer shown must reach the JSON as null, since 0 would read as
        // an extremely fast link.
        EXPECT_EQ(to_value(snapshot)["lastProbeRttMs"].is_null(), !shown);
    }
}

TEST(TessnetConnectionSnapshot, LinkFieldsAndHostSystemAges) {
    TessnetMonitorInner inner;
    ConnectionContext& connection = add_connection(inner, "a", ConnectionState::active);
    // A plain unsigned subtraction would wrap here to an enormous age; the expected result is 0.
    connection.link_health.last_inbound_at_ms = test_now_ms + 30;  // stamped after "now"
    // Any stored correlation id means that a probe is still waiting for its reply; the number
    // itself is not shown.
    connection.link_health.pending_probe_correlation_id = 5;
    connection.host_system = Received<TessnetHostSystemSnapshot>{{}, test_now_ms - 2501};
    TessnetConnectionSnapshot snapshot = connection_snapshot(inner, connection, test_instant(), {});
    EXPECT_EQ(snapshot.last_inbound_age_ms, 0U);
    EXPECT_TRUE(snapshot.probe_pending);
    EXPECT_FALSE(snapshot.host_system_fresh);
    EXPECT_EQ(snapshot.host_system_age_ms, 2501U);

    // Only the context changes. The earlier snapshot is a copy, so it has to be built again before
    // the new age can be seen.
    connection.host_system->received_at_ms = test_now_ms - 2500;
    snapshot = connection_snapshot(inner, connection, test_instant(), {});
    EXPECT_TRUE(snapshot.host_system_fresh);
}

TEST(TessnetManagedEntitySnapshot, WritesTwentyKeysWithDerivedValues) {
    // The spaces and capitals in the agent type are deliberate: the kind is found after trimming
    // and without regard to case, giving "ugv".
    VehicleContext vehicle = testing::make_vehicle("a", "ugv-1", " UGV ");
    vehicle.attributes = {{"vantor.agent_id", "+42"}, {"vantor.swarm_mode", "true"}, {"vantor.system_mode", "sim"}};
    const TessnetManagedEntitySnapshot descriptor = managed_entity_snapshot(vehicle);
    const nlohmann::ordered_json value = to_value(descriptor);
    EXPECT_EQ(keys_of(value), managed_entity_keys);
    // The key joins connection id and entity uid with "::", so the same entity uid on two
    // connections gives two different keys.
    EXPECT_EQ(value["vehicleKey"], "a::ugv-1");
    EXPECT_EQ(value["vehicleKind"], "ugv");
    EXPECT_EQ(value["agentId"], 42);
    EXPECT_EQ(value["role"], "vehicle");
    EXPECT_EQ(value["groupIds"], nlohmann::ordered_json::array());
    EXPECT_EQ(value["systemMode"], "sim");
    EXPECT_EQ(value["swarmMode"], true);
    EXPECT_EQ(value["availability"], "online");
}

TEST(TessnetManagedEntitySnapshot, AgentIdIsAPlainUnsignedDecimal) {
    // A single leading plus is allowed, and 4294967295 is the largest value that fits 32 bits. One
    // more overflows and gives 0 rather than a wrapped or clamped number. A sign without digits,
    // trailing letters and leading blanks are refused as a whole, with no partial result such as 4
    // for "4x".
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases{
        {"+42", 42},  {"42", 42}, {"4294967295", 4294967295U}, {"-1", 0}, {"4294967296", 0},
        {"4x", 0},    {"", 0},    {"+", 0},                    {" 4", 0}, {std::nullopt, 0},
    };
    for (const auto& [text, expected] : cases) {
        EntityAttributes attributes;
        if (text) attributes["vantor.agent_id"] = *text;
        EXPECT_EQ(agent_id_from_attributes(attributes), expected) << text.value_or("(missing)");
    }
}

TEST(TessnetAuthorityLeaseSnapshot, WritesThirteenKeysAndCountsDownOnTheMonotonicClock) {
    AuthorityLease lease = testing::controller_lease("com.kestrane.vantor", 1500ms);
    lease.expires_at_ms = test_now_ms + 1500;
    // A renewal time already in the past; the builder copies it as it is.
    lease.renew_at_ms = test_now_ms - 13500;
    lease.last_operation = "renew";
    TessnetAuthorityLeaseSnapshot snapshot = authority_lease_snapshot(lease, testing::test_steady_now);
    EXPECT_EQ(keys_of(to_value(snapshot)),
              (std::vector<std::string>{"scope", "state", "leaseTtlMs", "remainingMs", "renewAtMs", "expiresAtMs",
                                        "reasonCode", "detail", "lastOperation", "lastCorrelationId",
                                        "failureCount", "pending", "requiresRevalidation"}));
    EXPECT_EQ(snapshot.remaining_ms, 1500U);

    // Once expired: nothing remains, the wall-clock expiry stays.
    snapshot = authority_lease_snapshot(lease, testing::test_steady_now + 2s);
    EXPECT_EQ(snapshot.remaining_ms, 0U);
    EXPECT_EQ(snapshot.expires_at_ms, test_now_ms + 1500);
}

}  // namespace
}  // namespace tessnet_monitor::model
