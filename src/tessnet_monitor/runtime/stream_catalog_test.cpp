// The stream catalog and subscriptions end to end: the monitor against the simulated
// vehicle on 127.0.0.1, every timed step on the monitor's manual clock. The connect asks for
// the catalog once the connection is ACTIVE, so the vehicle's first answer is the catalog
// every test starts from.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/stream_catalog_coordinator.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
using model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimStream;
using tessnet_monitor::testing::SimStreamKind;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

const std::string kCatalogSecret = "catalog-test-secret";
const std::string kCatalogUid = "C4T4L0G";
// now_ms() returns this until a test moves the clock, so stamps can be compared exactly: a request
// sent right after the connect carries 1750000000000.
constexpr std::int64_t kCatalogWallMs = 1'750'000'000'000;

using ::vantor::testing::eventually;

SimStream ros1_scan() {
    SimStream s{"bridge.scan", SimStreamKind::odometry, 10.0};
    s.type_ref = protocol::core_type("stream.sample");
    s.metadata = {{"source.system", "ros1"}, {"source.name", "/scan"}, {"source.type", "sensor_msgs/LaserScan"}};
    return s;
}

// The steps build on one another: connect_only sets id and waits for the first catalog request,
// connect_with_catalog adds the answer, and attach and refresh_catalog then work on that
// connection. Helpers that look the connection up with at(id) need the connect to have succeeded.
struct StreamCatalog : tessnet_monitor::testing::MonitorSystemTest {
    StreamCatalog() : MonitorSystemTest(tessnet_monitor::testing::MonitorSetup::sized(2, 16)) {
        clock.set_wall_ms(kCatalogWallMs);
    }

    std::uint64_t now_ms() { return locked([](TessnetMonitorInner& inner) { return inner.now_ms(); }); }

    // The vehicle has a single entity, uav1, which is why connect_only waits for exactly one
    // vehicle key and why the tests look the vehicle up under id followed by ::uav1. The secret is
    // the one connect_only also gives the station.
    static SimVehicleOptions options(std::vector<SimStream> streams) {
        SimVehicleOptions o;
        o.endpoint_uid = kCatalogUid;
        o.shared_secret = kCatalogSecret;
        o.entities = {{"uav1", "uav", "UAV 1", "hw-1", {"com.kestrane.vantor.uav.v1"}, {}}};
        o.streams = std::move(streams);
        return o;
    }

