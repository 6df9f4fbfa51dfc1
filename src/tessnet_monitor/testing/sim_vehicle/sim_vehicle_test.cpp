// The simulated vehicle against the program's real binding over the real library: the
// hand-shake, directory, attachment, a real lease, clock synchronisation, the catalog and
// a subscription with samples at the configured rate.
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/localization.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_localization.hpp"
#include "tessnet-profiles/validation/validation_system.hpp"
#include "tessnet-profiles/validation/validation_telemetry.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_samples.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"

// The simulated vehicle program, from the build tree.
const char* sim_vehicle_program();

namespace tessnet_monitor::testing {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
namespace vantor_v2 = com::kestrane::vantor::v2;

// Starts a simulated vehicle with the given options, the default ones when none are passed. A
// failed start is recorded with its error text and gives a null pointer, so the caller has to
// ASSERT_TRUE on the result before using it. ASSERT cannot be used in here, because it returns
// without a value and this function has one to return.
std::unique_ptr<SimVehicle> start_vehicle(SimVehicleOptions options = {}) {
    auto vehicle = SimVehicle::start(std::move(options));
    EXPECT_TRUE(vehicle) << vehicle.error();
    return vehicle ? std::move(*vehicle) : nullptr;
}

// The "authority.status" reply: scope, state, lease, code, message.
struct AuthorityStatus {
    // The fields stand in the order decode_status reads them from the payload, which is their
    // order on the wire.
    std::string scope, state;
    std::uint32_t lease_ms = 0;
    std::uint16_t code = 0;
    std::string message;
};

// Decodes an "authority.status" payload. It gives nothing when a field cannot be read, so a caller
// never sees a half-filled status.
std::optional<AuthorityStatus> decode_status(const protocol::Bytes& payload) {
    protocol::Reader r(payload);
    AuthorityStatus s;
    // The reads run from left to right and stop at the first failure, so their order has to match
    // the payload. The last test makes bytes left over after the message an error too.
    if (!r.text(s.scope) || !r.text(s.state) || !r.u32(s.lease_ms) || !r.u16(s.code) || !r.text(s.message) ||
        !r.at_end()) {
        return std::nullopt;
    }
    return s;
}

// Asks for the authority lease of one scope on one entity and waits for the answer. Nothing comes
// back when the request was not sent, no reply arrived, or the reply was of another type or
// unreadable. A refusal is still a decoded status, with state "rejected", so callers have to look
// at the state and not only at whether there is a value.
std::optional<AuthorityStatus> acquire(TestStation& station, const std::string& entity, const std::string& scope) {
    auto payload = protocol::encode_authority_request(scope, protocol::kAuthorityLeaseMs, false);
    // The first two arguments are the message's family and operation. Family 2 is authority;
    // operation 1 asks for the lease, and the wire recorder test below uses operation 3 to release
    // it.
    const auto id = station.publish(2, 1, v2::Target::entity({entity}), protocol::core_type("authority.request"),
                                    payload.value());
    // An id of 0 means that nothing went out, so there is no reply to wait for.
    if (id == 0) return std::nullopt;
    auto reply = station.reply_to(id);
    if (!reply || reply->type_ref.name != "authority.status") return std::nullopt;
    return decode_status(reply->payload);
}

// Walks through one session in the order a station uses it: connect, directory, attachment, lease,
// catalog, subscription, samples. The attachment uses the revision the directory returned, so the
// directory has to be asked first.
TEST(SimVehicle, AStationConnectsAttachesTakesALeaseAndReceivesOdometryAtTheConfiguredRate) {
    SimVehicleOptions options;
    // One odometry stream at 50 Hz. The granted rate and the spacing of the stamps checked further
    // down both follow from this number.
    options.streams = {{"uav-1.odometry", SimStreamKind::odometry, 50.0}};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    ASSERT_NE(vehicle->port(), 0);

    TestStation station("gcs:1");
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.connect(vehicle->port())) << "the hand-shake did not complete";
    EXPECT_TRUE(station.runtime().session_has_profile(station.peer(), station.session_id(), "com.kestrane.vantor", 2));
    // The system profile is checked at 1.1, the version under which sync_clock sends its
    // ClockSyncRequest.
    EXPECT_TRUE(station.runtime().session_supports_profile(station.peer(), station.session_id(),
                                                           "org.tessnet.system", 1, 1));

    // Entity directory.
    auto reply = station.reply_to(station.publish_to_endpoint(3, 1, "entity_directory", {}, "VSIM000000000001"));
    ASSERT_TRUE(reply);
    // In the directory exchange operation 1 asks and operation 2 answers; the attachment below
    // uses 4 and 5 in the same way.
    EXPECT_EQ(reply->operation, 2);
    auto directory = protocol::decode_directory(reply->payload);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->endpoint_uid, "VSIM000000000001");
    // The size has to be asserted before the first entity is indexed: an EXPECT would go on and
    // read past an empty list.
    ASSERT_EQ(directory->entities.size(), 1u);
    EXPECT_EQ(directory->entities[0].entity_uid, "uav-1");
    EXPECT_EQ(directory->entities[0].availability, 1);

    // Attachment.
    reply = station.reply_to(station.publish_to_endpoint(
        3, 4, "attachment_request", protocol::encode_attachment_request(directory->revision, {"uav-1"}).value(),
        "VSIM000000000001"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->operation, 5);
    auto attached = protocol::decode_attachment_response(reply->payload);
    ASSERT_TRUE(attached);
    EXPECT_TRUE(attached->accepted) << attached->message;
    // An accepted attachment lists the entities it covers, here exactly the one asked for. The
    // refused one in the scripted test lists none.
    EXPECT_EQ(attached->entity_uids, std::vector<std::string>{"uav-1"});

    // A real lease from the vehicle's library.
    auto lease = acquire(station, "uav-1", "com.kestrane.vantor");
    ASSERT_TRUE(lease) << "no authority.status reply";
    EXPECT_EQ(lease->state, "controller");
    EXPECT_EQ(lease->code, 0);

    // Catalog, subscription, samples.
    reply = station.reply_to(station.publish_to_endpoint(4, 1, "stream_catalog.request", {}, "VSIM000000000001"));
    ASSERT_TRUE(reply);
    auto catalog = protocol::decode_stream_catalog(reply->payload);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->streams.size(), 1u);
    EXPECT_EQ(catalog->streams[0].type_ref.name, "OdomState");
    EXPECT_EQ(catalog->streams[0].metadata.at("owner.entity_uid"), "uav-1");

    // Operation 3 subscribes, and the vehicle answers with a status as operation 6. The rate asked
    // for is 0, which leaves the choice to the stream's configured rate; the status then names the
    // 50 Hz that was granted.
    reply = station.reply_to(station.publish_to_endpoint(
        4, 3, "stream.subscription", protocol::encode_stream_subscription("uav-1.odometry", 0, 0).value(),
        "VSIM000000000001"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->operation, 6);
    auto status = protocol::decode_stream_subscription_status(reply->payload);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->accepted && status->subscribed) << status->message;
    EXPECT_FLOAT_EQ(status->max_rate_hz, 50.0F);

    // Ten samples give nine gaps to check for sequence and spacing.
    std::vector<protocol::StreamSample> samples;
    while (samples.size() < 10) {
        // Subscription statuses travel in the same message family, so the match on operation 4
        // picks out the messages that carry a sample.
        auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
        // This assertion also ends the loop: when the wait runs out the test stops here instead of
        // asking for a tenth sample forever.
        ASSERT_TRUE(event) << "only " << samples.size() << " samples arrived";
        EXPECT_EQ(event->message.type_ref, (v2::TypeRef{"com.kestrane.vantor", "OdomState", 2, 0}));
        auto sample = protocol::decode_stream_sample(event->message.payload);
        ASSERT_TRUE(sample);
        vantor_v2::OdomState odom;
        // The decoder returns an error when it fails and nothing when it succeeds, so ASSERT_FALSE
        // means that the bytes were decoded.
        ASSERT_FALSE(tessnet::profiles::decode(sample->data, &odom));
        EXPECT_TRUE(odom.valid());
        samples.push_back(*sample);
    }
    // The rate shows in the samples' own stamps, one period apart, in sequence.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].sequence, samples[i - 1].sequence + 1);
        // At 50 Hz a period is 1,000,000,000 / 50 = 20,000,000 ns. The comparison can be exact
        // because it uses the stamps inside the samples and not the times they arrived, which vary
        // with the load of the machine.
        EXPECT_EQ(samples[i].timestamp_ns - samples[i - 1].timestamp_ns, 20'000'000u);
    }
}

// Two stations with different uids ask for the same scope on the same entity. The first is granted
// the lease and keeps its session open while the second asks, so the second has to be refused.
TEST(SimVehicle, ASecondStationMeetsARealLeaseConflict) {
    auto vehicle = start_vehicle();
    ASSERT_TRUE(vehicle);
    TestStation first("gcs:1");
    TestStation second("gcs:2");
    ASSERT_TRUE(first.connect(vehicle->port()));
    ASSERT_TRUE(second.connect(vehicle->port()));
    auto granted = acquire(first, "uav-1", "com.kestrane.vantor");
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->state, "controller");
    auto refused = acquire(second, "uav-1", "com.kestrane.vantor");
    // The refusal has to arrive as a readable status. A missing reply would fail here, apart from
    // the check of its state and code below.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, "rejected");
    // Code 11 is the conflict with a lease that another session holds; the test of the occupied
    // program expects the same code together with its message text.
    EXPECT_EQ(refused->code, 11);
}

TEST(SimVehicle, AWrongSecretNeverBecomesActive) {
    auto vehicle = start_vehicle();
    ASSERT_TRUE(vehicle);
    // The second argument replaces the secret the station would otherwise use, the one with which
    // the other tests connect.
    TestStation station("gcs:1", "not-the-secret");
    // The library answers a wrong secret with silence, so nothing ever comes.
    EXPECT_FALSE(station.connect(vehicle->port(), 1s));
}

