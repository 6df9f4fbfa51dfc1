// Localization and visual samples through the sample router into the state, from crafted
// messages on a manual clock: what is stored, logged and broadcast.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "com/kestrane/vantor/v2/localization.pb.h"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/projection_localization.hpp"
#include "tessnet_monitor/runtime/stream_sample.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace vantor_v2 = com::kestrane::vantor::v2;
using model::TessnetMonitorInner;
using model::TessnetTelemetrySnapshotEvent;
using model::TessnetVisualSampleEvent;
// The manual clock starts from this wall time before the state is created, so no test depends on
// the machine's clock.
constexpr std::int64_t kWallMs = 1'750'000'000'000;
const std::string kStream = "uav1.localization";

// Builds a state the router accepts as it is; tests change one part to get a bad one. The source
// stamp follows the sequence, so 7 gives 1'000'000'007 ns and a later sequence also carries a
// later stamp.
vantor_v2::LocalizationState valid_state(std::uint64_t source_sequence, std::string epoch = "e1") {
    vantor_v2::LocalizationState s;
    s.set_localization_epoch(std::move(epoch));
    s.set_source_sequence(source_sequence);
    s.set_source_stamp_ns(1'000'000'000 + source_sequence);
    s.set_source_id(1);
    s.set_status(vantor_v2::LOCALIZATION_VALID);
    s.set_reason("tracking");
    auto* odometry = s.mutable_local_odometry();
    // Copied from the outer message so that the two stamps agree.
    odometry->set_source_stamp_ns(s.source_stamp_ns());
    odometry->set_frame_id("odom");
    odometry->set_child_frame_id("base_link");
    odometry->mutable_pose()->mutable_position()->set_x(1.0);
    // With x, y and z left at zero, w = 1 is the identity rotation and has unit length. The
    // refusal test breaks exactly this by setting w to 2.
    odometry->mutable_pose()->mutable_orientation()->set_w(1.0);
    // Calling the mutable accessor is enough to make the submessage present, with zeros in it;
    // without the call the twist would have no linear part at all.
    odometry->mutable_twist()->mutable_linear();
    odometry->mutable_twist()->mutable_angular();
    s.set_velocity_frame_id("odom");
    s.set_scene_frame_id("map");
    s.mutable_scene_from_local()->mutable_position();
    s.mutable_scene_from_local()->mutable_orientation()->set_w(1.0);
    s.set_scene_transform_valid(true);
    return s;
}

// One active connection with one attached vehicle and two subscribed streams: localization is
// selected on the first, a visual binding sits on the lidar one. Each test sends through the real
// router and then reads the receivers or looks into the state.
struct Samples : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state;
    const std::string id = "e@h:1";
    // The connection id, two colons and the entity uid. The constructor uses the same text as the
    // map key and as the vehicle's own key.
    const std::string key = "e@h:1::uav1";
    // Only the sending half of each channel is kept. The receivers below are initialised from this
    // member, so it has to stay declared before them.
    OutwardSenders senders{vantor::async::broadcast<TessnetTelemetrySnapshotEvent>(16).first,
                           vantor::async::broadcast<TessnetVisualSampleEvent>(4).first,
                           vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    vantor::async::BroadcastReceiver<TessnetTelemetrySnapshotEvent> telemetry = senders.telemetry.subscribe();
    vantor::async::BroadcastReceiver<TessnetVisualSampleEvent> visual = senders.visual.subscribe();

    // Runs f on the inner state through with_monitor_state and hands back its result. Copy values
    // out rather than returning references, since the lock no longer covers them afterwards.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    Samples() {
        clock.set_wall_ms(kWallMs);
        // The state is given the manual clock, so ages and expiry move only when a test calls
        // advance.
        state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = id;
            c.peer.id = "tcp://h:1";
            c.session_id = 3;
            c.endpoint_uid = "e";
            c.state = model::ConnectionState::active;
            // The link is kept on both sides: the connection lists the vehicle key and the vehicle
            // below names the connection id. The visual look-up goes by the vehicle's side,
            // comparing connection id, entity uid and the attached flag.
            c.vehicle_keys = {key};
            c.catalog_stream_uids = {kStream, "uav1.lidar"};
            // A stream missing here counts as not confirmed, even if it is selected; tests erase
            // entries to get that case.
            c.subscribed_stream_uids = {kStream, "uav1.lidar"};
            // The 3 repeats the session id set above. A selection made for another session no
            // longer applies, which the last expiry step uses by raising only the connection's
            // number.
            c.localization_selections["uav1"] = {kStream, 3, true, shipment_compat::kLocalizationState};
            c.visual_stream_bindings["uav1.lidar"] = {"uav1", "lidar"};
            inner.connections.emplace(id, std::move(c));
            model::VehicleContext v;
            v.vehicle_key = key;
            v.connection_id = id;
            v.entity_uid = "uav1";
            v.attached = true;
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    // Wraps a sample in an envelope whose peer, session and source uid match the fixture's
    // connection, so the router can find it. The sample is taken by value because the caller still
    // needs its own for the router.
    tessnet::v2::Message message(tessnet::v2::TypeRef type, protocol::StreamSample sample) {
        tessnet::v2::Message m;
        m.peer_id = "tcp://h:1";
        m.session_id = 3;
        m.source_uid = "e";
        m.channel = "uav1";
        m.type_ref = std::move(type);
        m.operation = 4;
        m.payload = protocol::encode_stream_sample(sample).value();
        return m;
    }

    // Sends one localization input. The sequence is the stream's own counter and is separate from
    // the source sequence inside s, so tests can move one backwards without the other. Non-empty
    // data replaces the encoded s, which is how unreadable bytes get in.
    void localization(const vantor_v2::LocalizationState& s, std::uint64_t sequence, std::string stream = kStream,
                      protocol::Bytes data = {}) {
        protocol::StreamSample sample{std::move(stream), "protobuf", {}, sequence, 0,
                                      data.empty() ? tessnet::profiles::encode(s) : std::move(data)};
        // The envelope has to be built first, because the router call below moves the sample away.
        auto m = message({"com.kestrane.vantor", "LocalizationState", 2, 9}, sample);
        stream_handler::stream_sample::process_stream_sample(*state, m, std::move(sample), senders);
    }

    // Drains the telemetry receiver, so each call returns only what came since the previous one.
    // Tests also call it just to discard the events of their set-up.
    std::vector<TessnetTelemetrySnapshotEvent> events() {
        std::vector<TessnetTelemetrySnapshotEvent> out;
        for (;;) {
            auto r = telemetry.try_recv();
            if (!r.has_value()) return out;
            out.push_back(**r.value);
        }
    }

    // Returns the whole log for this source each time, not just the new lines, so the expected
    // counts in the tests add up over a test.
    std::vector<std::string> localization_logs() {
        return locked([](TessnetMonitorInner& inner) {
            std::vector<std::string> out;
            for (const auto& entry : inner.logs) {
                if (entry.source == "localization") out.push_back(entry.message);
            }
            return out;
        });
    }

    // Runs one expiry sweep by hand; nothing in the fixture runs it on a timer.
    void expire() { projection_localization::expire_localization(*state, senders.telemetry); }
};

TEST_F(Samples, ALocalizationStateGivesOneLocalizationOnlyEventAndALogLine) {
    localization(valid_state(7), 1);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the exact key list of the serialised event shows that the other parts of a
    // snapshot are left out, not sent as empty values.
    const auto json = vantor::record::to_value(sent[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "localization"}));
    EXPECT_EQ(sent[0].vehicle_key, key);
    EXPECT_EQ(sent[0].session_id, 3u);
    ASSERT_TRUE(sent[0].localization);
    EXPECT_EQ(sent[0].localization->status, "valid");
    EXPECT_TRUE(sent[0].localization->valid);
    EXPECT_EQ(sent[0].localization->source_table, "unknown") << "no runtime to ask for the profile";
    EXPECT_EQ(sent[0].localization->revision, 1u);
    // The stream sequence leaves as text, not as a JSON number. It is the 1 given to the router,
    // not the source sequence 7 that the log line shows.
    EXPECT_EQ(json["localization"]["streamSequence"], "1");
    EXPECT_EQ(localization_logs(), (std::vector<std::string>{"entity=uav1 session=3 stream=uav1.localization epoch=e1 "
                                                             "seq=7 age_ms=0 status=valid reason=tracking"}));

    // The same status and epoch again: stored and sent, not logged.
    localization(valid_state(8), 2);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(localization_logs().size(), 1u);
    locked([&](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at(key);
        // Both counters rise with each stored input, logged or not: two inputs give 2 here
        // although only one log line was written.
        EXPECT_EQ(v.localization_generation, 2u);
        EXPECT_EQ(v.local_odom_received_count, 2u);
        EXPECT_EQ(v.localization->source_sequence, 8u);
    });
}