    // Started and connected, the vehicle known; the catalog is still to come.
    void connect_only(SimVehicleOptions o) {
        // These tests jump the clock 8 s at a time, which the liveness loop would read as a
        // silent vehicle.
        ASSERT_EQ(start_monitor(station(3, "catalog-test", kCatalogSecret)), "");
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        // The port exists only once the vehicle has started, so the id cannot be built earlier. It
        // must match the key the monitor files the connection under, since the lookups below use
        // at().
        id = kCatalogUid + "@127.0.0.1:" + std::to_string(vehicle->port());
        auto connected = connect_to(vehicle->port());
        ASSERT_EQ(connected.wait_for(20s), std::future_status::ready);
        auto r = connected.get();
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(eventually([&] {
            return locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).vehicle_keys.size() == 1; });
        }));
        // The catalog request follows the connect without the test asking for it, so its arrival
        // at the vehicle is awaited here; tests that count requests then start from a settled one.
        ASSERT_TRUE(eventually([&] { return seen("stream_catalog.request").size() == 1; }));
    }

    // Connected, and the answer to the connect's own catalog request applied.
    void connect_with_catalog(SimVehicleOptions o) {
        connect_only(std::move(o));
        // A failed ASSERT in connect_only returns from that helper alone. Without this check the
        // wait below would go on with a connection that may not exist.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(wait_catalog_applied());
    }

    bool wait_catalog_applied() {
        return eventually([&] {
            return locked([&](TessnetMonitorInner& inner) {
                // Both conditions matter. The flag also goes down when a request is given up or
                // could not be sent, while the topic list shows that a catalog has been applied.
                // On a later refresh the list is already there, so the flag alone decides.
                const auto& c = inner.connections.at(id);
                return !c.catalog_request_in_flight && c.topic_list.has_value();
            });
        });
    }

    // A new catalog requested and applied: everything the previous one set off is done.
    void refresh_catalog() {
        const auto before = seen("stream_catalog.request").size();
        // schedule makes the catalog due, and tick raises the in-flight flag and sends before it
        // returns, so the old catalog cannot satisfy the wait below. If the background loop sends
        // first, the raised flag keeps tick from sending another, and the count still grows by
        // one.
        stream_catalog_coordinator::schedule(*state, id);
        stream_catalog_coordinator::tick(*state);
        ASSERT_TRUE(eventually([&] { return seen("stream_catalog.request").size() == before + 1; }));
        ASSERT_TRUE(wait_catalog_applied());
    }

    void attach() {
        auto result = request_attachment(id, {"uav1"});
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        auto reply = result.get();
        // The error text is read only if the assertion fails, when the reply holds the other
        // alternative; on an acknowledgement std::get would throw.
        ASSERT_TRUE(std::holds_alternative<model::Acknowledged>(reply)) << std::get<model::ReplyError>(reply).text;
    }

    // The result points into the snapshot and is null if the connection is not listed. It is valid
    // only as long as the snapshot: with a temporary it may be read in the same full expression,
    // not afterwards.
    const model::TessnetConnectionSnapshot* connection_of(const model::TessnetMonitorSnapshot& snapshot) const {
        for (const auto& c : snapshot.connections) {
            if (c.connection_id == id) return &c;
        }
        return nullptr;
    }
};

// The vehicle offers the stream at 20 Hz, yet the monitor asks for 10 Hz and 16384 bytes, so the
// limits are its own and not the catalog's. The /scan topic in the same catalog is not subscribed
// unasked, which leaves exactly one subscribe after the attach.
TEST_F(StreamCatalog, OneStandardStreamInTheCatalogGivesOneSubscribeAtTheTablesRateAndSize) {
    connect_with_catalog(options({{"uav1.flight_control_state", SimStreamKind::flight_control, 20.0}, ros1_scan()}));

    // The ROS 1 stream is the one topic; the vehicle's own stream is none.
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(id);
        EXPECT_EQ(c.catalog_stream_uids, (std::set<std::string>{"bridge.scan", "uav1.flight_control_state"}));
        ASSERT_EQ(c.topic_list->topics.size(), 1u);
        EXPECT_EQ(c.topic_list->topics[0].name, "/scan");
        EXPECT_EQ(c.topic_list->topics[0].type_name, "sensor_msgs/LaserScan");
        EXPECT_EQ(c.topic_list->topics[0].stream_uid, "bridge.scan");
        EXPECT_EQ(c.topic_list->revision, "sim-catalog-1");
        EXPECT_EQ(c.stream_topic_names, (std::map<std::string, std::string>{{"bridge.scan", "/scan"}}));
        // The vehicle gets a selection even though no stream qualifies. It is tied to the
        // connection's session and marked not accepted, which tells a search that found nothing
        // from a missing entry.
        const auto& selection = c.localization_selections.at("uav1");
        EXPECT_FALSE(selection.accepted);
        EXPECT_EQ(selection.contract, shipment_compat::kNoContract);
        EXPECT_EQ(selection.session_id, c.session_id);
        // A vehicle without a usable localization stream is told so, once.
        const auto& v = inner.vehicles.at(id + "::uav1");
        ASSERT_TRUE(v.localization);
        EXPECT_EQ(v.localization->failure_text, "unsupported");
        EXPECT_EQ(v.localization_generation, 1u);
    });
    EXPECT_TRUE(seen("stream.subscription").empty()) << "nothing is subscribed before the attach";

    attach();
    ASSERT_TRUE(eventually([&] { return seen("stream.subscription").size() == 1; }));
    const auto request = seen("stream.subscription").front();
    EXPECT_EQ(request.operation, 3);
    EXPECT_EQ(request.ttl_ms, 8000u);
    const auto asked = protocol::decode_stream_subscription(request.payload);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (protocol::StreamSubscription{"uav1.flight_control_state", 10.0F, 16384}));
    // The vehicle having seen the request is not enough: the refreshes below must find the stream
    // among the confirmed ones, so the monitor has to have handled the answer first.
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            return inner.connections.at(id).subscribed_stream_uids.contains("uav1.flight_control_state");
        });
    }));

    // Later catalogs find the stream confirmed and ask for nothing more. The attach cleared
    // the localization context: the first catalog after it reports it unsupported again,
    // the second does not.
    refresh_catalog();
    refresh_catalog();
    // The directory request serves as a marker. It leaves after whatever the last catalog set off,
    // on the same connection, so once the vehicle has it, a surplus subscribe would have been
    // counted too. Checking the count without it could pass too early.
    const auto directories = seen("entity_directory").size();
    ASSERT_TRUE(request_directory(*state, id));
    ASSERT_TRUE(eventually([&] { return seen("entity_directory").size() == directories + 1; }));
    EXPECT_EQ(seen("stream.subscription").size(), 1u);
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.vehicles.at(id + "::uav1").localization_generation, 2u);
        EXPECT_FALSE(inner.connections.at(id).last_error);
        EXPECT_TRUE(inner.connections.at(id).pending_topic_subscriptions.empty());
    });
}