// Encodes only the message body. The type reference that tells the vehicle how to read it is added
// by sync_clock when it publishes.
protocol::Bytes clock_request(std::uint64_t unix_ms) {
    org::tessnet::system::v1::ClockSyncRequest request;
    request.set_unix_time_ms(unix_ms);
    request.set_source("vantor-gcs");
    return tessnet::profiles::encode(request);
}

// Sends one clock request and returns the vehicle's response, or nothing when no reply came within
// the timeout or it did not decode. A refusal is returned like any other response, with the reason
// in its error field. A reply of the wrong operation or type is recorded as a failure but still
// decoded.
std::optional<org::tessnet::system::v1::ClockSyncResponse> sync_clock(TestStation& station, std::uint64_t unix_ms,
                                                                      std::chrono::milliseconds timeout = 10s) {
    v2::TypeRef type{"org.tessnet.system", "ClockSyncRequest", 1, 1};
    auto id = station.publish(6, 1, v2::Target::endpoint({"VSIM000000000001"}), type, clock_request(unix_ms));
    auto reply = station.reply_to(id, timeout);
    if (!reply) return std::nullopt;
    EXPECT_EQ(reply->operation, 2);
    EXPECT_EQ(reply->type_ref, (v2::TypeRef{"org.tessnet.system", "ClockSyncResponse", 1, 1}));
    org::tessnet::system::v1::ClockSyncResponse response;
    // An error from the decoder turns into an empty result, so callers treat an unreadable reply
    // like a missing one.
    if (tessnet::profiles::decode(reply->payload, &response)) return std::nullopt;
    return response;
}

// Drives the vehicle by a script. The three clock rules are each good for one request and are used
// up in the order they are listed, so the three calls of sync_clock below meet refuse, silent and
// the late answer in turn. Moving a call or a rule changes what each check sees.
TEST(SimVehicle, ScriptedRulesRefuseStaySilentAndAnswerLate) {
    SimVehicleOptions options;
    options.script = {
        {"ClockSyncRequest", 6, SimBehaviour::refuse, 0ms, 1},   // the first request only
        {"ClockSyncRequest", 6, SimBehaviour::silent, 0ms, 1},   // then one unanswered
        {"ClockSyncRequest", 6, SimBehaviour::answer, 300ms, 1},  // then one late
        {"attachment_request", 3, SimBehaviour::refuse, 0ms, -1},
    };
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));

    auto refused = sync_clock(station, 1'800'000'000'000);
    ASSERT_TRUE(refused);
    // A scripted refusal is a well-formed response that names a reason, and it has to pass the
    // same validator as a successful one.
    EXPECT_EQ(refused->error(), org::tessnet::system::v1::CLOCK_SYNC_ARMED_BLOCKED);
    EXPECT_EQ(tessnet::profiles::validate_clock_sync_response(*refused), std::nullopt);

    // A silent rule only shows as a wait that runs out. The timeout is cut from the default 10 s
    // to 1 s because a passing run spends all of it.
    EXPECT_FALSE(sync_clock(station, 1'800'000'000'000, 1s)) << "a silent rule answered";

    // The clock starts before the request is published, so the measured span contains the whole
    // scripted delay. It is a steady clock, so a change of the system time cannot shorten the
    // span.
    const auto asked_at = std::chrono::steady_clock::now();
    auto late = sync_clock(station, 1'800'000'000'000);
    ASSERT_TRUE(late);
    // Only the lower bound is checked: a busy machine can add to the 300 ms, but it cannot take
    // anything away.
    EXPECT_GE(std::chrono::steady_clock::now() - asked_at, 300ms);
    EXPECT_EQ(late->error(), org::tessnet::system::v1::CLOCK_SYNC_OK);
    // An accepted request reports the time it applied, which has to be exactly the one the station
    // sent.
    EXPECT_EQ(late->applied_unix_time_ms(), 1'800'000'000'000u);
    EXPECT_EQ(tessnet::profiles::validate_clock_sync_response(*late), std::nullopt);

    auto reply = station.reply_to(station.publish_to_endpoint(
        3, 4, "attachment_request", protocol::encode_attachment_request("sim-1", {"uav-1"}).value(), "VSIM000000000001"));
    ASSERT_TRUE(reply);
    auto attachment = protocol::decode_attachment_response(reply->payload);
    ASSERT_TRUE(attachment);
    EXPECT_FALSE(attachment->accepted);
    EXPECT_TRUE(attachment->entity_uids.empty());
    // Three clock requests and one attachment request make four. The one left unanswered counts
    // too, which shows that it reached the vehicle and was not lost on the way.
    EXPECT_EQ(vehicle->counters().requests, 4u);
}

TEST(SimVehicle, EveryStreamKindSendsMessagesTheMonitorsValidatorsAccept) {
    // Each kind gets a vehicle and a station of its own. The stream uid "s" can therefore be used
    // again, and the first sample to arrive can only be of the kind under test.
    for (SimStreamKind kind : {SimStreamKind::odometry, SimStreamKind::flight_control, SimStreamKind::localization,
                               SimStreamKind::status_summary}) {
        SimVehicleOptions options;
        options.streams = {{"s", kind, 100.0}};
        // A status summary goes out only on a session that negotiated its profile.
        options.profiles.push_back({"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0});
        auto vehicle = start_vehicle(options);
        ASSERT_TRUE(vehicle);
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(vehicle->port()));
        auto reply = station.reply_to(station.publish_to_endpoint(
            4, 3, "stream.subscription", protocol::encode_stream_subscription("s", 0, 0).value(), "VSIM000000000001"));
        ASSERT_TRUE(reply);
        auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
        ASSERT_TRUE(event);
        auto sample = protocol::decode_stream_sample(event->message.payload);
        ASSERT_TRUE(sample);
        // The stream was declared without metadata, so the vehicle itself filled in its entity as
        // the owner.
        EXPECT_EQ(sample->metadata.at("owner.entity_uid"), "uav-1");
        // Odometry has no branch here. For that kind this test checks only that a sample arrives
        // and names its owner; its content is decoded in the first test.
        if (kind == SimStreamKind::flight_control) {
            vantor_v2::FlightControlState state;
            ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
            EXPECT_EQ(tessnet::profiles::validate_flight_control_state(state), std::nullopt);
        } else if (kind == SimStreamKind::status_summary) {
            // The summary is typed under the telemetry namespace with major version 1, unlike the
            // vendor messages, which are major 2.
            EXPECT_EQ(event->message.type_ref, (v2::TypeRef{"org.tessnet.telemetry", "SummarySnapshot", 1, 0}));
            org::tessnet::telemetry::v1::SummarySnapshot summary;
            ASSERT_FALSE(tessnet::profiles::decode(sample->data, &summary));
            EXPECT_EQ(tessnet::profiles::validate_summary_snapshot(summary), std::nullopt);
        } else if (kind == SimStreamKind::localization) {
            EXPECT_EQ(event->message.type_ref.minor, 9);
            vantor_v2::LocalizationState state;
            ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
            EXPECT_EQ(tessnet::profiles::validate_localization_state(state), std::nullopt);
        }
    }
}

TEST(SimVehicle, MappingRelocalizationAndAMembersOwnStreamReachTheStation) {
    // A stream to declare, and the entity its samples have to name as owner.
    struct Case {
        SimStream stream;
        std::string owner;
    };
    SimStream member_odometry{"uav-2.odometry", SimStreamKind::odometry, 100.0};
    // An owner given in the stream's own metadata takes the place of the default. Without this
    // line the samples would name uav-1, as in the three cases that set no metadata.
    member_odometry.metadata = {{"owner.entity_uid", "uav-2"}};
    const Case cases[] = {
        {{"uav-1.mapping_state", SimStreamKind::mapping, 100.0}, "uav-1"},
        {{"VSIM000000000001.relocalization_state", SimStreamKind::relocalization, 100.0}, "uav-1"},
        {{"VSIM000000000001.host_system", SimStreamKind::host_system, 100.0}, "uav-1"},
        {member_odometry, "uav-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.stream_uid);
        SimVehicleOptions options;
        // The second entity is a copy of the default one under another uid, appended after it. So
        // uav-1 stays the first entity and the owner of the streams that name none.
        auto second = SimVehicleOptions::default_entity();
        second.entity_uid = "uav-2";
        options.entities.push_back(second);
        options.streams = {c.stream};
        // The status is set for every case, but only the mapping case reads it back.
        options.mapping_status = "ACCUMULATING";
        auto vehicle = start_vehicle(options);
        ASSERT_TRUE(vehicle);
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(vehicle->port()));
        auto reply = station.reply_to(station.publish_to_endpoint(
            4, 3, "stream.subscription", protocol::encode_stream_subscription(c.stream.stream_uid, 0, 0).value(), "VSIM000000000001"));
        ASSERT_TRUE(reply);
        auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
        ASSERT_TRUE(event);
        auto sample = protocol::decode_stream_sample(event->message.payload);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->metadata.at("owner.entity_uid"), c.owner);
        if (c.stream.kind == SimStreamKind::mapping) {
            EXPECT_EQ(event->message.type_ref.name, "MappingState");
            vantor_v2::MappingState state;
            ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
            EXPECT_EQ(tessnet::profiles::validate_mapping_state(state), std::nullopt);
            EXPECT_EQ(state.status(), "ACCUMULATING");
            // The count is asserted before lidar 0 is read.
            ASSERT_EQ(state.lidars_size(), 1);
            // A mapping status of ACCUMULATING does not by itself mark the lidar's point cloud as
            // accumulating; the two are separate fields of the message.
            EXPECT_FALSE(state.lidars(0).pointcloud_accumulating());
        } else if (c.stream.kind == SimStreamKind::relocalization) {
            EXPECT_EQ(event->message.type_ref.name, "RelocalizationStateSnapshot");
            vantor_v2::RelocalizationStateSnapshot state;
            ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
            EXPECT_EQ(state.state(), "IDLE");
            EXPECT_EQ(state.map_path(), "");
        } else if (c.stream.kind == SimStreamKind::host_system) {
            // The host system message is a core type with an encoding of its own, so it goes
            // through the protocol decoder and not through the protobuf one used in the other
            // branches.
            EXPECT_EQ(event->message.type_ref, protocol::core_type("host_system"));
            auto host = protocol::decode_host_system(sample->data);
            ASSERT_TRUE(host);
            // The expected values come from the constant the simulator exposes, so changing the
            // simulated host does not require changing this test.
            EXPECT_EQ(host->cpu_percent, kSimHostSystem.cpu_percent);
            EXPECT_EQ(host->active_components, kSimHostSystem.active_components);
        }
    }
}

