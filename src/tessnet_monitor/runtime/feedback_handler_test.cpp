// Action updates and authority statuses from crafted messages, on a state filled by hand.
#include "tessnet_monitor/runtime/feedback_handler.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/vehicle_projections.hpp"

namespace tessnet_monitor::runtime::feedback_handler {
namespace {

using namespace std::chrono_literals;
using model::TessnetMonitorInner;
const std::string kVantor = "com.kestrane.vantor";
const std::string kMedia = "org.tessnet.media";
// Vehicle keys join the connection id and the entity id with "::", as the fixture and pending()
// also build them.
const std::string kUav = "c1::uav-1";

// One active connection, "c1", carries two attached vehicles, so a test can tell a message that
// names its entity from one that names none. The helpers build messages that match this
// connection, and a test changes one property at a time to see it refused.
struct Feedback : ::testing::Test {
    // Declared before `state`, whose initializer takes the clock from it; members are initialized
    // in the order of declaration.
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    template <class F>
    auto locked(F&& f) {
        // Returns by value through `auto`, so a test gets a copy it can examine after leaving the
        // state.
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    Feedback() {
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.endpoint_uid = "vehicle-1";
            c.peer.id = "peer-1";
            c.session_id = 5;
            c.state = model::ConnectionState::active;
            // Two keys make an empty channel ambiguous; the test about a message naming no entity
            // cuts this list to one.
            c.vehicle_keys = {kUav, "c1::uav-2"};
            inner.connections.emplace("c1", std::move(c));
            for (const char* entity : {"uav-1", "uav-2"}) {
                model::VehicleContext v;
                v.vehicle_key = std::string("c1::") + entity;
                v.connection_id = "c1";
                v.entity_uid = entity;
                v.agent_type = "uav";
                v.attached = true;
                inner.vehicles.emplace(v.vehicle_key, std::move(v));
            }
        });
    }

    // Peer, session and source repeat the values stored for "c1", which ties the message to that
    // connection. The channel carries the entity id, and an empty one names no entity.
    tessnet::v2::Message message(std::uint8_t operation, const std::string& type_name, protocol::Bytes payload,
                                 std::uint64_t correlation_id, std::string channel) {
        tessnet::v2::Message m;
        m.peer_id = "peer-1";
        m.session_id = 5;
        m.source_uid = "vehicle-1";
        m.channel = std::move(channel);
        m.type_ref = protocol::core_type(type_name);
        m.operation = operation;
        m.correlation_id = correlation_id;
        m.payload = std::move(payload);
        return m;
    }

    // Runs the full path from encoded payload to lease, not just apply_authority_status, so
    // decoding and the search for the addressee are covered too.
    void status(std::uint64_t correlation_id, const std::string& scope, const std::string& state_text,
                std::uint32_t lease_ms, std::uint16_t reason, std::string channel = "uav-1") {
        auto payload = protocol::encode_authority_status({scope, state_text, lease_ms, reason, "why"}).value();
        process_authority(*state, message(4, "authority.status", payload, correlation_id, std::move(channel)));
    }

    // Leaves the state as a sent request would: an entry on the connection under the id, and a
    // lease marked pending that remembers the same id. Because try_emplace keeps an existing
    // lease, its failure count carries over from one call to the next.
    void pending(std::uint64_t id, const std::string& scope, std::uint8_t action, const std::string& entity = "uav-1") {
        locked([&](TessnetMonitorInner& inner) {
            inner.connections.at("c1").pending_authority[id] = {"c1::" + entity, entity, scope, action};
            auto& leases = inner.vehicles.at("c1::" + entity).authority_leases;
            auto [slot, created] = leases.try_emplace(scope, model::AuthorityLease::create(scope, clock.steady_now()));
            slot->second.pending = true;
            slot->second.last_correlation_id = id;
        });
    }