// The endpoint's own streams: relocalization first, then the host system; once confirmed,
// the catalogs that follow every few seconds ask for neither again.
TEST_F(StreamCatalog, TheEndpointsStreamsAreSubscribedRelocalizationFirstAndOnlyOnce) {
    const std::string relocalization = kCatalogUid + ".relocalization_state";
    const std::string host = kCatalogUid + ".host_system";
    // The catalog lists the host stream first, yet relocalization is expected first, so the order
    // comes from the monitor. No attach happens in this test: the catalog's arrival is enough to
    // subscribe the endpoint's own streams.
    connect_with_catalog(options({{host, SimStreamKind::topic, 1.0}, {relocalization, SimStreamKind::relocalization, 1.0}}));
    ASSERT_TRUE(eventually([&] { return seen("stream.subscription").size() == 2; }));
    std::vector<std::string> asked;
    for (const auto& r : seen("stream.subscription")) asked.push_back(protocol::decode_stream_subscription(r.payload)->stream_uid);
    EXPECT_EQ(asked, (std::vector<std::string>{relocalization, host}));
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.connections.at(id);
            return c.subscribed_stream_uids.contains(host) && c.subscribed_stream_uids.contains(relocalization);
        });
    }));

    refresh_catalog();
    refresh_catalog();
    const auto directories = seen("entity_directory").size();
    ASSERT_TRUE(request_directory(*state, id));
    ASSERT_TRUE(eventually([&] { return seen("entity_directory").size() == directories + 1; }));
    EXPECT_EQ(seen("stream.subscription").size(), 2u);
}

// The connect's catalog request leaves once the connection is ACTIVE, so its answer is
// applied: an attach right after the connect subscribes the stream, the monitor clock never
// moved toward the coordinator's 8000 ms re-request, and the catalog was asked for once.
TEST_F(StreamCatalog, TheFirstAnswerAfterTheConnectGivesTheSubscriptionWithoutAReRequest) {
    connect_only(options({{"uav1.flight_control_state", SimStreamKind::flight_control, 20.0}}));
    ASSERT_TRUE(wait_catalog_applied()) << "the answer to the connect's catalog request was dropped";
    attach();
    ASSERT_TRUE(eventually([&] { return seen("stream.subscription").size() == 1; }));
    const auto asked = protocol::decode_stream_subscription(seen("stream.subscription").front().payload);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (protocol::StreamSubscription{"uav1.flight_control_state", 10.0F, 16384}));
    EXPECT_EQ(seen("stream_catalog.request").size(), 1u);
    EXPECT_EQ(now_ms(), static_cast<std::uint64_t>(kCatalogWallMs)) << "the clock was moved";
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(id);
        EXPECT_EQ(c.state, model::ConnectionState::active);
        EXPECT_EQ(c.catalog_requested_at_ms, static_cast<std::uint64_t>(kCatalogWallMs));
        EXPECT_EQ(c.catalog_stream_uids, (std::set<std::string>{"uav1.flight_control_state"}));
    });
}

