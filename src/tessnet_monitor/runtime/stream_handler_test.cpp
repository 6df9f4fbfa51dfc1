// Catalog replies, subscription statuses and samples applied to the state, from crafted
// messages; without a started runtime the follow-up subscriptions fail and change nothing.
#include <gtest/gtest.h>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/projection_dynamic.hpp"
#include "tessnet_monitor/runtime/projection_visual.hpp"
#include "tessnet_monitor/runtime/stream_handler.hpp"
#include "tessnet_monitor/runtime/stream_sample.hpp"
#include "tessnet_monitor/runtime/stream_subscription_handler.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
using model::TessnetMonitorInner;
// A fixed wall time lets the tests compare stored stamps exactly.
constexpr std::int64_t kHandlerWallMs = 1'750'000'000'000;

// Starts with one active connection in session 3 and no vehicles. The helpers build messages that
// match this connection and feed them through process_stream, so decoding is exercised as well;
// the tests then read copies of the state.
struct StreamMessages : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state;
    const std::string id = "e@h:1";
    // Just the sending halves are kept, since these tests judge the stored state and not the
    // events.
    OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(16).first,
                           vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                           vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};

    // Reaches the state through the same lock as the handlers, so the callback must not call
    // anything that takes that lock itself, such as process_stream.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    StreamMessages() {
        clock.set_wall_ms(kHandlerWallMs);
        state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(std::chrono::steady_clock::time_point{});
            c.connection_id = id;
            c.peer.id = "tcp://h:1";
            c.session_id = 3;
            c.endpoint_uid = "e";
            c.state = model::ConnectionState::active;
            // Starts as true so that a test can tell an applied catalog, which clears it, from an
            // ignored one.
            c.catalog_request_in_flight = true;
            inner.connections.emplace(id, std::move(c));
        });
    }

    // Peer, session and source repeat the values set in the constructor, which lets the handler
    // find the connection. Tests that need another type or a channel change the returned message.
    tessnet::v2::Message message(std::uint8_t operation, const std::string& type, protocol::Bytes payload,
                                 std::uint64_t correlation_id = 0) {
        tessnet::v2::Message m;
        m.peer_id = "tcp://h:1";
        m.session_id = 3;
        m.source_uid = "e";
        m.type_ref = protocol::core_type(type);
        m.operation = operation;
        m.payload = std::move(payload);
        m.correlation_id = correlation_id;
        return m;
    }

    // value() insists that encoding worked, so a badly built descriptor fails here instead of
    // passing for a dropped message.
    void catalog(std::vector<protocol::StreamDescriptor> streams) {
        protocol::StreamCatalog c{"rev", std::move(streams)};
        stream_handler::process_stream(*state, message(2, "stream_catalog", protocol::encode_stream_catalog(c).value()),
                                       senders);
    }

    // The blanks around "uav1" are deliberate: the binding is expected to hold the trimmed uid.
    static protocol::StreamDescriptor visual(std::string uid) {
        return {std::move(uid), protocol::core_type("stream.sample"), "protobuf",
                {{"owner.entity_uid", " uav1 "}, {"visual.role", "front"}}};
    }

    // The correlation id ties the answer to a request entered by pend; the status itself also
    // names a stream, which may differ.
    void status(std::uint64_t correlation_id, protocol::StreamSubscriptionStatus s) {
        stream_handler::process_stream(
            *state,
            message(6, "stream.subscription_status", protocol::encode_stream_subscription_status(s).value(),
                    correlation_id),
            senders);
    }

    // Enters a request as if it had been sent. An untracked one stands for a standard
    // subscription. A tracked one, from an operator, also gets a visible record under its uid; a
    // second call for that uid replaces the record, while both pending requests remain.
    void pend(std::uint64_t correlation_id, const std::string& uid, bool tracked) {
        locked([&](TessnetMonitorInner& inner) {
            model::PendingTopicSubscriptionRequest r;
            r.stream_uid = uid;
            r.topic_name = uid;
            r.requested_at_ms = kHandlerWallMs;
            r.max_rate_hz = 5;
            r.max_payload_bytes = 100;
            r.subscribe = true;
            r.tracked = tracked;
            auto& c = inner.connections.at(id);
            c.pending_topic_subscriptions[correlation_id] = r;
            if (tracked) {
                model::TessnetTopicSubscriptionSnapshot shown;
                shown.pending = true;
                shown.correlation_id = correlation_id;
                c.topic_subscriptions[uid] = shown;
            }
        });
    }

    // The members these tests look at (the context itself holds one-shot senders).
    struct View {
        bool catalog_request_in_flight;
        std::set<std::string> catalog_stream_uids;
        std::set<std::string> subscribed_stream_uids;
        std::optional<model::TessnetTopicListSnapshot> topic_list;
        std::map<std::string, std::string> stream_topic_names;
        std::map<std::string, tessnet::v2::TypeRef> formation_stream_types;
        std::map<std::string, model::VisualStreamBinding> visual_stream_bindings;
        std::map<std::string, model::TessnetVisualSampleSnapshot> visual_samples;
        std::map<std::string, std::uint64_t> visual_streams_missing_since_ms;
        std::map<std::uint64_t, model::PendingTopicSubscriptionRequest> pending_topic_subscriptions;
        std::map<std::string, model::TessnetTopicSubscriptionSnapshot> topic_subscriptions;
        std::optional<std::string> last_error;
        std::optional<model::Received<model::TessnetHostSystemSnapshot>> host_system;
    };

    // Copies under the lock, so the assertions work on a fixed moment. The values are matched to
    // View by position, so a new member must be added at the same place in both.
    View connection() {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.connections.at(id);
            return View{c.catalog_request_in_flight, c.catalog_stream_uids, c.subscribed_stream_uids, c.topic_list,
                        c.stream_topic_names, c.formation_stream_types, c.visual_stream_bindings, c.visual_samples,
                        c.visual_streams_missing_since_ms, c.pending_topic_subscriptions, c.topic_subscriptions,
                        c.last_error, c.host_system};
        });
    }
};