TEST_F(Samples, SamplesOutsideTheSelectionOrOutOfOrderChangeNothing) {
    // The baseline for the cases below is stream sequence 5 with source sequence 7.
    localization(valid_state(7), 5);
    ASSERT_EQ(events().size(), 1u);
    struct Case {
        const char* label;
        vantor_v2::LocalizationState input;
        std::uint64_t sequence;
        std::string stream;
    };
    // Each row fails for one reason only. The first two carry the newer source sequence 8 but
    // stream sequences 5 and 4; the third advances the stream to 6 but falls from 7 to 6 at the
    // source; the last is newer in both and merely comes on a stream that is not selected.
    const Case cases[] = {
        {"same stream sequence", valid_state(8), 5, kStream},
        {"older stream sequence", valid_state(8), 4, kStream},
        {"source sequence backwards in the epoch", valid_state(6), 6, kStream},
        {"another stream", valid_state(9), 7, "uav1.lidar"},
    };
    for (const auto& c : cases) {
        localization(c.input, c.sequence, c.stream);
        EXPECT_TRUE(events().empty()) << c.label;
    }
    // The selection stays in place and only the confirmation goes, so the next sample, newer in
    // both counters, can be refused for nothing else.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).subscribed_stream_uids.erase(kStream); });
    localization(valid_state(9), 9);
    EXPECT_TRUE(events().empty()) << "subscription not confirmed";
    EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key).localization->source_sequence; }),
              7u);

    // An invalid input going backwards is still stored: the vehicle says it lost track.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).subscribed_stream_uids.insert(kStream); });
    auto lost = valid_state(3);
    lost.set_status(vantor_v2::LOCALIZATION_INVALID);
    // Without odometry and with the scene transform flag off, the content agrees with the invalid
    // status.
    lost.clear_local_odometry();
    lost.set_scene_transform_valid(false);
    // Stream sequence 10 is past the stored 5, so only the source sequence goes backwards, from 7
    // to 3.
    localization(lost, 10);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].localization->status, "invalid");
}