// An unanswered catalog request is given up 8000 ms after it left, and asked again.
TEST_F(StreamCatalog, AnUnansweredCatalogRequestIsAskedAgainEightSecondsLater) {
    auto o = options({{"uav1.flight_control_state", SimStreamKind::flight_control, 20.0}});
    // The silence covers the first catalog request alone; the one sent after the give-up is
    // answered, and the end of the test relies on that.
    o.script = {{"stream_catalog.request", 4, SimBehaviour::silent, 0ms, 1}};
    connect_only(std::move(o));
    const std::uint64_t first_ms = locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.at(id).catalog_request_in_flight);
        return inner.connections.at(id).catalog_requested_at_ms;
    });
    EXPECT_EQ(first_ms, static_cast<std::uint64_t>(kCatalogWallMs));
    // At age 7999 the retry time, 3000 ms after the request, is long past, yet nothing is sent:
    // the in-flight flag holds the connection back until the request is given up.
    clock.advance(7999ms);
    stream_catalog_coordinator::tick(*state);
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.at(id).catalog_request_in_flight) << "not yet given up";
        EXPECT_EQ(inner.connections.at(id).catalog_requested_at_ms, first_ms);
    });
    EXPECT_EQ(seen("stream_catalog.request").size(), 1u);
    // At age 8000 one pass both clears the flag and sends again, so the new stamp, first_ms +
    // 8000, can be read at once, while the arrival at the vehicle needs a wait. Should the
    // background loop run that pass instead, the stamp is the same, because the clock stands
    // still.
    clock.advance(1ms);
    stream_catalog_coordinator::tick(*state);
    EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).catalog_requested_at_ms; }),
              first_ms + 8000);
    ASSERT_TRUE(eventually([&] { return seen("stream_catalog.request").size() == 2; }));
    ASSERT_TRUE(wait_catalog_applied());
    EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).catalog_stream_uids; }),
              (std::set<std::string>{"uav1.flight_control_state"}));
}