    // Hands out a copy, so later messages do not alter it; call it again to see their effect.
    model::VehicleContext vehicle(const std::string& key = kUav) {
        return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key); });
    }
};

TEST_F(Feedback, AGrantRenewsAtHalfTheLeaseOnBothClocks) {
    pending(7, kVantor, 1);
    // Both clocks are read before the status and are not advanced in between, so the expected
    // times can be exact: half of 300000 ms is 150000 ms, or 150 s.
    const auto now = clock.steady_now();
    const std::uint64_t now_ms = locked([](TessnetMonitorInner& inner) { return inner.now_ms(); });
    // Sent in lower case on purpose; the lease must store "CONTROLLER".
    status(7, kVantor, "controller", 300000, 0);
    const auto v = vehicle();
    const auto& l = v.authority_leases.at(kVantor);
    EXPECT_EQ(l.state, "CONTROLLER");
    EXPECT_EQ(l.last_operation, "claim");
    EXPECT_EQ(l.renew_at_ms, now_ms + 150000);
    EXPECT_EQ(l.expires_at_ms, now_ms + 300000);
    EXPECT_EQ(l.renew_at, now + 150s);
    EXPECT_EQ(l.expires_at, now + 300s);
    EXPECT_FALSE(l.pending);
    EXPECT_FALSE(l.requires_revalidation);
    EXPECT_EQ(v.authority_state, "CONTROLLER");
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.active_authority_vehicle_key; }), kUav);
    // The answer consumes the request, so the connection has none left.
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").pending_authority.empty(); }));
}

TEST_F(Feedback, StatesAndReasonCodesFoldIntoTheVehiclesAuthorityState) {
    // `action` is the operation of the request being answered, `shown` the state expected for the
    // vehicle, and `revalidate` the flag expected on the lease.
    struct Case {
        const char* name;
        std::uint8_t action;
        const char* state;
        std::uint16_t reason;
        const char* shown;
        bool revalidate;
    };
    // Each row takes the failure branch, including the first, where the state says "CONTROLLER"
    // but the reason is not 0. The two "released" rows differ in their reason and must show
    // different vehicle states.
    const Case cases[] = {
        {"controller with reason 11", 1, "CONTROLLER", 11, "CONFLICT", true},
        {"released by the vehicle", 3, "released", 0, "RELEASED", true},
        {"release with a reason", 3, "released", 4, "RECOVERING", true},
        {"expired", 2, "expired", 0, "EXPIRED", true},
        {"rejected", 1, "rejected", 3, "RECOVERING", true},
    };
    std::uint64_t id = 100;
    for (const Case& c : cases) {
        // A new id for each row, 101 to 105, so that each status answers its own request. The
        // lease is shared by all rows, which is why the failure count is compared with its value
        // just before the status and not with a fixed number.
        pending(++id, kVantor, c.action);
        const auto before = vehicle().authority_leases.at(kVantor).failure_count;
        status(id, kVantor, c.state, 0, c.reason);
        const auto v = vehicle();
        EXPECT_EQ(v.authority_state, c.shown) << c.name;
        EXPECT_EQ(v.authority_leases.at(kVantor).requires_revalidation, c.revalidate) << c.name;
        EXPECT_EQ(v.authority_leases.at(kVantor).failure_count, before + 1) << c.name;
    }
    // A media lease alone leaves the primary scope without one: "WAIT".
    pending(200, kMedia, 1, "uav-2");
    status(200, kMedia, "controller", 300000, 0, "uav-2");
    EXPECT_EQ(vehicle("c1::uav-2").authority_state, "WAIT");
}