TEST_F(Samples, MalformedOrInvalidPayloadsAreStoredAsRefusedInputs) {
    localization(valid_state(7), 1);
    (void)events();
    // Every byte has its continuation bit set, so the first protobuf varint never ends and parsing
    // fails. The empty state passed first is ignored because data is given.
    localization({}, 2, kStream, protocol::Bytes{0xFF, 0xFF, 0xFF});
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].localization->status, "invalid");
    EXPECT_EQ(sent[0].localization->reason, "malformed localization payload");
    EXPECT_EQ(sent[0].localization->localization_epoch, "e1") << "the previous progress is kept";
    EXPECT_EQ(sent[0].localization->source_sequence, 7u);
    EXPECT_FALSE(sent[0].localization->local_valid);

    auto unit_less = valid_state(8);
    // The message parses and only the rotation is wrong: (0, 0, 0, 2) has length 2 instead of 1.
    unit_less.mutable_local_odometry()->mutable_pose()->mutable_orientation()->set_w(2.0);
    localization(unit_less, 3);
    sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].localization->reason, "localization pose is invalid");
    EXPECT_EQ(localization_logs().size(), 2u) << "valid, then invalid; the second invalid is no change";
}

TEST_F(Samples, TwoAndAHalfSecondsWithoutInputMarkStaleOnce) {
    localization(valid_state(7), 1);
    ASSERT_EQ(events().size(), 1u);
    clock.advance(2500ms);
    expire();
    EXPECT_TRUE(events().empty()) << "2.5 s is still fresh";
    // The age is now 2501 ms, the first millisecond beyond the limit; at exactly 2500 ms the input
    // still counted.
    clock.advance(1ms);
    expire();
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].localization->status, "stale");
    EXPECT_EQ(sent[0].localization->reason, "stale");
    // Expiry raises the revision although no input arrived: 1 came from the sample and 2 from
    // turning stale.
    EXPECT_EQ(sent[0].localization->revision, 2u);
    clock.advance(100ms);
    expire();
    EXPECT_TRUE(events().empty()) << "once";

    localization(valid_state(8), 2);
    sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].localization->status, "valid");
    // Both inputs are valid in epoch e1, which alone would not be logged twice. The stale state in
    // between makes the second one a change, and the expiry itself adds no line, so the total is
    // 2.
    EXPECT_EQ(localization_logs().size(), 2u) << "the input after an expiry is logged";
}