TEST_F(StreamMessages, ACatalogOnAConnectionThatIsNotActiveChangesNothing) {
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).state = model::ConnectionState::interrupted; });
    catalog({visual("cam")});
    const auto c = connection();
    // The flag set in the fixture is still there, which shows that the handler stopped before
    // touching the connection.
    EXPECT_TRUE(c.catalog_request_in_flight);
    EXPECT_TRUE(c.catalog_stream_uids.empty());
    EXPECT_FALSE(c.topic_list);
}

TEST_F(StreamMessages, AConnectionBindsAtMostItsCatalogsFirstThirtyTwoVisualStreams) {
    std::vector<protocol::StreamDescriptor> streams;
    // Counting from 100 gives every uid three digits, so text order equals number order. With
    // fewer digits "cam10" would sort before "cam9", and the first 32 would not be the first ones
    // made.
    for (int n = 0; n < 100; ++n) streams.push_back(visual("cam" + std::to_string(100 + n)));
    catalog(streams);
    const auto c = connection();
    // The limit holds for the bindings alone; all 100 uids stay catalogued.
    EXPECT_EQ(c.catalog_stream_uids.size(), 100u);
    ASSERT_EQ(c.visual_stream_bindings.size(), model::kVisualStreamsPerConnection);
    EXPECT_TRUE(c.visual_stream_bindings.contains("cam100"));
    // 32 bindings starting at cam100 end at cam131, so cam132 is the first one left out.
    EXPECT_TRUE(c.visual_stream_bindings.contains("cam131"));
    EXPECT_FALSE(c.visual_stream_bindings.contains("cam132"));
}