TEST_F(Feedback, StatusesThatAnswerNothingOfTheirsAreIgnored) {
    pending(7, kVantor, 1);
    // Both statuses carry the pending id 7 but fail the match, one on scope and one on entity.
    // Neither may consume the request or fall back to the unsolicited way, which would accept the
    // id because the lease remembers 7.
    status(7, kMedia, "controller", 300000, 0);          // another scope
    status(7, kVantor, "controller", 300000, 0, "uav-2");  // another entity
    EXPECT_TRUE(vehicle().authority_leases.at(kVantor).pending) << "the request stays pending";
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").pending_authority.size(); }),
              1u);
    status(99, kVantor, "controller", 300000, 0);  // no request, no lease asked under 99
    EXPECT_EQ(vehicle().authority_leases.at(kVantor).state, "WAIT");

    // Unsolicited, but under the id the vehicle last asked with: applied, operation kept.
    status(7, kVantor, "controller", 300000, 0);
    locked([](TessnetMonitorInner& inner) {
        auto& l = inner.vehicles.at(kUav).authority_leases.at(kVantor);
        // A marker that differs from the "claim" just stored, so an unwanted write of the
        // operation would show.
        l.last_operation = "renew";
    });
    // The id is found on the first scope's lease while the status names the media scope, which has
    // no lease yet; one is created and written.
    status(7, kMedia, "controller", 300000, 0);
    const auto v = vehicle();
    EXPECT_EQ(v.authority_leases.at(kMedia).state, "CONTROLLER") << "the named scope's lease is made";
    // An unsolicited status answers no request, so there is no operation to record on the new
    // lease.
    EXPECT_EQ(v.authority_leases.at(kMedia).last_operation, "");
    EXPECT_EQ(v.authority_leases.at(kVantor).last_operation, "renew");

    // Malformed and foreign statuses change nothing.
    process_authority(*state, message(4, "authority.status", {1, 2, 3}, 7, "uav-1"));
    auto other = message(4, "authority.status",
                         protocol::encode_authority_status({kVantor, "rejected", 0, 3, ""}).value(), 7, "uav-1");
    // The connection has session 5; a message from session 6 must not reach its leases, even with
    // an id the lease knows.
    other.session_id = 6;
    process_authority(*state, other);
    EXPECT_EQ(vehicle().authority_leases.at(kVantor).state, "CONTROLLER");
}

TEST_F(Feedback, AVehicleKeepsItsNewestActionStatesEachWithABoundedDetail) {
    // The three-byte character starts at byte 1023, one before the limit of 1024, so a plain cut
    // would keep its first byte alone.
    const std::string long_detail = std::string(kActionDetailBytesLimit - 1, 'a') + "\xe4\xb8\xad" + std::string(5000, 'b');
    // 64 + 36 = 100 actions, so ids 1 to 36 are evicted and 37 to 100 remain.
    const std::uint64_t count = kActionStatesPerVehicle + 36;
    for (std::uint64_t id = 1; id <= count; ++id) {
        auto payload = protocol::encode_action_update({3, 0, 10, long_detail}).value();
        process_action(*state, message(2, "action_update", std::move(payload), id, "uav-1"));
        // One millisecond apart, so each record has its own update time and the order of eviction
        // does not rest on ties.
        clock.advance(std::chrono::milliseconds(1));
    }
    // The oldest kept is updated again, so a new action makes the next oldest go.
    auto again = protocol::encode_action_update({4, 0, 100, "done"}).value();
    // Id 37 is the oldest of those kept; the update gives it a newer time than 100 and leaves 38
    // as the oldest. Id 101 then pushes the count to 65 and 38 goes.
    process_action(*state, message(2, "action_update", std::move(again), 37, "uav-1"));
    clock.advance(std::chrono::milliseconds(1));
    auto fresh = protocol::encode_action_update({2, 0, 0, "new"}).value();
    process_action(*state, message(2, "action_update", std::move(fresh), count + 1, "uav-1"));
    const auto states = vehicle().action_states;
    ASSERT_EQ(states.size(), kActionStatesPerVehicle);
    EXPECT_TRUE(states.contains(37));
    EXPECT_FALSE(states.contains(38));
    EXPECT_TRUE(states.contains(39));
    EXPECT_TRUE(states.contains(count + 1));
    const std::string& detail = states.at(count).detail;
    EXPECT_EQ(detail, std::string(kActionDetailBytesLimit - 1, 'a')) << "cut before the three-byte character";
}