// The steps share one state and run in order, each starting from what the one before left behind,
// so they cannot be reordered or run alone.
TEST_F(Samples, ExpiryFollowsAttachmentSubscriptionAndSession) {
    localization(valid_state(7), 1);
    (void)events();
    // One change to the state and the status of the event that the following sweep should send. An
    // empty status means that the sweep must stay silent.
    struct Step {
        const char* label;
        std::function<void(TessnetMonitorInner&)> change;
        std::optional<std::string> status;  // of the one event, or none
    };
    const Step steps[] = {
        {"detached", [&](TessnetMonitorInner& inner) { inner.vehicles.at(key).attached = false; }, "detached"},
        {"still detached", [](TessnetMonitorInner&) {}, std::nullopt},
        {"attached, unconfirmed",
         [&](TessnetMonitorInner& inner) {
             inner.vehicles.at(key).attached = true;
             // Attaching again while the subscriptions are gone moves the status on to the next
             // obstacle instead of back to valid.
             inner.connections.at(id).subscribed_stream_uids.clear();
         },
         "subscription_unconfirmed"},
        {"selection withdrawn",
         [&](TessnetMonitorInner& inner) { inner.connections.at(id).localization_selections["uav1"].accepted = false; },
         "unsupported"},
        {"unsupported never turns stale",
         [&](TessnetMonitorInner& inner) {
             // Selection and subscription are restored and 5 s pass, twice the 2.5 s limit. An
             // expired valid input would turn stale here, but an unsupported one stays as it is
             // until a new input arrives.
             auto& c = inner.connections.at(id);
             c.localization_selections["uav1"].accepted = true;
             c.subscribed_stream_uids.insert(kStream);
             clock.advance(5s);
         },
         std::nullopt},
        {"new session", [&](TessnetMonitorInner& inner) { inner.connections.at(id).session_id = 4; }, "disconnected"},
    };
    // One sweep follows each change and the events are drained at once, so sent holds only what
    // this step caused.
    for (const auto& s : steps) {
        locked(s.change);
        expire();
        const auto sent = events();
        if (!s.status) {
            EXPECT_TRUE(sent.empty()) << s.label;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << s.label;
        EXPECT_EQ(sent[0].localization->status, *s.status) << s.label;
    }
}

// Odometry of the shipment stack (OdomState 2.9) on the vehicle's "odom_state" stream.
struct ShipmentSamples : Samples {
    // Runs after the base constructor and replaces its selection, since the map holds one entry
    // per entity. The new stream must be subscribed as well, or its samples would be dropped as
    // unconfirmed.
    ShipmentSamples() {
        locked([&](TessnetMonitorInner& inner) {
            auto& c = inner.connections.at(id);
            c.catalog_stream_uids.insert("uav1.odom_state");
            c.subscribed_stream_uids.insert("uav1.odom_state");
            c.localization_selections["uav1"] = {"uav1.odom_state", 3, true, shipment_compat::kOdomState};
        });
    }

    // A trusted odometry message whose only variable is the stamp, written both outside and inside
    // the odometry. It sets no epoch, no sequence and no scene transform, so the snapshot has to
    // get along without them.
    static vantor_v2::OdomState odom(std::uint64_t stamp_ns) {
        vantor_v2::OdomState s;
        s.set_source_stamp_ns(stamp_ns);
        s.set_frame_id("odom");
        s.set_valid(true);
        s.set_source(2);
        s.set_local_frame_name("odom");
        s.set_base_frame_name("base_link");
        auto* o = s.mutable_odometry();
        o->set_source_stamp_ns(stamp_ns);
        o->set_frame_id("odom");
        o->set_child_frame_id("base_link");
        o->mutable_pose()->mutable_position()->set_x(1.0);
        o->mutable_pose()->mutable_orientation()->set_w(1.0);
        o->mutable_twist()->mutable_linear();
        o->mutable_twist()->mutable_angular();
        return s;
    }

    // Sends one odometry payload and returns the localization of the single event it must cause.
    // Refused payloads go through here too, because they are also stored and broadcast.
    model::TessnetLocalizationSnapshot send(protocol::Bytes data, std::uint64_t sequence) {
        protocol::StreamSample sample{"uav1.odom_state", "protobuf", {}, sequence, 0, std::move(data)};
        auto m = message({"com.kestrane.vantor", "OdomState", 2, 9}, sample);
        stream_handler::stream_sample::process_stream_sample(*state, m, std::move(sample), senders);
        auto sent = events();
        // ASSERT_EQ cannot be used in a function that returns a value. The next line therefore
        // returns a default snapshot when nothing was sent, and the caller's own checks fail
        // instead of an empty vector being read.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() || !sent[0].localization ? model::TessnetLocalizationSnapshot{} : *sent[0].localization;
    }
};

TEST_F(ShipmentSamples, TrustRateAndRefusalFollowTheStamps) {
    const std::string caveat(projection_localization::kShipmentCaveat);
    auto first = send(tessnet::profiles::encode(odom(1000)), 1);
    // The local pose is usable while the scene pose is not, so local_valid is true even though the
    // status is not valid.
    EXPECT_EQ(first.status, "transform_unavailable");
    EXPECT_TRUE(first.local_valid);
    EXPECT_EQ(first.input_rate_hz, 0.0) << "the first input of the session";
    EXPECT_EQ(first.input_rate_source, "receiver");
    // The message carries no epoch, so the receiving side makes one; the 3 in it is the session
    // id. It must stay the same for later inputs of the session, as the checks below require.
    EXPECT_EQ(first.localization_epoch, "shipment-receiver:3:1");

    clock.advance(100ms);
    auto second = send(tessnet::profiles::encode(odom(2000)), 2);
    EXPECT_EQ(second.localization_epoch, first.localization_epoch);
    // The rate comes from arrival times: 100 ms between two inputs gives 10 Hz. The source stamps
    // are only 1000 ns apart and would give a million.
    EXPECT_DOUBLE_EQ(second.input_rate_hz, 10.0);
    EXPECT_TRUE(second.local_valid);

    auto malformed = send(protocol::Bytes{0xFF, 0xFF}, 3);
    EXPECT_EQ(malformed.status, "invalid");
    EXPECT_EQ(malformed.reason, "malformed shipment localization payload; " + caveat);
    EXPECT_EQ(malformed.localization_epoch, first.localization_epoch);
    // Here the source stamp serves as the source sequence, so the 2000 of the last good message
    // survives the unreadable one.
    EXPECT_EQ(malformed.source_sequence, 2000u);
    EXPECT_EQ(malformed.input_rate_source, "receiver") << "the stream's reference is kept";

    // Stream sequence 4 is new, so the sample is not dropped as old; it is the repeated stamp 2000
    // that keeps it from being trusted. Trust lost through the malformed payload is thus not
    // regained by repeating old odometry.
    auto repeated = send(tessnet::profiles::encode(odom(2000)), 4);
    EXPECT_EQ(repeated.status, "invalid") << "the last trusted stamp again";
    EXPECT_EQ(repeated.reason, "waiting for fresh trusted local odometry; " + caveat);
    EXPECT_FALSE(repeated.local_valid);

    clock.advance(1ms);
    // Stamp 3000 lies beyond the last trusted 2000, and a single such input restores trust.
    auto fresh = send(tessnet::profiles::encode(odom(3000)), 5);
    EXPECT_EQ(fresh.status, "transform_unavailable");
    EXPECT_TRUE(fresh.local_valid);
}

// Visual samples, the routes of the same router.

protocol::Bytes float_cloud(std::uint32_t count, float intensity = 0.5F, std::uint16_t flag = 1) {
    // The header is 16 bytes long: the four letters, four bytes with the flag among them, the
    // count and a last group of four. Only the low byte of flag is written, so values above 255
    // would be cut.
    protocol::Bytes out = {'T', 'N', 'P', 'C', 1, 0, static_cast<std::uint8_t>(flag), 0};
    // Writes the count with its lowest byte first, so 2 becomes 2, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(count >> shift));
    out.insert(out.end(), {16, 0, 0, 0});
    // Each point adds four floats, 16 bytes, so a cloud of two is 16 + 32 = 48 bytes long.
    for (std::uint32_t i = 0; i < count; ++i) {
        for (float v : {1.0F, 2.0F, 3.0F, intensity}) {
            std::uint8_t bytes[4];
            std::memcpy(bytes, &v, 4);
            out.insert(out.end(), bytes, bytes + 4);
        }
    }
    return out;
}

// Sends point clouds on the bound lidar stream and reads the visual events back. The frame matrix
// in the metadata is the identity, so the pose never is the reason for a refusal.
struct VisualSamples : Samples {
    void cloud(protocol::Bytes data, std::uint64_t sequence) {
        protocol::StreamSample sample{"uav1.lidar",
                                      "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1",
                                      {{"visual.kind", "point_cloud"},
                                       {"visual.reference_from_source", "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"}},
                                      sequence,
                                      42,
                                      std::move(data)};
        auto m = message({"org.tessnet.visual", "Sample", 1, 0}, sample);
        stream_handler::stream_sample::process_stream_sample(*state, m, std::move(sample), senders);
    }
    // Takes at most one event and leaves later ones queued, unlike events(). Every accepted cloud
    // needs its own call, or the next check would see the older event.
    std::optional<TessnetVisualSampleEvent> sent() {
        auto r = visual.try_recv();
        if (!r.has_value()) return std::nullopt;
        return **r.value;
    }
};

TEST_F(VisualSamples, AnEmptyFloatCloudIsAcceptedAndANaNIntensityIsNot) {
    cloud(float_cloud(0), 1);
    auto event = sent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->vehicle_key, key);
    EXPECT_EQ(event->session_id, 3u);
    EXPECT_EQ(event->sample.point_count, 0u);
    // An empty cloud is just its header, hence 16 bytes with zero points.
    EXPECT_EQ(event->sample.data_size, 16u);
    EXPECT_EQ(event->sample.visual_role, "lidar");

    cloud(float_cloud(2, std::numeric_limits<float>::quiet_NaN(), 0), 2);
    EXPECT_FALSE(sent()) << "NaN intensity with the flag 0";
    cloud(float_cloud(2), 3);
    event = sent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sample.point_count, 2u);
    // Sequences 1 and 3 were accepted; the refused 2 is not counted, so the result is 2 and not 3.
    EXPECT_EQ(event->sample.receive_count, 2u);
    locked([&](TessnetMonitorInner& inner) {
        const auto& stored = inner.connections.at(id).visual_samples.at("uav1.lidar");
        EXPECT_EQ(stored.sequence, 3u);
        EXPECT_EQ(stored.point_count, 2u);
    });
}