TEST_F(StreamMessages, AVisualStreamLeavingTheCatalogKeepsItsSampleForThreeSeconds) {
    // Listing the same uid twice must leave one catalogued stream and one binding.
    catalog({visual("cam"), visual("cam")});
    auto c = connection();
    EXPECT_FALSE(c.catalog_request_in_flight);
    EXPECT_EQ(c.catalog_stream_uids, (std::set<std::string>{"cam"}));
    EXPECT_EQ(c.visual_stream_bindings.at("cam"), (model::VisualStreamBinding{"uav1", "front"}));
    locked([&](TessnetMonitorInner& inner) {
        auto& context = inner.connections.at(id);
        // No sample message is needed here: an entry under the uid is enough for the retention
        // rule to act on.
        context.visual_samples["cam"] = {};
        // "cam" leaves with the next catalog and "gone" was in none, so both must lose their
        // subscription.
        context.subscribed_stream_uids = {"cam", "gone"};
    });

    catalog({});  // at t: missing from now on
    c = connection();
    EXPECT_TRUE(c.subscribed_stream_uids.empty());
    EXPECT_TRUE(c.visual_stream_bindings.empty());
    EXPECT_TRUE(c.topic_list && c.topic_list->topics.empty());
    EXPECT_EQ(c.visual_streams_missing_since_ms.at("cam"), static_cast<std::uint64_t>(kHandlerWallMs));
    // One millisecond short of the 3000 ms limit, so the sample must still be there.
    clock.advance(2999ms);
    catalog({});
    c = connection();
    EXPECT_TRUE(c.visual_samples.contains("cam"));
    // A repeated empty catalog must not restart the count, or frequent catalogs would keep the
    // sample forever.
    EXPECT_EQ(c.visual_streams_missing_since_ms.at("cam"), static_cast<std::uint64_t>(kHandlerWallMs)) << "the first moment";
    // Now the age is exactly 3000 ms, which already counts as expired; the sample and its missing
    // mark go together.
    clock.advance(1ms);
    catalog({});
    c = connection();
    EXPECT_FALSE(c.visual_samples.contains("cam"));
    EXPECT_TRUE(c.visual_streams_missing_since_ms.empty());
}

TEST_F(StreamMessages, EqualTopicNamesIndexTheGreatestUidAndFormationStreamsListedTwiceHaveNoType) {
    // Both scan streams share this metadata and so get the same topic name.
    const protocol::TextMap scan{{"source.kind", "pubsub"}, {"source.name", "/scan"}};
    const tessnet::v2::TypeRef formation{"com.kestrane.vantor", "FormationState", 2, 10};
    // b.scan stands before a.scan so that the winner comes from sorting and not from the order of
    // the message. Of the formation streams uav1 is proper, uav2 is listed twice and uav3 names a
    // different owner.
    catalog({{"b.scan", protocol::core_type("stream.sample"), "protobuf", scan},
             {"a.scan", protocol::core_type("stream.sample"), "protobuf", scan},
             {"uav1.formation_state", formation, "protobuf", {}},
             {"uav2.formation_state", formation, "protobuf", {}},
             {"uav2.formation_state", formation, "protobuf", {}},
             {"uav3.formation_state", formation, "protobuf", {{"owner.entity_uid", "uav9"}}}});
    const auto c = connection();
    // Both scans remain in the topic list; only the index from uid to name is reduced to one uid.
    ASSERT_EQ(c.topic_list->topics.size(), 2u);
    EXPECT_EQ(c.stream_topic_names, (std::map<std::string, std::string>{{"b.scan", "/scan"}}));
    EXPECT_EQ(c.formation_stream_types, (std::map<std::string, tessnet::v2::TypeRef>{{"uav1.formation_state", formation}}));
}

// The cases run in order on one connection, each from the same starting values. Whatever the
// answer, the pending request must be used up.
TEST_F(StreamMessages, StandardSubscriptionStatuses) {
    // The name is printed with a failed expectation, since the loop would otherwise not show which
    // case it was.
    struct Case {
        const char* what;
        protocol::StreamSubscriptionStatus status;
        bool confirmed;
        std::optional<std::string> last_error;
    };
    const Case cases[] = {
        {"confirmed", {true, true, "s", 5, 100, ""}, true, std::nullopt},
        {"accepted but inactive", {true, false, "s", 5, 100, "paused"}, false, "paused"},
        {"refused without words", {false, false, "s", 0, 0, " "}, false, "Bridge rejected standard stream subscription"},
        {"another stream", {true, true, "t", 5, 100, ""}, false, "standard stream subscription response UID mismatch"},
    };
    for (const Case& c : cases) {
        locked([&](TessnetMonitorInner& inner) {
            // "s" is already subscribed, so the three failing cases must actively remove it and
            // not merely omit to add it.
            inner.connections.at(id).subscribed_stream_uids = {"s"};
            // The old error must be cleared by a confirmation and replaced by any failure.
            inner.connections.at(id).last_error = "before";
        });
        // Untracked, so the status takes the standard path and not the operator's.
        pend(7, "s", false);
        status(7, c.status);
        const auto after = connection();
        EXPECT_EQ(after.subscribed_stream_uids.contains("s"), c.confirmed) << c.what;
        // The last case answers the request for "s" with a status for "t": neither may end up
        // subscribed.
        EXPECT_FALSE(after.subscribed_stream_uids.contains("t")) << c.what;
        EXPECT_EQ(after.last_error, c.last_error) << c.what;
        EXPECT_TRUE(after.pending_topic_subscriptions.empty()) << c.what;
    }
    status(99, {true, true, "s", 5, 100, ""});  // answers nothing pending: changes nothing
    // The text is left over from the last case above, which proves that the unknown correlation id
    // changed nothing.
    EXPECT_EQ(connection().last_error, "standard stream subscription response UID mismatch");
    EXPECT_FALSE(connection().subscribed_stream_uids.contains("s"));
}