// Goals sent to a vehicle that never answers are bounded like its updates.
TEST_F(Feedback, SentGoalsOfAVehicleThatNeverAnswersKeepOnlyTheBound) {
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(kUav);
        for (std::uint64_t id = 1; id <= 10 * kActionStatesPerVehicle; ++id) {
            // Adding the id gives each record a later time without moving the clock. Of ids 1 to
            // 640, the last 64 remain, 577 to 640.
            record_sent(v, id, "ugvMovePoint", inner.now_ms() + id);
        }
    });
    const auto states = vehicle().action_states;
    ASSERT_EQ(states.size(), kActionStatesPerVehicle);
    EXPECT_TRUE(states.contains(10 * kActionStatesPerVehicle));
    EXPECT_FALSE(states.contains(1));
}

// A message naming no entity, on a connection with one vehicle, is that vehicle's: its
// unsolicited authority statuses and its controller states alike.
TEST_F(Feedback, AMessageNamingNoEntityIsTheOnlyVehiclesEverywhere) {
    // The second vehicle stays in the state but is no longer listed on the connection, and it is
    // this list that makes the first one the only candidate.
    locked([](TessnetMonitorInner& inner) { inner.connections.at("c1").vehicle_keys = {kUav}; });
    locked([&](TessnetMonitorInner& inner) {
        auto& leases = inner.vehicles.at(kUav).authority_leases;
        leases.emplace(kVantor, model::AuthorityLease::create(kVantor, clock.steady_now()));
        // No request is pending under 12, so the status has to take the unsolicited way, which
        // needs the vehicle to be found from the message first.
        leases.at(kVantor).last_correlation_id = 12;
    });
    status(12, kVantor, "controller", 300000, 0, "");
    EXPECT_EQ(vehicle().authority_leases.at(kVantor).state, "CONTROLLER");

    auto [telemetry, receiver] = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4);
    const auto carrier = message(4, "UavControlState", {}, 0, "");
    // The control state is passed already built, so the carrier's empty payload does not matter;
    // the carrier serves to find the vehicle. Both projections must settle on the same one, though
    // its agent type is "uav".
    projection::apply_uav_control_state(*state, carrier, {}, telemetry);
    projection::apply_ugv_control_state(*state, carrier, {}, telemetry);
    const auto v = vehicle();
    ASSERT_TRUE(v.uav_control_state);
    EXPECT_EQ(v.uav_control_state->entity_uid, "uav-1");
    ASSERT_TRUE(v.ugv_control_state);
    EXPECT_EQ(v.ugv_control_state->entity_uid, "uav-1");
}