TEST(SimVehicle, TheFormationStateFollowsTheFormationRequestsTheVehicleAccepted) {
    SimVehicleOptions options;
    // The agent id in the formation state is taken from this attribute of the entity; the initial
    // state below has to report "4".
    options.entities.front().attributes["vantor.agent_id"] = "4";
    SimStream stream{"uav-1.formation_state", SimStreamKind::formation, 100.0};
    stream.encoding = "protobuf";
    stream.metadata = {{"owner.entity_uid", "uav-1"}};
    options.streams = {stream};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(
        4, 3, "stream.subscription", protocol::encode_stream_subscription(stream.stream_uid, 0, 0).value(), "VSIM000000000001")));
    // The first sample whose change counter reads `sequence`.
    const auto state_at = [&](std::uint64_t sequence) -> std::optional<vantor_v2::FormationState> {
        // Reads samples until one carries the wanted sequence. Samples sent before a request took
        // effect still carry the older number and are passed over, so no sleep is needed between a
        // request and its check. The state is kept in a captured variable because the wait returns
        // the raw event and not the decoded message.
        std::optional<vantor_v2::FormationState> found;
        station.wait_for<v2::event::Stream>([&](const v2::event::Stream& s) {
            if (s.message.operation != 4) return false;
            auto sample = protocol::decode_stream_sample(s.message.payload);
            vantor_v2::FormationState state;
            // The order matters: the sample has to exist before its data is decoded, and the state
            // has to be decoded before its sequence means anything.
            if (!sample || tessnet::profiles::decode(sample->data, &state) || state.state_sequence() != sequence) return false;
            // These checks come after the sequence test, so they run once, for the sample that is
            // accepted, and not for each sample passed over.
            EXPECT_EQ(s.message.type_ref, (v2::TypeRef{"com.kestrane.vantor", "FormationState", 2, 7}));
            EXPECT_EQ(s.message.channel, "uav-1");
            EXPECT_EQ(sample->encoding, "protobuf");
            found = state;
            return true;
        });
        return found;
    };
    auto initial = state_at(0);
    // Before any request the counter reads 0, and the state is idle with no formation established.
    ASSERT_TRUE(initial);
    EXPECT_FALSE(initial->formation_established());
    EXPECT_EQ(initial->phase(), vantor_v2::FORMATION_PHASE_IDLE);
    EXPECT_EQ(initial->agent_id(), "4");

    vantor_v2::FormationSetRequest ring;
    ring.set_formation_type(vantor_v2::FORMATION_DYNAMIC_RING);
    vantor_v2::FormationSetRequest line;
    line.set_formation_type(vantor_v2::FORMATION_STATIC_LINE);
    // A take-off is a formation type the vehicle answers without changing its formation state, so
    // the first step expects the counter to stay at 0.
    vantor_v2::FormationSetRequest takeoff;
    takeoff.set_formation_type(vantor_v2::FORMATION_TAKEOFF);
    vantor_v2::FormationLeaderTargetRequest fixed;
    fixed.set_target_mode(vantor_v2::FORMATION_LEADER_TARGET_FIXED_POSE);
    fixed.mutable_target_pose()->mutable_position()->set_x(2.5);
    fixed.mutable_target_pose()->mutable_position()->set_y(-1.0);
    fixed.mutable_target_pose()->mutable_orientation()->set_w(1.0);
    vantor_v2::FormationLeaderTargetRequest topic;
    topic.set_target_mode(vantor_v2::FORMATION_LEADER_TARGET_ODOM_TOPIC);
    topic.set_odom_topic("/leader/odom");
    struct Step {
        const char* type;
        // A pointer to the base class lets requests of different types share one table. The
        // messages are not owned by the table, so they are locals declared before it and outlive
        // it.
        const google::protobuf::Message* request;
        std::uint64_t sequence;  // after the step
        bool established, dynamic, leader_valid;
        vantor_v2::FormationPhase phase;
    };
    const vantor_v2::FormationStopDynamicRequest stop;
    // Each row is the state after its request, and the rows build on one another. The ring sets 1
    // and runs dynamically; the stop sets 2 and keeps the formation established; the fixed target
    // sets 3 and makes the leader valid; the line sets 4 and leaves the leader valid; the topic
    // sets 5 and makes it invalid again. Removing or moving a row shifts each sequence after it.
    const Step steps[] = {
        {"FormationSetRequest", &takeoff, 0, false, false, false, vantor_v2::FORMATION_PHASE_IDLE},
        {"FormationSetRequest", &ring, 1, true, true, false, vantor_v2::FORMATION_PHASE_ACTIVE},
        {"FormationStopDynamicRequest", &stop, 2, true, false, false, vantor_v2::FORMATION_PHASE_DYNAMIC_STOPPED},
        {"FormationLeaderTargetRequest", &fixed, 3, true, false, true, vantor_v2::FORMATION_PHASE_DYNAMIC_STOPPED},
        {"FormationSetRequest", &line, 4, true, false, true, vantor_v2::FORMATION_PHASE_ACTIVE},
        {"FormationLeaderTargetRequest", &topic, 5, true, false, false, vantor_v2::FORMATION_PHASE_ACTIVE},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sequence);
        // Formation requests go out like the clock request, as family 6 and operation 1 addressed
        // to the endpoint, but under the vendor type at version 2.7.
        const auto id = station.publish(6, 1, v2::Target::endpoint({"VSIM000000000001"}),
                                        v2::TypeRef{"com.kestrane.vantor", step.type, 2, 7},
                                        tessnet::profiles::encode(*step.request));
        // The reply only has to arrive. What the request did is judged by the state that follows
        // it.
        ASSERT_TRUE(station.reply_to(id));
        auto state = state_at(step.sequence);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->formation_established(), step.established);
        EXPECT_EQ(state->dynamic_running(), step.dynamic);
        EXPECT_EQ(state->virtual_leader_target_valid(), step.leader_valid);
        EXPECT_EQ(state->phase(), step.phase);
        EXPECT_EQ(state->frame_id(), "map");
        EXPECT_EQ(tessnet::profiles::validate_formation_state(*state), std::nullopt);
        // The target is compared only in the steps where it is valid. Both 2.5 and -1.0 have an
        // exact binary form, so they can be compared without a tolerance.
        if (step.leader_valid) {
            EXPECT_EQ(state->virtual_leader_target().position().x(), 2.5);
            EXPECT_EQ(state->virtual_leader_target().position().y(), -1.0);
        }
    }
}

TEST(SimVehicle, TheOdometryTopicIsJsonOdometryStandingAtItsPoint) {
    SimVehicleOptions options;
    SimStream stream{"bridge.leader/odom", SimStreamKind::odometry_topic, 100.0};
    stream.encoding = "application/json";
    // The metadata describes the topic the stream is bridged from. The vehicle passes it on with
    // each sample, where source.type is read back below.
    stream.metadata = {{"source.kind", "pubsub"}, {"source.name", "/leader/odom"}, {"source.type", "nav_msgs/Odometry"}};
    options.streams = {stream};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(
        4, 3, "stream.subscription", protocol::encode_stream_subscription(stream.stream_uid, 0, 0).value(), "VSIM000000000001")));
    auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
    ASSERT_TRUE(event);
    auto sample = protocol::decode_stream_sample(event->message.payload);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->encoding, "application/json");
    EXPECT_EQ(sample->metadata.at("source.type"), "nav_msgs/Odometry");
    // The payload is text, so it is searched as a string here instead of being decoded as
    // protobuf.
    const std::string text(sample->data.begin(), sample->data.end());
    // The nesting follows nav_msgs/Odometry, where the outer pose holds a covariance beside an
    // inner pose. The match depends on the order of the keys and on there being no spaces between
    // them, so a change in how the JSON is written fails here even when the values are right.
    EXPECT_NE(text.find("\"pose\":{\"pose\":{\"position\":{\"x\":3.5"), std::string::npos) << text;
    EXPECT_NE(text.find(",\"y\":-1.5"), std::string::npos) << text;
    // Ties the numbers spelled out in the text above to the simulator's constants: moving the
    // point without changing this test fails here by name.
    EXPECT_EQ(sim_odometry_topic_x_m, 3.5);
    EXPECT_EQ(sim_odometry_topic_y_m, -1.5);
}

// The action updates answering goal `id`, in arrival order, until `count` arrived.
std::vector<std::uint8_t> action_states(TestStation& station, std::uint64_t id, std::size_t count) {
    // Asks repeatedly for the reply to the same id, each call giving the next update for that
    // goal. A missing or unreadable update ends the loop early, and the shorter list then shows in
    // the caller's comparison how far the goal got.
    std::vector<std::uint8_t> states;
    while (states.size() < count) {
        auto reply = station.reply_to(id);
        if (!reply) break;
        auto update = protocol::decode_action_update(reply->payload);
        if (!update) break;
        states.push_back(update->state);
    }
    return states;
}