// Two requests go unanswered, sent 1000 ms apart: the standard one at T, the operator's at T +
// 1000. They must expire separately, at T + 8000 and T + 9000, with different texts in last_error,
// and neither a millisecond earlier.
TEST_F(StreamCatalog, UnansweredSubscriptionsExpireInTheFirstSnapshotAtOrAfterEightSeconds) {
    auto o = options({{"uav1.flight_control_state", SimStreamKind::flight_control, 20.0}, ros1_scan()});
    o.script.push_back({"stream.subscription", 4, SimBehaviour::silent, 0ms, -1});
    connect_with_catalog(std::move(o));

    attach();  // the standard subscription, requested now
    ASSERT_TRUE(eventually([&] { return seen("stream.subscription").size() == 1; }));
    const std::uint64_t standard_at_ms = now_ms();
    clock.advance(1000ms);
    model::PendingTopicSubscriptionRequest operator_request;
    operator_request.stream_uid = "bridge.scan";
    operator_request.topic_name = "/scan";
    operator_request.type_name = "sensor_msgs/LaserScan";
    operator_request.requested_at_ms = now_ms();
    operator_request.max_rate_hz = 5.0F;
    operator_request.max_payload_bytes = 65536;
    operator_request.subscribe = true;
    operator_request.tracked = true;
    const auto handle = topic_subscriptions::publish_topic_subscription(*state, id, operator_request);
    ASSERT_TRUE(handle) << handle.error();

    // Reads the single entry of the snapshot's topic subscriptions. The standard subscription is
    // pending too but has no entry there, so this one is the operator's. The record is returned by
    // value, since some callers pass a temporary snapshot.
    auto topic = [&](const model::TessnetMonitorSnapshot& s) {
        const auto* c = connection_of(s);
        EXPECT_TRUE(c);
        EXPECT_EQ(c->topic_subscriptions.size(), 1u);
        return c->topic_subscriptions.at(0);
    };
    auto first = model::take_monitor_snapshot(*state);
    EXPECT_TRUE(topic(first).pending);
    EXPECT_EQ(topic(first).message, "subscription request sent");
    EXPECT_EQ(topic(first).correlation_id, handle->message_id);

    // Expiry happens while a snapshot is taken, so each check sets the clock and then takes a new
    // one. At T + 7999 the standard request is still waiting and there is no error yet.
    clock.set_wall_ms(static_cast<std::int64_t>(standard_at_ms + 7999));
    EXPECT_FALSE(connection_of(model::take_monitor_snapshot(*state))->last_error);
    clock.set_wall_ms(static_cast<std::int64_t>(standard_at_ms + 8000));
    auto standard_gone = model::take_monitor_snapshot(*state);
    EXPECT_EQ(connection_of(standard_gone)->last_error, "standard stream subscription confirmation timed out");
    // The operator's request is 7000 ms old here and must outlive the standard one.
    EXPECT_TRUE(topic(standard_gone).pending);

    clock.set_wall_ms(static_cast<std::int64_t>(operator_request.requested_at_ms + 7999));
    EXPECT_TRUE(topic(model::take_monitor_snapshot(*state)).pending);
    clock.set_wall_ms(static_cast<std::int64_t>(operator_request.requested_at_ms + 8000));
    auto expired = model::take_monitor_snapshot(*state);
    const auto record = topic(expired);
    EXPECT_FALSE(record.pending);
    EXPECT_FALSE(record.success);
    EXPECT_FALSE(record.subscribed);
    EXPECT_EQ(record.message, "subscription confirmation timed out");
    // The record carries the time of the snapshot that expired it, here exactly 8000 ms after the
    // request.
    EXPECT_EQ(record.updated_at_ms, operator_request.requested_at_ms + 8000);
    EXPECT_EQ(connection_of(expired)->last_error, "topic subscription confirmation timed out");
    // Both expired requests are gone. The catalog may already have asked for the standard
    // stream again, after its time-out; that request is newer than both.
    locked([&](TessnetMonitorInner& inner) {
        for (const auto& [correlation_id, pending] : inner.connections.at(id).pending_topic_subscriptions) {
            EXPECT_NE(pending.stream_uid, "bridge.scan");
            EXPECT_GE(pending.requested_at_ms, standard_at_ms + 8000) << pending.stream_uid;
        }
        EXPECT_FALSE(inner.connections.at(id).subscribed_stream_uids.contains("bridge.scan"));
    });
}

TEST_F(StreamCatalog, TheLocalizationStreamFollowsTheSelection) {
    // An OdomState stream in protobuf is accepted as the localization source of uav1. With that
    // selection made, the attach subscribes the stream, again at 10 Hz though it is offered at 20.
    SimStream odometry{"uav1.odom_state", SimStreamKind::odometry, 20.0};
    odometry.type_ref = v2::TypeRef{"com.kestrane.vantor", "OdomState", 2, 0};
    odometry.encoding = "protobuf";
    connect_with_catalog(options({odometry}));
    locked([&](TessnetMonitorInner& inner) {
        const auto& selection = inner.connections.at(id).localization_selections.at("uav1");
        EXPECT_TRUE(selection.accepted);
        EXPECT_EQ(selection.contract, shipment_compat::kLegacyOdomState);
        EXPECT_EQ(selection.stream_uid, "uav1.odom_state");
        EXPECT_FALSE(inner.vehicles.at(id + "::uav1").localization) << "nothing to report";
    });
    attach();
    ASSERT_TRUE(eventually([&] { return seen("stream.subscription").size() == 1; }));
    const auto asked = protocol::decode_stream_subscription(seen("stream.subscription").front().payload);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (protocol::StreamSubscription{"uav1.odom_state", 10.0F, 65536})) << "kind 2 keeps 65536";
}