TEST_F(StreamMessages, AnOperatorStatusForASupersededRequestLeavesTheNewerRecord) {
    pend(7, "topic", true);
    pend(8, "topic", true);  // the newer request now shows
    // Answers the older request. Its pending entry goes, but the visible record belongs to
    // correlation id 8 and must stay pending.
    status(7, {true, true, "topic", 5, 100, ""});
    auto c = connection();
    EXPECT_FALSE(c.pending_topic_subscriptions.contains(7));
    EXPECT_TRUE(c.topic_subscriptions.at("topic").pending);
    EXPECT_EQ(c.topic_subscriptions.at("topic").correlation_id, 8u);
    // Rate and size differ from the requested 5 and 100, so the check below can tell that the
    // record shows what was granted.
    status(8, {true, true, "topic", 2, 50, ""});
    c = connection();
    EXPECT_TRUE(c.topic_subscriptions.at("topic").success);
    EXPECT_EQ(c.topic_subscriptions.at("topic").max_rate_hz, 2.0F);
    EXPECT_TRUE(c.subscribed_stream_uids.empty()) << "operator subscriptions are not standard ones";
}

// The time is passed to expire directly, so the clock need not move. The request was stamped
// kHandlerWallMs: an age of 7999 ms keeps it, 8000 ms ends it.
TEST_F(StreamMessages, ARequestExpiresAtEightSecondsNotBefore) {
    pend(7, "s", false);
    locked([&](TessnetMonitorInner& inner) { stream_subscription_handler::expire(inner, kHandlerWallMs + 7999); });
    EXPECT_TRUE(connection().pending_topic_subscriptions.contains(7));
    locked([&](TessnetMonitorInner& inner) { stream_subscription_handler::expire(inner, kHandlerWallMs + 8000); });
    EXPECT_FALSE(connection().pending_topic_subscriptions.contains(7));
    EXPECT_EQ(connection().last_error, "standard stream subscription confirmation timed out");
}

// A sample looked up in a session that a reconnect (same connection id) replaced is not
// stored in the new one.
TEST_F(StreamMessages, ALateVisualSampleOfAnEarlierSessionIsNotStored) {
    model::TessnetVisualSampleSnapshot preview;
    preview.stream_uid = "cam";
    preview.sequence = 4;
    locked([&](TessnetMonitorInner& inner) {
        // The connection is in session 3, so a sample looked up in session 2 must be refused
        // although the connection id fits.
        EXPECT_FALSE(projection_visual::store_preview_locked(inner, id, 2, preview)) << "the session before";
        EXPECT_TRUE(inner.connections.at(id).visual_samples.empty());
        // The same preview with the current session is stored, so the session number alone made
        // the difference.
        EXPECT_TRUE(projection_visual::store_preview_locked(inner, id, 3, preview));
        EXPECT_EQ(inner.connections.at(id).visual_samples.count("cam"), 1u);
    });
}