TEST(SimVehicle, ConfirmedTerminalGoalsRunAndSucceedAfterAcceptanceAndCancelsAreCancelled) {
    // The state numbers as they appear in an action update.
    constexpr std::uint8_t kAccepted = 2, kRunning = 3, kSucceeded = 4, kCancelled = 6;
    struct Case {
        SimEntity entity;
        std::string lease_scope;
    };
    // The lease scope differs by kind: the UAV is driven under the vendor scope, the UGV under the
    // mobility scope.
    const Case cases[] = {{SimVehicleOptions::complete_uav_entity(), "com.kestrane.vantor"},
                          {SimVehicleOptions::ugv_entity(), "org.tessnet.mobility"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entity.agent_type);
        SimVehicleOptions options;
        options.entities = {c.entity};
        options.streams = {};
        // With this set, a goal's acceptance is followed by running and succeeded. The emergency
        // stop test leaves it unset and reads a single update per goal.
        options.confirm_terminal = true;
        auto vehicle = start_vehicle(options);
        ASSERT_TRUE(vehicle);
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(vehicle->port()));
        const std::string& uid = c.entity.entity_uid;
        // The kind's own lease is granted by the vehicle's library.
        auto lease = acquire(station, uid, c.lease_scope);
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->state, "controller") << lease->message;
        // SimGoal is a vendor type, so the vendor lease is needed as well. For the UGV this is a
        // second lease beside the mobility one. For the UAV it asks again for the scope it already
        // holds, and the station has to remain its controller.
        auto vendor = acquire(station, uid, "com.kestrane.vantor");
        ASSERT_TRUE(vendor);
        ASSERT_EQ(vendor->state, "controller") << vendor->message;

        const v2::TypeRef goal{"com.kestrane.vantor", "SimGoal", 2, 0};
        const auto first = station.publish(5, 1, v2::Target::entity({uid}), goal, {});
        ASSERT_NE(first, 0u);
        EXPECT_EQ(action_states(station, first, 3), (std::vector<std::uint8_t>{kAccepted, kRunning, kSucceeded}));
        // A second goal shows that the sequence starts afresh with each goal and belongs to that
        // goal's id.
        const auto second = station.publish(5, 1, v2::Target::entity({uid}), goal, {});
        ASSERT_NE(second, 0u);
        EXPECT_EQ(action_states(station, second, 3), (std::vector<std::uint8_t>{kAccepted, kRunning, kSucceeded}));
        // Operation 3 cancels. It gets one update, the cancelled state, with no acceptance before
        // it.
        const auto cancel = station.publish(5, 3, v2::Target::entity({uid}), goal, {});
        ASSERT_NE(cancel, 0u);
        EXPECT_EQ(action_states(station, cancel, 1), (std::vector<std::uint8_t>{kCancelled}));

        // Counted by kind as they arrived.
        const auto counted = vehicle->counters().requests_by_type;
        // The key is asserted first because at() throws when it is missing.
        ASSERT_EQ(counted.count("SimGoal"), 1u);
        // Two goals and one cancel: the cancel carries the same type name, so it is counted with
        // them.
        EXPECT_EQ(counted.at("SimGoal"), 3u);
    }
}

// What the flight controller and the status summary report follows the goals the vehicle
// took: on the ground disarmed, landed, POSCTL and off; after a take-off armed, airborne,
// OFFBOARD and hovering; after a landing on the ground again.
TEST(SimVehicle, TheFlightControlStateAndStatusSummaryFollowTakeOffAndLanding) {
    namespace telemetry = org::tessnet::telemetry::v1;
    SimVehicleOptions options;
    options.entities = {SimVehicleOptions::complete_uav_entity()};
    options.streams = {{"uav-1.flight_control_state", SimStreamKind::flight_control, 50.0},
                       {"uav-1.status_summary", SimStreamKind::status_summary, 50.0}};
    // The summary stream needs this profile on the session, otherwise no summary is sent.
    options.profiles.push_back({"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0});
    options.confirm_terminal = true;
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    auto lease = acquire(station, "uav-1", "com.kestrane.vantor");
    ASSERT_TRUE(lease);
    ASSERT_EQ(lease->state, "controller") << lease->message;
    // Both subscriptions live in one session and their samples arrive mixed, which is why the
    // helper below filters by stream uid.
    for (const char* uid : {"uav-1.flight_control_state", "uav-1.status_summary"}) {
        ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(
            4, 3, "stream.subscription", protocol::encode_stream_subscription(uid, 0, 0).value(), "VSIM000000000001")));
    }
    // The next sample of `uid` that matches.
    const auto sample_of = [&](const std::string& uid, const std::function<bool(const protocol::Bytes&)>& match) {
        // Samples of the other stream, and those that do not match, are passed over while waiting.
        // The raw event is returned, so a caller that needs the content has to decode it again.
        return station.wait_for<v2::event::Stream>([&](const v2::event::Stream& s) {
            if (s.message.operation != 4) return false;
            auto sample = protocol::decode_stream_sample(s.message.payload);
            return sample && sample->stream_uid == uid && match(sample->data);
        });
    };
    // True once a single sample shows the whole expected state together. In both states tested
    // here the vehicle is either armed and airborne or disarmed and landed, so one flag covers
    // both fields. Samples still showing the earlier state simply do not match, and the wait goes
    // on.
    const auto flight_is = [&](bool airborne, std::uint32_t mode, std::uint32_t control_state) {
        return sample_of("uav-1.flight_control_state", [&](const protocol::Bytes& data) {
                   vantor_v2::FlightControlState state;
                   if (tessnet::profiles::decode(data, &state)) return false;
                   return state.armed() == airborne && state.landed() == !airborne && state.control_mode() == mode &&
                          state.control_state() == control_state && !state.manual_override() &&
                          !tessnet::profiles::validate_flight_control_state(state);
               }).has_value();
    };
    EXPECT_TRUE(flight_is(false, 1, 0)) << "on the ground: POSCTL, off";
    const auto summary = sample_of("uav-1.status_summary", [](const protocol::Bytes&) { return true; });
    ASSERT_TRUE(summary);
    telemetry::SummarySnapshot snapshot;
    // The sample can be dereferenced without a check, because sample_of has already decoded the
    // same payload to match its uid.
    ASSERT_FALSE(tessnet::profiles::decode(protocol::decode_stream_sample(summary->message.payload)->data, &snapshot));
    // The metrics are read by position, so the count is asserted first and the order of the two is
    // part of what is checked.
    ASSERT_EQ(snapshot.metrics_size(), 2);
    EXPECT_EQ(snapshot.metrics(0).key(), "com.kestrane.vantor.flight_controller.connected");
    EXPECT_TRUE(snapshot.metrics(0).value().boolvalue());
    EXPECT_EQ(snapshot.metrics(1).key(), "com.kestrane.vantor.odom.source");
    EXPECT_EQ(snapshot.metrics(1).value().enumtoken(), "mocap");
    EXPECT_EQ(snapshot.metrics(1).quality(), telemetry::METRIC_VALID);

    // Publishes a goal without reading its updates; the effect is awaited in the flight control
    // stream instead. The lambda returns nothing, which is what lets it use ASSERT, but such a
    // failure leaves only the lambda and not the test.
    const auto goal = [&](const char* name) {
        const auto id = station.publish(5, 1, v2::Target::entity({"uav-1"}), {"com.kestrane.vantor", name, 2, 0}, {});
        ASSERT_NE(id, 0u);
    };
    goal("TakeoffGoal");
    EXPECT_TRUE(flight_is(true, 2, 3)) << "flying: OFFBOARD, hover";
    goal("LandGoal");
    EXPECT_TRUE(flight_is(false, 1, 0)) << "landed again";
}