// Two streams of the localization kind are on offer. The first carries the uav1 prefix, but that
// does not break the tie: the monitor accepts neither rather than pick one by order or name.
TEST_F(StreamCatalog, TwoLocalizationCandidatesChooseNothing) {
    SimStream own{"uav1.localization", SimStreamKind::localization, 5.0};
    own.encoding = "protobuf";
    SimStream fused{"fusion.pose", SimStreamKind::localization, 5.0};
    fused.encoding = "protobuf";
    connect_with_catalog(options({own, fused}));
    locked([&](TessnetMonitorInner& inner) {
        const auto& selection = inner.connections.at(id).localization_selections.at("uav1");
        EXPECT_FALSE(selection.accepted);
        EXPECT_EQ(selection.contract, 255);
    });
}


// Samples streamed by the vehicle at its configured rates, through the dispatcher.

v2::TypeRef vendor_type(const char* name, std::uint16_t minor) { return {"com.kestrane.vantor", name, 2, minor}; }

TEST_F(StreamCatalog, AFlightControlStateIsStoredAndBroadcastAsItsOwnBlockOnly) {
    auto telemetry = senders.telemetry.subscribe();
    connect_with_catalog(options({{"uav1.flight_control_state", SimStreamKind::flight_control, 20.0}}));
    attach();
    // Other events may come first, so the loop skips them until one carries the flight-control
    // block. The 10 s bound applies to each receive and turns a silent stream into a failure
    // instead of a hang.
    for (;;) {
        auto r = telemetry.recv_for(10s);
        ASSERT_TRUE(r.has_value()) << "no flight-control event";
        const model::TessnetTelemetrySnapshotEvent& e = **r.value;
        if (!e.flight_control_state) continue;  // the localization notice of the catalog
        // The keys of the serialised event show more than its fields would: blocks the sample did
        // not fill must be absent from the JSON, not present as null, and the order of the keys is
        // compared as well.
        const auto json = vantor::record::to_value(e);
        std::vector<std::string> keys;
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "flightControlState"}));
        EXPECT_EQ(e.connection_id, id);
        EXPECT_EQ(e.vehicle_key, id + "::uav1");
        EXPECT_EQ(e.flight_control_state->control_mode, 1) << "POSCTL on the ground";
        EXPECT_EQ(e.flight_control_state->battery_percent, 87);
        EXPECT_EQ(e.flight_control_state->received_at_ms, now_ms());
        break;
    }
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.vehicles.at(id + "::uav1").flight_control_state->control_mode, 1);
    });
}