// The endpoint uid is "e", so "e.host_system" is the connection's own stream. The same payload is
// sent on both uids, leaving the uid as the only reason for the refusal.
TEST_F(StreamMessages, HostSystemReportsCountOnTheirOwnStreamOnly) {
    // The stamp is one nanosecond short of 2 ms and is expected as 1 ms below: the conversion cuts
    // off and does not round.
    protocol::HostSystemSample report{1'999'999, 12.5F, 40.0F, 1000, "ros2", {"planner"}};
    const auto payload = protocol::encode_host_system(report).value();
    auto sample_on = [&](const std::string& uid) {
        protocol::StreamSample s{uid, "tessnet", {}, 1, 1, payload};
        stream_handler::process_stream(*state, message(4, "host_system", protocol::encode_stream_sample(s).value()),
                                       senders);
    };
    sample_on("other.host_system");
    EXPECT_FALSE(connection().host_system);
    sample_on("e.host_system");
    const auto c = connection();
    ASSERT_TRUE(c.host_system);
    EXPECT_EQ(c.host_system->value.source_stamp_ms, 1u);
    // The time of receipt comes from the monitor's clock and is independent of the stamp in the
    // report.
    EXPECT_EQ(c.host_system->received_at_ms, static_cast<std::uint64_t>(kHandlerWallMs));
}

TEST_F(StreamMessages, AFormationStateCountsOnlyOnTheConfirmedStreamOfTheAttachedVehicle) {
    const tessnet::v2::TypeRef formation{"com.kestrane.vantor", "FormationState", 2, 10};
    // The vehicle is entered before the catalog arrives and is linked from both sides, in the
    // vehicle map and in the connection's keys.
    locked([&](TessnetMonitorInner& inner) {
        model::VehicleContext v;
        v.vehicle_key = id + "::uav1";
        v.connection_id = id;
        v.entity_uid = "uav1";
        v.attached = true;
        inner.vehicles.emplace(v.vehicle_key, std::move(v));
        inner.connections.at(id).vehicle_keys = {id + "::uav1"};
    });
    // Registers the type for this stream. The follow-up subscriptions fail here, so the stream is
    // known but not yet confirmed.
    catalog({{"uav1.formation_state", formation, "protobuf", {}}});
    com::kestrane::vantor::v2::FormationState f;
    f.set_source_stamp_ns(5);
    // The surrounding white space must be gone from the stored team id.
    f.set_virtual_leader_team_id(" team-a\t");
    // Only a position is set; the missing orientation is checked below.
    f.mutable_virtual_leader_target()->mutable_position()->set_x(2.0);
    protocol::StreamSample s{"uav1.formation_state", "protobuf", {}, 1, 1, tessnet::profiles::encode(f)};
    auto m = message(4, "x", protocol::encode_stream_sample(s).value());
    // Replaces the core type from the helper: the message must carry the type that the catalog
    // gave for the stream, and its channel names the vehicle.
    m.type_ref = formation;
    m.channel = "uav1";
    // Returns a copy, so the result can be examined after the lock is released.
    auto stored = [&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(id + "::uav1").formation_state; });
    };
    stream_handler::process_stream(*state, m, senders);
    EXPECT_FALSE(stored()) << "its subscription is not confirmed yet";
    // Stands in for a confirming status. The identical message is then sent again, so nothing but
    // the confirmation can explain why it is stored now.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).subscribed_stream_uids.insert("uav1.formation_state"); });
    stream_handler::process_stream(*state, m, senders);
    const auto shown = stored();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->virtual_leader_team_id, "team-a");
    ASSERT_TRUE(shown->virtual_leader_target);
    EXPECT_EQ(shown->virtual_leader_target->x_m, 2.0);
    EXPECT_EQ(shown->virtual_leader_target->qw, 0.0) << "no orientation: all four 0";
    EXPECT_EQ(shown->received_at_ms, static_cast<std::uint64_t>(kHandlerWallMs));
}