// After an accepted kill the vehicle stays stopped as a real one does: control state 6 in every
// flight-control sample, every goal but another kill refused, a new station told the same;
// only a restart of its system ends the stop, closing the connections.
TEST(SimVehicle, AnEmergencyKillHoldsControlState6AndRefusesGoalsUntilTheSystemRestarts) {
    constexpr std::uint8_t kAccepted = 2, kFailed = 5;
    SimVehicleOptions options;
    options.entities = {SimVehicleOptions::complete_uav_entity()};
    options.streams = {{"uav-1.flight_control_state", SimStreamKind::flight_control, 50.0}};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    // Waits for a sample with the wanted control state that is also disarmed and landed. Samples
    // from before a kill, taken while flying, fail this and are passed over.
    const auto control_state_is = [&](TestStation& station, std::uint32_t wanted) {
        return station
            .wait_for<v2::event::Stream>([&](const v2::event::Stream& s) {
                if (s.message.operation != 4) return false;
                auto sample = protocol::decode_stream_sample(s.message.payload);
                vantor_v2::FlightControlState state;
                if (!sample || tessnet::profiles::decode(sample->data, &state)) return false;
                return state.control_state() == wanted && !state.armed() && state.landed();
            })
            .has_value();
    };
    // Sends a goal and returns the state and detail of its first update. State 0 with an empty
    // detail stands for a goal that was not sent, not answered or not readable; it equals neither
    // kAccepted nor kFailed, so each comparison below then fails.
    const auto goal = [&](TestStation& station, const char* name) {
        const auto id = station.publish(5, 1, v2::Target::entity({"uav-1"}), {"com.kestrane.vantor", name, 2, 0}, {});
        auto reply = id != 0 ? station.reply_to(id) : std::nullopt;
        auto update = reply ? protocol::decode_action_update(reply->payload) : std::nullopt;
        return update ? std::pair{update->state, update->detail} : std::pair{std::uint8_t{0}, std::string()};
    };
    // Brings up a station that is ready to command: connected, holding the lease and subscribed to
    // the flight control state. A failure in any of these steps gives a null pointer. The station
    // is held by pointer so that the test can drop the first one midway.
    const auto open_station = [&](const char* uid) {
        auto station = std::make_unique<TestStation>(uid);
        if (!station->connect(vehicle->port())) return std::unique_ptr<TestStation>{};
        auto lease = acquire(*station, "uav-1", "com.kestrane.vantor");
        if (!lease || lease->state != "controller") return std::unique_ptr<TestStation>{};
        if (!station->reply_to(station->publish_to_endpoint(
                4, 3, "stream.subscription",
                protocol::encode_stream_subscription("uav-1.flight_control_state", 0, 0).value(), "VSIM000000000001"))) {
            return std::unique_ptr<TestStation>{};
        }
        return station;
    };
    auto first = open_station("gcs:1");
    ASSERT_TRUE(first);
    // The vehicle takes off first, so the kill has something to change: the samples after it have
    // to be disarmed and landed again.
    EXPECT_EQ(goal(*first, "TakeoffGoal").first, kAccepted);
    EXPECT_EQ(goal(*first, "EmergencyKillGoal").first, kAccepted);
    EXPECT_TRUE(vehicle->emergency_stopped());
    EXPECT_TRUE(control_state_is(*first, sim_control_state_emergency_stop));
    // Landing is refused like the others: an active stop leaves no goal but another kill open.
    for (const char* name : {"TakeoffGoal", "HoverGoal", "UavDirectControlGoal", "LandGoal"}) {
        SCOPED_TRACE(name);
        const auto [state, detail] = goal(*first, name);
        EXPECT_EQ(state, kFailed);
        EXPECT_NE(detail.find("emergency stop active"), std::string::npos) << detail;
    }
    // A repeated kill is accepted and leaves the stop as it was.
    EXPECT_EQ(goal(*first, "EmergencyKillGoal").first, kAccepted);
    EXPECT_TRUE(control_state_is(*first, sim_control_state_emergency_stop));

    // The stop belongs to the vehicle, not to the station that sent it.
    first.reset();
    // The first station has to be gone by now, because open_station also takes the lease, and a
    // lease still held by gcs:1 would be refused to gcs:2.
    auto second = open_station("gcs:2");
    ASSERT_TRUE(second);
    EXPECT_TRUE(control_state_is(*second, sim_control_state_emergency_stop));
    EXPECT_EQ(goal(*second, "TakeoffGoal").first, kFailed);

    // Ends the stop and closes the connections, so the second station's session cannot be used any
    // more and a third one is opened below.
    vehicle->restart_system();
    EXPECT_FALSE(vehicle->emergency_stopped());
    // Waiting for the link to go down shows that the vehicle closed it, and it keeps the new
    // connection from overlapping the old session.
    EXPECT_TRUE(second->wait_for<v2::event::PeerLink>([](const v2::event::PeerLink& l) { return !l.connected; }))
        << "a restart ends the session";
    auto third = open_station("gcs:3");
    ASSERT_TRUE(third);
    EXPECT_TRUE(control_state_is(*third, sim_control_state_ground));
    EXPECT_EQ(goal(*third, "TakeoffGoal").first, kAccepted);
}

// The battery drains 1 % a minute from 87 %, its voltage on the pack's line, and stops at empty.
TEST(SimVehicle, TheBatteryDrainsSlowlyWhileTheVehicleRuns) {
    // Ten minutes take the charge from 0.87 to 0.77. The voltage runs from 21.0 V when empty with
    // 4.2 V for the full charge: 21.0 + 4.2 * 0.87 = 24.654 and 21.0 + 4.2 * 0.77 = 24.234. A
    // negative time counts as 0, and 1e6 s, far beyond the 5220 s the charge lasts, stays at empty
    // instead of going below it.
    const struct {
        double running_s;
        double fraction;
        float voltage_v;
    } cases[] = {{0, 0.87, 24.654F}, {600, 0.77, 24.234F}, {-5, 0.87, 24.654F}, {1e6, 0.0, 21.0F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running_s);
        EXPECT_NEAR(sim_battery_fraction(c.running_s), c.fraction, 1e-9);
        EXPECT_NEAR(sim_battery_voltage_v(c.running_s), c.voltage_v, 1e-4);
    }
    vantor_v2::FlightControlState state;
    // Builds the message directly, without a vehicle or a wait, for a vehicle that has run 600 s.
    // It has to show the same values as the second row above.
    ASSERT_FALSE(tessnet::profiles::decode(sim_flight_control_data(1, false, 600), &state));
    EXPECT_EQ(state.battery_percent(), 77u);
    EXPECT_NEAR(state.battery_voltage_v(), 24.234F, 1e-4);
}

TEST(SimVehicle, UgvControlStateReportsItsDriveTypeOdometryAndBattery) {
    SimVehicleOptions options;
    options.entities = {SimVehicleOptions::ugv_entity("ugv-7")};
    // The helper names the stream after the entity, giving "ugv-7.ugv_control_state", which the
    // subscription below asks for.
    options.streams = {SimVehicleOptions::ugv_control_stream("ugv-7", 50.0)};
    options.ugv_drive_type = 2;
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    auto reply = station.reply_to(station.publish_to_endpoint(
        4, 3, "stream.subscription", protocol::encode_stream_subscription("ugv-7.ugv_control_state", 0, 0).value(),
        "VSIM000000000001"));
    ASSERT_TRUE(reply);
    auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message.type_ref.name, "UgvControlState");
    auto sample = protocol::decode_stream_sample(event->message.payload);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->metadata.at("owner.entity_uid"), "ugv-7");
    vantor_v2::UgvControlState state;
    ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
    EXPECT_EQ(state.drive_type(), 2u);
    EXPECT_TRUE(state.odom_ready());
    EXPECT_EQ(state.battery_percent(), 76u);
    EXPECT_GT(state.battery_voltage_v(), 0.0F);
    // Its status summary names its control state, "velocity" while a velocity lease drives it.
    for (const bool driving : {false, true}) {
        // The summary is built directly by the sample function. Only the last argument changes
        // between the passes, so the token's change from "standby" to "velocity" comes from it
        // alone.
        org::tessnet::telemetry::v1::SummarySnapshot summary;
        ASSERT_FALSE(tessnet::profiles::decode(sim_status_summary_data(1, true, driving), &summary));
        EXPECT_EQ(tessnet::profiles::validate_summary_snapshot(summary), std::nullopt);
        ASSERT_EQ(summary.metrics_size(), 2);
        EXPECT_EQ(summary.metrics(0).key(), "com.kestrane.vantor.ugv.control.state");
        EXPECT_EQ(summary.metrics(0).value().enumtoken(), driving ? "velocity" : "standby");
    }
}

// Held poses: the local pose alone first (transform unavailable), then on `next_pose()`
// the next pose with its scene transform; the last pose stays. Every sample validates.
TEST(SimVehicle, HeldPosesGiveTheLocalPoseAloneThenTheNextPoseWithItsSceneTransform) {
    SimVehicleOptions options;
    options.streams = {SimVehicleOptions::localization_stream("uav-1", 100.0)};
    // Each pose is x, y and z in the local frame, then whether it has a scene transform. The two
    // differ in x, 1 against 11, so one coordinate tells which of them a sample carries.
    options.poses = {{1.0, 2.0, 3.0, false}, {11.0, 2.0, 3.0, true}};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(
        4, 3, "stream.subscription", protocol::encode_stream_subscription("uav-1.localization", 0, 0).value(),
        "VSIM000000000001")));
    // The next sample decoded as a localization state, or nothing when none came or it could not
    // be read.
    const auto next_state = [&]() -> std::optional<vantor_v2::LocalizationState> {
        auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
        if (!event) return std::nullopt;
        auto sample = protocol::decode_stream_sample(event->message.payload);
        vantor_v2::LocalizationState state;
        if (!sample || tessnet::profiles::decode(sample->data, &state)) return std::nullopt;
        return state;
    };
    auto first = next_state();
    ASSERT_TRUE(first);
    EXPECT_EQ(tessnet::profiles::validate_localization_state(*first), std::nullopt);
    EXPECT_EQ(first->status(), vantor_v2::LOCALIZATION_TRANSFORM_UNAVAILABLE);
    // Without a transform the message says so twice: the flag is false and the scene_from_local
    // field is absent, not filled with an identity.
    EXPECT_FALSE(first->scene_transform_valid());
    EXPECT_FALSE(first->has_scene_from_local());
    EXPECT_EQ(first->local_odometry().pose().position().x(), 1.0);
    // A held pose stands still, so its velocity is zero.
    EXPECT_EQ(first->local_odometry().twist().linear().x(), 0.0);

    // Returns the index of the pose now held. With two poses the last index is 1, so the second
    // call has nowhere to go and returns 1 again.
    EXPECT_EQ(vehicle->next_pose(), 1u);
    EXPECT_EQ(vehicle->next_pose(), 1u);  // the last pose stays
    // Samples already on their way may still carry the first pose.
    std::optional<vantor_v2::LocalizationState> moved;
    // The bound keeps the test from reading forever if the pose never changes: 50 samples at 100
    // Hz cover half a second. Each sample passed over is validated too.
    for (int i = 0; i < 50 && !moved; ++i) {
        auto state = next_state();
        ASSERT_TRUE(state);
        EXPECT_EQ(tessnet::profiles::validate_localization_state(*state), std::nullopt);
        if (state->local_odometry().pose().position().x() == 11.0) moved = state;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status(), vantor_v2::LOCALIZATION_VALID);
    EXPECT_TRUE(moved->scene_transform_valid());
    EXPECT_EQ(moved->scene_frame_id(), "map");
    EXPECT_EQ(moved->local_odometry().pose().position().y(), 2.0);
    EXPECT_EQ(moved->local_odometry().pose().position().z(), 3.0);
}