TEST_F(Feedback, ActionUpdatesRecordTheirPhaseAndAnEventEach) {
    auto update = [&](protocol::Bytes payload, std::uint64_t correlation_id, std::string channel = "uav-1") {
        process_action(*state, message(2, "action_update", std::move(payload), correlation_id, std::move(channel)));
    };
    locked([](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(kUav);
        // Stands for a goal being re-sent under id 8, which running (3) must leave in place and
        // succeeded (4) must remove.
        v.continuous_control = model::ContinuousControl{};
        v.continuous_control->correlation_id = 8;
    });
    update(protocol::encode_action_update({3, 0, 10, "go"}).value(), 8);
    EXPECT_TRUE(vehicle().continuous_control) << "running does not end the goal";
    update(protocol::encode_action_update({4, 0, 100, "done"}).value(), 8);
    EXPECT_FALSE(vehicle().continuous_control) << "succeeded ends it";
    EXPECT_EQ(vehicle().action_states.at(8).phase, "succeeded");

    // Phase 0 or 8, progress 101, short or trailing bytes: nothing.
    auto good = protocol::encode_action_update({2, 0, 5, "x"}).value();
    // One byte more than a valid update: the decoder must refuse what it cannot account for, not
    // ignore the rest.
    auto trailing = good;
    trailing.push_back(0);
    for (const auto& bad : {protocol::encode_action_update({0, 0, 0, ""}).value(),
                            protocol::encode_action_update({8, 0, 0, ""}).value(),
                            protocol::encode_action_update({2, 0, 101, ""}).value(), protocol::Bytes{1, 0, 0},
                            trailing}) {
        update(bad, 9);
    }
    // Two vehicles on the connection: a message naming none belongs to no vehicle.
    update(good, 10, "");
    // Three events: two for id 8 and one for id 10, which has no vehicle and therefore no label.
    // The five bad payloads under id 9 left neither an event nor a record.
    locked([](TessnetMonitorInner& inner) {
        EXPECT_FALSE(inner.vehicles.at(kUav).action_states.contains(9));
        ASSERT_EQ(inner.events.size(), 3u);
        EXPECT_EQ(inner.events[2].summary, "action");
        EXPECT_EQ(inner.events[2].command_phase, "accepted");
        EXPECT_EQ(inner.events[2].correlation_id, 10u);
    });
}

// A goal is only "sent" until the vehicle speaks: its update makes it accepted, and a goal
// the vehicle never answers ends as expired, with the reason, once the wait has passed.
TEST_F(Feedback, AGoalTheVehicleNeverAnswersEndsAsExpiredAfterTheWait) {
    auto update = [&](std::uint8_t phase, std::uint64_t correlation_id) {
        process_action(*state, message(2, "action_update", protocol::encode_action_update({phase, 0, 0, ""}).value(),
                                       correlation_id, "uav-1"));
    };
    update(2, 13);  // its first update came before the goal's record
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(kUav);
        // Ids 11 and 12 become "sent", while 13 already has a record from its early update and
        // keeps "accepted".
        for (const std::uint64_t id : {11, 12, 13}) record_sent(v, id, "ugvMovePoint", inner.now_ms());
        v.continuous_control = model::ContinuousControl{};
        v.continuous_control->correlation_id = 11;
    });
    EXPECT_EQ(vehicle().action_states.at(11).phase, "sent");
    EXPECT_EQ(vehicle().action_states.at(13).phase, "accepted");
    update(2, 12);
    EXPECT_EQ(vehicle().action_states.at(12).phase, "accepted");

    // At 7999 ms the wait is not over; one more millisecond reaches 8000 and ends it. Only 11 is
    // still "sent" by then, so the count is 1.
    clock.advance(std::chrono::milliseconds(kActionUpdateWaitMs - 1));
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return expire_unanswered(inner); }), 0u);
    EXPECT_EQ(vehicle().action_states.at(11).phase, "sent");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return expire_unanswered(inner); }), 1u);
    const auto v = vehicle();
    EXPECT_EQ(v.action_states.at(11).phase, "expired");
    EXPECT_EQ(v.action_states.at(11).detail, "action update timed out after 8000 ms");
    EXPECT_EQ(v.action_states.at(12).phase, "accepted");
    EXPECT_FALSE(v.continuous_control) << "an unanswered goal is no longer re-sent";
    locked([](TessnetMonitorInner& inner) {
        ASSERT_FALSE(inner.events.empty());
        const auto& last = inner.events.back();
        EXPECT_EQ(last.correlation_id, 11u);
        EXPECT_EQ(last.command_phase, "expired");
        EXPECT_EQ(last.summary, "ugvMovePoint");
        EXPECT_EQ(last.detail, "action update timed out after 8000 ms");
    });
    // The clock has not moved, but 11 now reads "expired" and no longer qualifies.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return expire_unanswered(inner); }), 0u) << "ended once";
}

}  // namespace
}  // namespace tessnet_monitor::runtime::feedback_handler