TEST_F(StreamCatalog, StatesOfVersionsTheMonitorDoesNotReadChangeNothing) {
    // These four streams have kinds the monitor knows but types with a minor number it does not
    // read: 3 for gimbal and planning, 9 for mapping, 8 for localization. The kind alone must not
    // get a sample stored.
    SimStream gimbal{"uav1.gimbal_state", SimStreamKind::gimbal, 50.0};
    gimbal.type_ref = vendor_type("GimbalParams", 3);
    SimStream planning{"uav1.uav_planning_state", SimStreamKind::uav_planning, 50.0};
    planning.type_ref = vendor_type("UavPlanningState", 3);
    SimStream mapping{"uav1.mapping_state", SimStreamKind::mapping, 50.0};
    mapping.type_ref = vendor_type("MappingState", 9);
    SimStream localization{"uav1.localization", SimStreamKind::localization, 50.0};
    localization.type_ref = vendor_type("LocalizationState", 8);
    // A state the monitor reads, as the witness that the other samples were handled.
    SimStream witness{"uav1.flight_control_state", SimStreamKind::flight_control, 50.0};
    connect_with_catalog(options({gimbal, planning, mapping, localization, witness}));
    attach();
    // Requested by hand, so that samples of all four do arrive and the empty results below mean
    // something. With the witness that makes the 5 active subscriptions awaited next.
    for (const char* uid : {"uav1.gimbal_state", "uav1.uav_planning_state", "uav1.mapping_state", "uav1.localization"}) {
        model::PendingTopicSubscriptionRequest r;
        r.stream_uid = uid;
        r.topic_name = uid;
        r.requested_at_ms = now_ms();
        r.max_rate_hz = 50.0F;
        r.max_payload_bytes = 65536;
        r.subscribe = true;
        ASSERT_TRUE(topic_subscriptions::publish_subscription(*state, id, r));
    }
    ASSERT_TRUE(eventually([&] { return vehicle->counters().active_subscriptions == 5; }));
    // Three more flight-control samples handled: every other stream sent some before them,
    // on the same connection, so the dispatcher has had those too.
    auto stamp = [&] {
        // Zero stands for no state yet, so the first stored sample also counts as a change.
        return locked([&](TessnetMonitorInner& inner) {
            const auto& v = inner.vehicles.at(id + "::uav1");
            return v.flight_control_state ? v.flight_control_state->source_stamp_ns : std::uint64_t{0};
        });
    };
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t seen_stamp = stamp();
        ASSERT_TRUE(eventually([&] { return stamp() != seen_stamp; }));
    }
    locked([&](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at(id + "::uav1");
        EXPECT_FALSE(v.gimbal_state);
        EXPECT_FALSE(v.uav_planning_state);
        EXPECT_FALSE(v.mapping_state);
        EXPECT_TRUE(inner.connections.at(id).topic_samples.empty()) << "not topics either";
    });
}

TEST_F(StreamCatalog, ADynamicTopicKeepsOnlyItsNewestSample) {
    SimStream topic{"bridge.chatter", SimStreamKind::topic, 1000.0};
    topic.metadata = {{"source.kind", "pubsub"}, {"source.name", "/chatter"}, {"source.type", "std_msgs/String"}};
    connect_with_catalog(options({topic}));
    model::PendingTopicSubscriptionRequest r;
    r.stream_uid = "bridge.chatter";
    r.topic_name = "/chatter";
    r.type_name = "std_msgs/String";
    r.requested_at_ms = now_ms();
    r.max_rate_hz = 1000.0F;
    r.max_payload_bytes = 65536;
    r.subscribe = true;
    r.tracked = true;
    ASSERT_TRUE(topic_subscriptions::publish_topic_subscription(*state, id, r));
    // The 1000 samples of ten seconds at 100 Hz, sent ten times as fast.
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& samples = inner.connections.at(id).topic_samples;
            // receive_count goes on counting while the map holds just the newest sample. At least
            // 1000 is asked for, since more may arrive between two polls.
            return !samples.empty() && samples.begin()->second.receive_count >= 1000;
        });
    }));
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(id);
        ASSERT_EQ(c.topic_samples.size(), 1u);
        const auto& s = c.topic_samples.at("bridge.chatter");
        EXPECT_EQ(s.topic_name, "/chatter");
        EXPECT_EQ(s.type_name, "std_msgs/String");
        EXPECT_EQ(s.source_type, kCatalogUid);
        // The expected text is built from the stored sequence, so size and sequence must come from
        // the same sample. The fixed part has 17 characters: sequence 1000 gives 21 bytes.
        const std::string text = "sim topic sample " + std::to_string(s.sequence);
        EXPECT_EQ(s.data_size, text.size());
        EXPECT_FALSE(s.data_truncated);
        EXPECT_EQ(c.topic_subscriptions.at("bridge.chatter").message, "subscription updated");
    });
}

}  // namespace
}  // namespace tessnet_monitor::runtime