// A station that subscribes again, at a new rate or after ending the subscription, sees the
// stream's sequence go on growing, its stamps from then on a new period apart.
TEST(SimVehicle, ASubscriptionRenewedInTheSameSessionGoesOnWithTheSequence) {
    SimVehicleOptions options;
    options.streams = {{"uav-1.odometry", SimStreamKind::odometry, 50.0}};
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    std::vector<protocol::StreamSample> samples;
    // Appends the next n samples to the shared list and reports failure to the caller, whose
    // ASSERT ends the test.
    const auto read = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) { return s.message.operation == 4; });
            if (!event) return false;
            auto sample = protocol::decode_stream_sample(event->message.payload);
            if (!sample) return false;
            samples.push_back(*sample);
        }
        return true;
    };
    // Sends a subscription message with the given operation, 3 to subscribe and 5 to end, and
    // tells whether the vehicle accepted it. A rate of 0 leaves the stream at its configured 50
    // Hz. Ending a subscription is answered with an accepted status as well.
    const auto ask = [&](std::uint8_t operation, float rate_hz) {
        auto reply = station.reply_to(station.publish_to_endpoint(
            4, operation, "stream.subscription", protocol::encode_stream_subscription("uav-1.odometry", rate_hz, 0).value(),
            "VSIM000000000001"));
        auto status = reply ? protocol::decode_stream_subscription_status(reply->payload) : std::nullopt;
        return status && status->accepted;
    };
    ASSERT_TRUE(ask(3, 0));
    ASSERT_TRUE(read(5));
    ASSERT_TRUE(ask(3, 25));  // the same subscription at a lower rate
    ASSERT_TRUE(read(5));
    ASSERT_TRUE(ask(5, 0));   // ended ...
    ASSERT_TRUE(ask(3, 25));  // ... and asked for again
    ASSERT_TRUE(read(5));
    // The list spans all three subscriptions. Across the changes the sequence only has to grow, so
    // numbers may be skipped there, but none may repeat or start again at a lower value.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GT(samples[i].sequence, samples[i - 1].sequence) << "sample " << i;
        EXPECT_GE(samples[i].timestamp_ns, samples[i - 1].timestamp_ns) << "sample " << i;
    }
    // The last two of the fifteen samples both come from the final subscription, so no change of
    // rate lies between them. At 25 Hz their stamps are 1,000,000,000 / 25 = 40,000,000 ns apart.
    const auto& last = samples.back();
    const auto& before = samples[samples.size() - 2];
    EXPECT_EQ(last.sequence, before.sequence + 1);
    EXPECT_EQ(last.timestamp_ns - before.timestamp_ns, 40'000'000u);
}