TEST_F(StreamMessages, PublishSubscribeTopicsAreBoundedByCountAndBytesTheOldestUnlistedDroppedFirst) {
    const auto sample = [&](const std::string& uid, std::size_t size_bytes) {
        protocol::StreamSample s{uid, "raw", {{"source.kind", "pubsub"}}, 1, 1, protocol::Bytes(size_bytes, 1)};
        stream_handler::process_stream(*state, message(4, "stream.sample", protocol::encode_stream_sample(s).value()),
                                       senders);
        // Gives each sample its own time of receipt, without which "the oldest" would be
        // undefined.
        clock.advance(1ms);
    };
    // Written straight into the index that a catalog would fill. The flood and big streams have no
    // entry there and therefore count as unlisted.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).stream_topic_names["listed"] = "/listed"; });
    sample("listed", 16);  // the oldest of all, but its catalog names it
    // With the listed one, 73 more samples arrive than the limit allows. The listed one is spared,
    // so flood-0 to flood-72 go and flood-73 is the oldest left.
    const std::size_t flood = projection_dynamic::kTopicStreamsLimit + 72;
    for (std::size_t i = 0; i < flood; ++i) sample("flood-" + std::to_string(i), 16);
    locked([&](TessnetMonitorInner& inner) {
        const auto& samples = inner.connections.at(id).topic_samples;
        ASSERT_EQ(samples.size(), projection_dynamic::kTopicStreamsLimit);
        EXPECT_TRUE(samples.contains("listed"));
        EXPECT_FALSE(samples.contains("flood-72"));
        EXPECT_TRUE(samples.contains("flood-73"));
        EXPECT_TRUE(samples.contains("flood-" + std::to_string(flood - 1)));
    });
    // Large samples: the bytes bound holds, the newest always kept.
    const std::size_t big = projection_dynamic::kTopicSampleBytesLimit;
    // The number of samples of the largest size that the byte limit holds. Eight more than that
    // are sent, each 10 bytes above the size limit of a single sample.
    const std::size_t fit = projection_dynamic::kTopicSamplesBytesLimit / big;
    for (std::size_t i = 0; i < fit + 8; ++i) sample("big-" + std::to_string(i), big + 10);
    locked([&](TessnetMonitorInner& inner) {
        const auto& samples = inner.connections.at(id).topic_samples;
        std::size_t total = 0;
        // The limit is measured on the base64 text as stored, not on the raw payload.
        for (const auto& [uid, record] : samples) total += record.data_base64.size();
        EXPECT_LE(total, projection_dynamic::kTopicSamplesBytesLimit);
        EXPECT_TRUE(samples.contains("big-" + std::to_string(fit + 7)));
        // The flood samples are older and go first, then the big ones from big-0 on. From big-9 to
        // the last there are fit - 1 samples, which leaves room for the small listed one; big-8 is
        // not asserted.
        EXPECT_FALSE(samples.contains("big-7"));
        EXPECT_TRUE(samples.contains("big-9"));
        EXPECT_TRUE(samples.contains("listed"));
    });
}

// The steps change one message in turn, so each builds on the fields set before it. A value that
// caused a refusal is put right before the next rule is tried.
TEST(UgvPlanning, AcceptanceRule) {
    com::kestrane::vantor::v2::UgvPlanningState s;
    s.set_total_waypoints(2);
    // An index equal to the total is accepted, here 2 of 2; the first one refused is 3.
    s.set_current_waypoint_index(2);
    EXPECT_TRUE(stream_handler::stream_sample::ugv_planning_acceptable(s));
    // Negative zero compares equal to zero, so a test for values below zero lets it pass.
    s.set_distance_to_goal_m(-0.0);
    EXPECT_TRUE(stream_handler::stream_sample::ugv_planning_acceptable(s)) << "negative zero";
    s.set_current_waypoint_index(3);
    EXPECT_FALSE(stream_handler::stream_sample::ugv_planning_acceptable(s));
    // Back within range, so that the waypoint alone decides the next result.
    s.set_current_waypoint_index(1);
    // In protobuf the mutable accessor already makes the field present, though empty. An absent
    // waypoint was accepted above; a present one needs a position.
    s.mutable_current_waypoint();
    EXPECT_FALSE(stream_handler::stream_sample::ugv_planning_acceptable(s)) << "a waypoint without position";
    // Presence is enough: the coordinates keep their default of 0.
    s.mutable_current_waypoint()->mutable_position_m();
    EXPECT_TRUE(stream_handler::stream_sample::ugv_planning_acceptable(s));
    s.set_hold_remaining_s(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(stream_handler::stream_sample::ugv_planning_acceptable(s));
    // Finite again, so the refusal that follows comes from the task state alone.
    s.set_hold_remaining_s(0);
    s.set_task_state(6);
    EXPECT_FALSE(stream_handler::stream_sample::ugv_planning_acceptable(s));
}

}  // namespace
}  // namespace tessnet_monitor::runtime