TEST_F(VisualSamples, AStreamWithoutAnAttachedOwnerOrAStaleSequenceIsDropped) {
    cloud(float_cloud(1), 100);
    ASSERT_TRUE(sent());
    // The value 120 is never sent: it only marks the second round, which sends 68. The first round
    // repeats 100, and 68 is exactly 32 back, the furthest that is still treated as a late sample.
    for (std::uint64_t sequence : {100u, 120u}) {
        cloud(float_cloud(1), sequence == 120u ? 68u : sequence);
        EXPECT_FALSE(sent()) << sequence;
    }
    // 67 is 33 behind the stored 100, one more than the tolerated distance, so it is accepted and
    // becomes the new reference.
    cloud(float_cloud(1), 67);
    EXPECT_TRUE(sent()) << "more than 32 back: the publisher restarted";
    locked([&](TessnetMonitorInner& inner) { inner.vehicles.at(key).attached = false; });
    // 200 is newer than the stored 67, so only the missing attachment can be the reason for the
    // drop.
    cloud(float_cloud(1), 200);
    EXPECT_FALSE(sent());
}

TEST_F(VisualSamples, ALargePayloadIsStoredAsAPreviewAndSentWhole) {
    // The size fits the metadata: 100 rows of 400 bytes make the 40000 bytes of data, at four
    // bytes per pixel.
    protocol::StreamSample sample{"uav1.lidar",
                                  "application/vnd.tessnet.image.raw;version=1",
                                  {{"visual.kind", "image"},
                                   {"visual.width", "100"},
                                   {"visual.height", "100"},
                                   {"visual.step", "400"},
                                   {"visual.reference_from_source", "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"}},
                                  1,
                                  0,
                                  protocol::Bytes(40000, 7)};
    auto m = message({"org.tessnet.visual", "Sample", 1, 0}, sample);
    stream_handler::stream_sample::process_stream_sample(*state, m, std::move(sample), senders);
    const auto event = sent();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->sample.data_truncated);
    // Despite its name the field holds raw bytes at this point: real base64 text of 40000 bytes
    // would be 53336 characters long.
    EXPECT_EQ(event->sample.data_base64.size(), 40000u);
    EXPECT_EQ(event->sample.width, 100u);
    locked([&](TessnetMonitorInner& inner) {
        const auto& stored = inner.connections.at(id).visual_samples.at("uav1.lidar");
        EXPECT_TRUE(stored.data_truncated);
        // The stored copy is cut to 32 KiB, while data_size still tells the full length of the
        // original.
        EXPECT_EQ(stored.data_base64.size(), 32768u);
        EXPECT_EQ(stored.data_size, 40000u);
    });
}

}  // namespace
}  // namespace tessnet_monitor::runtime