// A held pose's scene placement (`--scene-from-local`): the localization's scene_from_local
// carries its translation and its turn about z; unplaced, the local frame is where the scene is.
TEST(SimVehicle, TheLocalizationPlacesTheHeldPosesLocalFrameInTheScene) {
    struct Case {
        const char* name;
        SimPose held;
        double qz;
        double qw;
    };
    // A turn about z by an angle a is the quaternion z = sin(a/2), w = cos(a/2). For 90 degrees
    // the half angle is 45 degrees, so both are the square root of 0.5, about 0.7071. The unplaced
    // case leaves the scene fields at their defaults and expects the identity, z = 0 and w = 1.
    for (const Case& c : {Case{"placed and turned 90 degrees", SimPose{2.0, 3.0, 0.0, true, 10.0, -4.0, 0.5, M_PI / 2},
                               std::sqrt(0.5), std::sqrt(0.5)},
                          Case{"unplaced", SimPose{2.0, 3.0, 0.0, true}, 0.0, 1.0}}) {
        SCOPED_TRACE(c.name);
        vantor_v2::LocalizationState state;
        ASSERT_FALSE(tessnet::profiles::decode(sim_sample_data(SimStreamKind::localization, 0, 12'000'000'000ULL, &c.held), &state));
        EXPECT_EQ(tessnet::profiles::validate_localization_state(state), std::nullopt);
        EXPECT_TRUE(state.scene_transform_valid());
        const auto& placement = state.scene_from_local();
        EXPECT_EQ(placement.position().x(), c.held.scene_x);
        EXPECT_EQ(placement.position().y(), c.held.scene_y);
        EXPECT_EQ(placement.position().z(), c.held.scene_z);
        EXPECT_EQ(placement.orientation().x(), 0.0);
        EXPECT_EQ(placement.orientation().y(), 0.0);
        EXPECT_NEAR(placement.orientation().z(), c.qz, 1e-12);
        EXPECT_NEAR(placement.orientation().w(), c.qw, 1e-12);
        // The placement must not leak into the local odometry, which still reports the held 2 and
        // 3.
        EXPECT_EQ(state.local_odometry().pose().position().x(), 2.0);
        EXPECT_EQ(state.local_odometry().pose().position().y(), 3.0);
    }
}

// The lidar's "TNPC" frame: a ring of 2 m around a held pose, level with it, so a scene test
// knows where its points lie; without a pose the ring follows the circle on the ground.
TEST(SimVehicle, TheLidarRingSurroundsTheHeldPose) {
    // Reads a little-endian 32-bit float at a byte offset. The loop starts at the highest byte and
    // shifts it upwards, so the result does not depend on the byte order of the machine, and
    // memcpy turns the bits into a float without an aliasing cast. It does not check the offset:
    // the frame's size has to be asserted first.
    const auto f32_at = [](const protocol::Bytes& b, std::size_t at) {
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | b[at + static_cast<std::size_t>(i)];
        float v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return static_cast<double>(v);
    };
    struct Case {
        const char* name;
        std::optional<SimPose> held;
    };
    for (const Case& c : {Case{"held at (7, -1, 3)", SimPose{7.0, -1.0, 3.0, true}},
                          Case{"held locally at (2, 1, 0.5)", SimPose{2.0, 1.0, 0.5, false}},
                          Case{"on the circle", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::uint64_t stamp_ns = 12'000'000'000ULL;
        // A null pose pointer selects the circle; otherwise the frame is built around the pose.
        const auto frame = sim_sample_data(SimStreamKind::point_cloud, 0, stamp_ns, c.held ? &*c.held : nullptr);
        // A 16-byte header, then 16 bytes for each point, of which x, y and z are the first three
        // floats. Point 2, for example, begins at 16 + 16 * 2 = 48, with y at 52 and z at 56.
        ASSERT_EQ(frame.size(), 16u + 16u * sim_point_cloud_points);
        EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), "TNPC");
        // The mean of the points is the centre of the ring, because points spread evenly around a
        // circle cancel out. So the centre is worked out from the frame itself and not taken from
        // the pose.
        double cx = 0, cy = 0, cz = 0;
        for (std::uint32_t i = 0; i < sim_point_cloud_points; ++i) {
            cx += f32_at(frame, 16 + 16 * i) / sim_point_cloud_points;
            cy += f32_at(frame, 20 + 16 * i) / sim_point_cloud_points;
            cz += f32_at(frame, 24 + 16 * i) / sim_point_cloud_points;
        }
        if (c.held) {
            EXPECT_NEAR(cx, c.held->x, 1e-4);
            EXPECT_NEAR(cy, c.held->y, 1e-4);
            EXPECT_NEAR(cz, c.held->z, 1e-6);
        } else {
            // Without a pose the centre lies on a circle of radius 5 about the origin, on the
            // ground.
            EXPECT_NEAR(std::hypot(cx, cy), 5.0, 1e-4);
            EXPECT_EQ(cz, 0.0);
        }
        // A second pass is needed because the distance of a point can only be measured once the
        // centre is complete.
        for (std::uint32_t i = 0; i < sim_point_cloud_points; ++i) {
            const double r = std::hypot(f32_at(frame, 16 + 16 * i) - cx, f32_at(frame, 20 + 16 * i) - cy);
            EXPECT_NEAR(r, sim_point_cloud_ring_m, 1e-4) << "point " << i;
        }
    }
}

// The program itself, its stdout read line by line.
class SimProgram {
public:
    // Starts the simulator as a child process with its standard output going into a pipe that this
    // object reads. A failure to start does not throw: line() then gives nothing, and
    // listening_port() turns that into port 0 for the test to assert on.
    explicit SimProgram(std::vector<std::string> args) {
        int fds[2];
        // Leaving here keeps both members at their initial values, which the other methods treat
        // as no process and no output.
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Runs in the child: the write end becomes its standard output, and the read end, which
        // only the parent uses, is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The program's own path goes in front as argv[0]. This has to happen before pointers are
        // taken below, because inserting moves the strings.
        args.insert(args.begin(), sim_vehicle_program());
        // Holds pointers into the strings of args, which stay alive until the constructor returns;
        // the list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the pid is set back to -1, so that stop() does not signal a process
        // that was never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's copy of the write end was closed just above. If it stayed open, a read
        // would never see the end of the output after the program exits, and the loops that read
        // until the last line would hang.
        out_ = ::fdopen(fds[0], "r");
    }
    ~SimProgram() {
        // The program is stopped before its output is closed, so it does not write into a pipe
        // that nobody reads.
        stop();
        if (out_ != nullptr) std::fclose(out_);
    }
    // The next line, without its end; nothing once the program closed its output.
    std::optional<std::string> line() {
        // Waits until a line or the end of the output arrives. A line longer than 511 characters
        // would come back in pieces, one for each call.
        char buffer[512];
        if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) return std::nullopt;
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Asks the program to end, then waits for it, so no zombie is left. Output already in the pipe
    // can still be read afterwards, and the tests use that to count the lines. It can be called
    // again without effect.
    void stop() {
        // Besides skipping a program that is not running, this guards the kill call, for which a
        // pid of -1 would mean every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Once the child has been waited for, its number may be given to another process, so it is
        // forgotten here, before the destructor calls stop() again.
        pid_ = -1;
    }

private:
    // Positive only while there is a child to stop and wait for.
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

// Reads up to the line that announces the port and returns its number. Lines before it are used up
// and cannot be read again. It returns 0 when the output ends first, which is how a program that
// refuses to start is recognised.
std::uint16_t listening_port(SimProgram& program) {
    while (auto text = program.line()) {
        constexpr std::string_view prefix = "listening on port ";
        if (text->starts_with(prefix)) return static_cast<std::uint16_t>(std::stoi(text->substr(prefix.size())));
    }
    return 0;
}

TEST(SimVehicleProgram, DeclaresTheChosenKindAndPrintsEachRequestItReceives) {
    struct Case {
        std::vector<std::string> args;
        std::string entity, agent_type, capability;
    };
    const Case cases[] = {
        {{"--kind", "ugv", "--drive-type", "3"}, "ugv-1", "ugv", "com.kestrane.vantor.ugv.move-point.v1"},
        {{"--uav-contract", "complete"}, "uav-1", "uav", "com.kestrane.vantor.action.confirmed-terminal.v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent_type);
        SimProgram program(c.args);
        const auto port = listening_port(program);
        ASSERT_NE(port, 0) << "the program did not start";
        {
            // The station lives in a block of its own, so it has disconnected before the program
            // is stopped.
            TestStation station("gcs:1");
            ASSERT_TRUE(station.connect(port));
            // The directory is asked twice, so that the count of printed lines below tells one
            // line per request from one line per kind of request.
            for (int i = 0; i < 2; ++i) {
                auto reply = station.reply_to(station.publish_to_endpoint(3, 1, "entity_directory", {}, "VSIM000000000001"));
                ASSERT_TRUE(reply);
                auto directory = protocol::decode_directory(reply->payload);
                ASSERT_TRUE(directory);
                ASSERT_EQ(directory->entities.size(), 1u);
                EXPECT_EQ(directory->entities[0].entity_uid, c.entity);
                EXPECT_EQ(directory->entities[0].agent_type, c.agent_type);
                const auto& ids = directory->entities[0].capabilities;
                EXPECT_NE(std::find(ids.begin(), ids.end(), c.capability), ids.end());
            }
        }
        // Stopping first gives the output an end. Reading all lines from a running program would
        // wait forever for the next one.
        program.stop();
        int received = 0;
        while (auto text = program.line()) received += *text == "received entity_directory" ? 1 : 0;
        EXPECT_EQ(received, 2);
    }
}

// The program's lidar is listed as the bridged topic "/lidar/points" of the vehicle's entity,
// by default a live scan the scene draws, or of the role asked for.
TEST(SimVehicleProgram, TheLidarCarriesTheVisualRoleTheSceneDrawsUnlessAnotherIsAsked) {
    struct Case {
        std::vector<std::string> args;
        std::string role;
    };
    const Case cases[] = {
        {{"--point-cloud"}, "scene.point_cloud.live"},
        {{"--point-cloud", "--point-cloud-role", "lidar"}, "lidar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        SimProgram program(c.args);
        const auto port = listening_port(program);
        ASSERT_NE(port, 0) << "the program did not start";
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(port));
        auto reply = station.reply_to(station.publish_to_endpoint(4, 1, "stream_catalog.request", {}, "VSIM000000000001"));
        ASSERT_TRUE(reply);
        auto catalog = protocol::decode_stream_catalog(reply->payload);
        ASSERT_TRUE(catalog);
        // The lidar is looked up by its uid, since its place among the catalog's streams is not
        // fixed here. The iterator has to be asserted against the end before it is dereferenced.
        const auto lidar = std::find_if(catalog->streams.begin(), catalog->streams.end(),
                                        [](const auto& d) { return d.stream_uid == "uav-1.lidar"; });
        ASSERT_NE(lidar, catalog->streams.end());
        EXPECT_EQ(lidar->metadata.at("visual.role"), c.role);
        EXPECT_EQ(lidar->metadata.at("visual.kind"), "point_cloud");
        EXPECT_EQ(lidar->metadata.at("owner.entity_uid"), "uav-1");
        EXPECT_EQ(lidar->metadata.at("source.name"), "/lidar/points");
    }
}

TEST(SimVehicleProgram, SwarmMembersCarryTheirAgentIdsAndFormationCapabilities) {
    // The option is given twice and adds one member each time. The id 300 does not fit into one
    // byte, so it also shows that larger ids come through whole.
    SimProgram program({"--swarm-agent", "1", "--swarm-agent", "300", "--mapping-status", "IDLE"});
    const auto port = listening_port(program);
    ASSERT_NE(port, 0) << "the program did not start";
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(port));
    auto reply = station.reply_to(station.publish_to_endpoint(3, 1, "entity_directory", {}, "VSIM000000000001"));
    ASSERT_TRUE(reply);
    auto directory = protocol::decode_directory(reply->payload);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entities.size(), 2u);
    // The members keep the order of the options, and each uid is made of "uav-" and the agent id.
    const std::pair<const char*, const char*> members[] = {{"uav-1", "1"}, {"uav-300", "300"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = directory->entities[i];
        EXPECT_EQ(e.entity_uid, members[i].first);
        EXPECT_EQ(e.attributes.at("vantor.swarm_mode"), "true");
        EXPECT_EQ(e.attributes.at("vantor.agent_id"), members[i].second);
        for (const char* c : {"com.kestrane.vantor.formation.set.v1", "com.kestrane.vantor.formation.leader-target.v1",
                              "com.kestrane.vantor.formation.stop-dynamic.v1"}) {
            EXPECT_NE(std::find(e.capabilities.begin(), e.capabilities.end(), c), e.capabilities.end()) << c;
        }
        const bool maps = std::find(e.capabilities.begin(), e.capabilities.end(), "com.kestrane.vantor.mapping.v1") != e.capabilities.end();
        // Only the first member offers mapping; the formation capabilities checked above belong to
        // both.
        EXPECT_EQ(maps, i == 0);
    }
}

TEST(SimVehicleProgram, OccupiedHasAnotherStationHoldTheFirstEntitysPrimaryLease) {
    struct Case {
        std::vector<std::string> args;
        std::string entity, scope;
    };
    // The lease that is taken depends on the kind: the vendor scope for a UAV, the mobility scope
    // for a UGV.
    const Case cases[] = {
        {{"--occupied"}, "uav-1", "com.kestrane.vantor"},
        {{"--occupied", "--kind", "ugv"}, "ugv-1", "org.tessnet.mobility"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entity);
        SimProgram program(c.args);
        const auto port = listening_port(program);
        ASSERT_NE(port, 0) << "the program did not start";
        // The lease is taken before the program says it is occupied.
        std::optional<std::string> said;
        // Skips lines until the announcement. The loop also leaves when the output ends, and then
        // there is no value, which the assertion below reports.
        while ((said = program.line()) && !said->starts_with("occupied: ")) {
        }
        ASSERT_TRUE(said) << "the program never said it is occupied";
        EXPECT_EQ(*said, "occupied: " + c.entity + " held by sim-occupant");
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(port));
        auto refused = acquire(station, c.entity, c.scope);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->state, "rejected");
        EXPECT_EQ(refused->code, 11);
        EXPECT_EQ(refused->message, "authority is held by another session");
    }
}

// As a real UGV: its own vendor goal types run under the mobility lease it grants, and no
// longer under their namespace's lease.
TEST(SimVehicleProgram, AUgvTakesItsGoalsUnderTheMobilityLease) {
    constexpr std::uint8_t kAccepted = 2, kRunning = 3, kSucceeded = 4;
    // The states default to a complete run, so a row spells them out only where it expects
    // something else.
    struct Case {
        const char* goal;
        const char* scope;  // the one lease the station holds
        bool delivered;
        std::vector<std::uint8_t> states = {kAccepted, kRunning, kSucceeded};
    };
    // The same move goal appears under both scopes: delivered under the mobility lease, and not
    // under the vendor lease, although its type belongs to the vendor namespace.
    const Case cases[] = {
        {"UgvMovePointGoal", "org.tessnet.mobility", true},
        // A velocity goal runs while renewed, until a cancel or a hold.
        {"UgvVelocityGoal", "org.tessnet.mobility", true, {kAccepted, kRunning}},
        {"UgvReturnHomeGoal", "org.tessnet.mobility", true},
        {"UgvMovePointGoal", "com.kestrane.vantor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.goal) + " under " + c.scope);
        SimProgram program({"--kind", "ugv"});
        const auto port = listening_port(program);
        ASSERT_NE(port, 0) << "the program did not start";
        {
            TestStation station("gcs:1");
            ASSERT_TRUE(station.connect(port));
            auto lease = acquire(station, "ugv-1", c.scope);
            ASSERT_TRUE(lease);
            ASSERT_EQ(lease->state, "controller") << lease->message;
            const auto id = station.publish(5, 1, v2::Target::entity({"ugv-1"}),
                                            v2::TypeRef{"com.kestrane.vantor", c.goal, 2, 5}, {});
            // The station sends the goal in each case, including the one that is not delivered;
            // whether it got through is decided at the other end.
            ASSERT_NE(id, 0u);
            // No update is awaited for a goal that does not get through. The program's output
            // shows that case instead.
            if (c.delivered) {
                EXPECT_EQ(action_states(station, id, c.states.size()), c.states);
            }
            // The directory asked last: its line comes after the goal's, when the goal got through.
            ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(3, 1, "entity_directory", {}, "VSIM000000000001")));
        }
        program.stop();
        // The program prints "received" and the type name for each request it gets, so a missing
        // line shows that the goal never reached it.
        bool received = false;
        while (auto text = program.line()) received = received || *text == std::string("received ") + c.goal;
        EXPECT_EQ(received, c.delivered);
    }
}

// The mapping state carries only a status the station admits: "running" is sent as a map
// being built, and a text no vehicle sends stops the program before it listens.
TEST(SimVehicleProgram, TheMappingStatusIsOneTheStationAdmits) {
    struct Case {
        const char* asked;
        const char* sent;  // nullptr: the program refuses to start
    };
    // "running" is translated to the status that is sent, "IDLE" passes as it is, and "mapping"
    // stops the program.
    const Case cases[] = {{"running", "ACCUMULATING"}, {"IDLE", "IDLE"}, {"mapping", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        SimProgram program({"--mapping-status", c.asked});
        const auto port = listening_port(program);
        // A program that refuses to start closes its output without naming a port, so the port
        // reads 0. There is nothing to connect to, and the case ends here.
        if (c.sent == nullptr) {
            EXPECT_EQ(port, 0);
            continue;
        }
        ASSERT_NE(port, 0) << "the program did not start";
        TestStation station("gcs:1");
        ASSERT_TRUE(station.connect(port));
        ASSERT_TRUE(station.reply_to(station.publish_to_endpoint(
            4, 3, "stream.subscription", protocol::encode_stream_subscription("uav-1.mapping_state", 0, 0).value(),
            "VSIM000000000001")));
        auto event = station.wait_for<v2::event::Stream>([](const v2::event::Stream& s) {
            return s.message.operation == 4 && s.message.type_ref.name == "MappingState";
        });
        ASSERT_TRUE(event);
        auto sample = protocol::decode_stream_sample(event->message.payload);
        ASSERT_TRUE(sample);
        vantor_v2::MappingState state;
        ASSERT_FALSE(tessnet::profiles::decode(sample->data, &state));
        EXPECT_EQ(tessnet::profiles::validate_mapping_state(state), std::nullopt);
        EXPECT_EQ(state.status(), c.sent);
    }
}

// A frame as the wire carries it, with the fields the recorder reads (the trailer is not
// checked by it and stays zero).
std::vector<std::uint8_t> wire_frame(std::uint8_t family, std::uint8_t operation, const std::string& type_name,
                                     const std::vector<std::string>& targets, const std::vector<std::uint8_t>& payload) {
    // Builds the frame as an 80-byte fixed header, the variable part with source, targets,
    // namespace and type name, then the payload and four trailer bytes. For the frame `a` used
    // below the variable part is 5 + 7 + 12 + 17 = 41 bytes, the header 121, and with 3 payload
    // bytes and the trailer the frame has 128.
    std::vector<std::uint8_t> f;
    // Byte by byte: gcc 12 takes a range insert into a vector for an overflow it is not.
    auto put = [&f](auto first, auto last) {
        for (; first != last; ++first) f.push_back(static_cast<std::uint8_t>(*first));
    };
    // Writes the low byte first, as the header's own length is written below.
    auto put16 = [&f](std::size_t v) {
        f.push_back(static_cast<std::uint8_t>(v));
        f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const std::string source = "gcs:1", ns = "tessnet.core";
    std::size_t variable = source.size() + ns.size() + type_name.size();
    // Each target carries a 2-byte length in front of its text. The other parts have theirs in the
    // fixed header.
    for (const auto& t : targets) variable += 2 + t.size();
    const std::size_t header = 80 + variable;
    // The fixed part is zeroed in one go, so the fields can be set by index and those not set stay
    // zero.
    f.assign(80, 0);
    f[0] = 'T', f[1] = 'N', f[2] = 'E', f[3] = 'T';
    // The header length counts the variable part too, so it is where the payload begins. It is
    // split over two bytes, low byte first.
    f[8] = static_cast<std::uint8_t>(header), f[9] = static_cast<std::uint8_t>(header >> 8);
    // Only the lowest byte of the payload length is written, so payloads have to be shorter than
    // 256 bytes.
    f[10] = static_cast<std::uint8_t>(payload.size());
    // Byte 20 is the low byte of the session id, which the test reads back as 7.
    f[15] = family, f[16] = operation, f[20] = 7;
    f[60] = static_cast<std::uint8_t>(source.size());
    f[64] = static_cast<std::uint8_t>(targets.size());
    f[68] = static_cast<std::uint8_t>(ns.size());
    f[70] = static_cast<std::uint8_t>(type_name.size());
    // The parts have to follow in this order, because the header gives only their lengths and the
    // reader finds each one by adding up those before it.
    put(source.begin(), source.end());
    for (const auto& t : targets) {
        put16(t.size());
        put(t.begin(), t.end());
    }
    put(ns.begin(), ns.end());
    put(type_name.begin(), type_name.end());
    put(payload.begin(), payload.end());
    for (int i = 0; i < 4; ++i) f.push_back(0);
    return f;
}

TEST(SimWireRecorder, CutsWholeFramesAndStopsAtBytesThatAreNotOne) {
    const auto a = wire_frame(2, 3, "authority.request", {"uav-1"}, {1, 2, 3});
    const auto b = wire_frame(3, 1, "entity_directory", {}, {});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool framed;
        std::size_t frames;
        std::size_t left;
    };
    auto join = [](std::vector<std::uint8_t> x, const std::vector<std::uint8_t>& y) {
        for (std::uint8_t byte : y) x.push_back(byte);
        return x;
    };
    std::vector<std::uint8_t> torn = join(a, b);
    // Cuts the second frame after 81 of its bytes: its fixed header is there, but not the whole of
    // its 113-byte header, so it has to wait for more.
    torn.resize(a.size() + 81);
    // More bytes than a fixed header, so they can be judged at once and are not taken for a frame
    // still arriving.
    std::vector<std::uint8_t> garbage = join(a, std::vector<std::uint8_t>(90, 'x'));
    std::vector<std::uint8_t> overrun = b;
    overrun[70] = 200;  // a type name longer than the header
    // An unfinished frame stays in the buffer and the stream still counts as framed. Bytes that
    // cannot be a frame give false and an empty buffer, while frames cut before them are kept.
    const Case cases[] = {
        {"two frames", join(a, b), true, 2, 0},
        {"a frame and the start of the next", torn, true, 1, 81},
        {"less than a header", std::vector<std::uint8_t>(a.begin(), a.begin() + 79), true, 0, 79},
        {"bytes that are no frame", garbage, false, 1, 0},
        {"a header whose parts overrun it", overrun, false, 0, 0},
    };
    for (const Case& c : cases) {
        // A copy, because cutting frames removes them from the buffer it is given.
        std::vector<std::uint8_t> buffer = c.bytes;
        std::vector<SimWireEntry> out;
        EXPECT_EQ(cut_frames(buffer, 4, out), c.framed) << c.name;
        EXPECT_EQ(out.size(), c.frames) << c.name;
        EXPECT_EQ(buffer.size(), c.left) << c.name;
    }
    std::vector<std::uint8_t> buffer = join(a, b);
    std::vector<SimWireEntry> out;
    ASSERT_TRUE(cut_frames(buffer, 4, out));
    ASSERT_EQ(out.size(), 2u);
    // The connection number is the one passed to cut_frames; the other fields are read from the
    // frame's bytes.
    EXPECT_EQ(out[0].connection, 4u);
    EXPECT_EQ(out[0].family, 2);
    EXPECT_EQ(out[0].operation, 3);
    EXPECT_EQ(out[0].session_id, 7u);
    EXPECT_EQ(out[0].type_name, "authority.request");
    EXPECT_EQ(out[0].target_uids, std::vector<std::string>{"uav-1"});
    EXPECT_EQ(out[0].payload, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(out[1].type_name, "entity_directory");
    EXPECT_TRUE(out[1].target_uids.empty());
}

// The authority frames the library answers itself show in the log, in order, and the
// station's hang-up after them; the bytes pass unchanged, so the lease is real.
TEST(SimWireRecorder, RecordsTheLeaseFramesTheLibraryConsumesAndTheHangUpAfterThem) {
    SimVehicleOptions options;
    // Makes the vehicle keep a log of the frames that pass on their way to its library.
    options.record_wire = true;
    auto vehicle = start_vehicle(options);
    ASSERT_TRUE(vehicle);
    TestStation station("gcs:1");
    ASSERT_TRUE(station.connect(vehicle->port()));
    auto granted = acquire(station, "uav-1", "com.kestrane.vantor");
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->state, "controller");
    const auto release = station.publish(2, 3, v2::Target::entity({"uav-1"}), protocol::core_type("authority.request"),
                                         protocol::encode_authority_request("com.kestrane.vantor", 1000, false).value());
    auto released = station.reply_to(release);
    ASSERT_TRUE(released);
    // Operation 3 gives the lease back, and the library answers with a status whose state is
    // "released".
    EXPECT_EQ(decode_status(released->payload)->state, "released");
    station.runtime().close_peer(station.peer());

    std::vector<SimWireEntry> log;
    // The hang-up is logged at a moment the test cannot know, so the log is fetched again every 5
    // ms, up to 1000 times or about 5 s, until its last entry is the closing one.
    for (int i = 0; i < 1000; ++i) {
        log = vehicle->wire_log();
        if (!log.empty() && log.back().kind == SimWireEntry::Kind::closed) break;
        std::this_thread::sleep_for(5ms);
    }
    // An empty log has to stop the test here, before its last and first entries are read.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, SimWireEntry::Kind::closed);
    std::vector<std::pair<int, int>> authority;
    for (const auto& e : log) {
        EXPECT_EQ(e.connection, 1u);
        if (e.kind == SimWireEntry::Kind::frame && e.family == 2) {
            // Keeps the operation and whether the frame carried this station's session id, so one
            // comparison covers the order and the session of the frames.
            authority.emplace_back(e.operation, static_cast<int>(e.session_id == station.session_id()));
            EXPECT_EQ(e.type_name, "authority.request");
            EXPECT_EQ(e.target_uids, std::vector<std::string>{"uav-1"});
        }
    }
    // Exactly the acquire and the release, in that order. The status replies are not among them,
    // so the log holds what the station sent and not what the vehicle answered.
    EXPECT_EQ(authority, (std::vector<std::pair<int, int>>{{1, 1}, {3, 1}}));
    EXPECT_EQ(log.front().family, 1);  // the hand-shake passed through it too
}

}  // namespace
}  // namespace tessnet_monitor::testing
