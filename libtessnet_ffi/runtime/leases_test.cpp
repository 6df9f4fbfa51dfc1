/*
 * Runs a vehicle runtime on loopback against a scripted station and checks leases from three
 * sides: the status replies, `has_authority`, and the events that actions cause. `exchange` sends
 * a request and reads its reply from the wire, while `act` sends an action and waits for the
 * message or error event it leads to. The fixture opens both station sessions before a test body
 * starts, and the steps within a test build on the leases left by earlier ones. A derived fixture
 * adds a scope resolver to the configuration and records the types it is asked about.
 */
#include "libtessnet_ffi/runtime/leases.hpp"

#include <gtest/gtest.h>

#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::ScriptedPeer;
using namespace std::chrono_literals;

const ProfileDescriptor kMobility{"org.tessnet.mobility", 1, 2, ""};
// Both sessions share one connection and so one peer id; the session id alone tells these two
// holders apart.
constexpr std::uint64_t kA = 5;
constexpr std::uint64_t kB = 6;

// The channel a status reply should carry: the uid of a single entity target, otherwise empty.
std::string single_entity_uid(const Envelope& e) {
    return e.target.kind == TargetKind::entity && e.target.uids.size() == 1 ? e.target.uids[0] : "";
}

// A vehicle runtime managing "uav-1" and "uav-2", and a scripted station with two
// sessions (two holders) on one connection.
class Leases : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeConfig config = testing::loopback_config("vehicle-1");
        config.profiles = profiles();
        config.group_ids = {"fleet"};
        config.entities.resize(2);
        config.entities[0].uid = "uav-1";
        config.entities[1].uid = "uav-2";
        // Called from `SetUp` rather than a constructor, so a derived fixture's overrides take
        // effect, and before `start`, so the runtime begins with what they set.
        configure(config);
        ASSERT_EQ(runtime_.start(config), 0);
        station_.emplace(ScriptedPeer::connect(runtime_.listening_port()));
        ASSERT_TRUE(station_->open_session(kA, "gcs-1", default_shared_secret(), profiles()));
        ASSERT_TRUE(station_->open_session(kB, "gcs-1", default_shared_secret(), profiles()));
        // Leases are stored under the runtime's own id for this connection, so `has_authority` has
        // to be asked with that one and not with "gcs-1".
        peer_id_ = station_->runtime_side_peer_id();
    }

    virtual std::vector<ProfileDescriptor> profiles() const { return {kMobility}; }
    virtual void configure(RuntimeConfig&) {}

    static Envelope request(std::uint64_t session, std::uint8_t op, AuthorityRequest body,
                            TargetSelector target = TargetSelector::entity("uav-1")) {
        Envelope e = testing::session_envelope(session, "authority.request", encode(body), 1, "gcs-1");
        e.family = family::authority;
        e.operation = op;
        e.target = std::move(target);
        // Shared by all tests in the process and starting at 501, so each request has its own id
        // and a reply's `correlation_id` shows which one it answers.
        static std::uint64_t next_id = 500;
        e.message_id = ++next_id;
        return e;
    }

    // Sends the request and reads its status reply.
    std::optional<AuthorityStatus> exchange(ScriptedPeer& peer, const Envelope& e) {
        // The result is empty if sending, reading or decoding fails.
        if (!peer.send_envelope(e)) return std::nullopt;
        const auto reply = peer.read_envelope();
        if (!reply) return std::nullopt;
        // These are EXPECT checks because the ASSERT forms return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(reply->family, family::authority);
        EXPECT_EQ(reply->operation, 4);
        EXPECT_EQ(reply->correlation_id, e.message_id);
        EXPECT_EQ(reply->session_id, e.session_id);
        EXPECT_EQ(reply->type, (TypeRef{"tessnet.core", 2, 0, "authority.status"}));
        // The reply goes back to the uid the request named as its source, so a test using another
        // station has to set `source_uid` to match.
        EXPECT_EQ(reply->target, TargetSelector::endpoint(e.source_uid));
        EXPECT_EQ(reply->channel, single_entity_uid(e));
        EXPECT_EQ(reply->source_uid, "vehicle-1");
        AuthorityStatus status;
        if (!decode(reply->payload, &status)) return std::nullopt;
        return status;
    }

    std::optional<AuthorityStatus> exchange(const Envelope& e) { return exchange(*station_, e); }

    // The event an action of the station caused: a message or an error.
    std::optional<RuntimeEvent> act(std::uint64_t session, std::uint8_t op, TargetSelector target,
                                    TypeRef type = {"org.tessnet.mobility", 1, 0, "mobility.goal"}) {
        // `type.name` is read here, before `type` is moved into the envelope below.
        Envelope e = testing::session_envelope(session, type.name, {}, 1, "gcs-1");
        e.family = family::action;
        e.operation = op;
        e.type = std::move(type);
        e.target = std::move(target);
        // Counts up from 1 within a test, so the wait below cannot take an earlier action's event
        // for this one.
        e.correlation_id = ++actions_;
        if (!station_->send_envelope(e)) return std::nullopt;
        const auto seen = events_.wait_for([&](const RuntimeEvent& ev) {
            return ev.envelope.family == family::action && ev.envelope.correlation_id == actions_ &&
                   (ev.kind == RuntimeEventKind::message || ev.kind == RuntimeEventKind::error);
        });
        if (!seen) return std::nullopt;
        return seen->event;
    }

    Runtime runtime_;
    // Declared after `runtime_`, which it is built from; it is therefore also destroyed before it.
    testing::EventRecorder events_{runtime_};
    std::optional<ScriptedPeer> station_;
    std::string peer_id_;
    std::uint64_t actions_ = 0;
};

TEST_F(Leases, ExchangesFollowTheLeaseTable) {
    struct Step {
        const char* name;
        std::uint64_t session;
        std::uint8_t op;
        AuthorityRequest body;
        std::string state;
        std::uint16_t code;
        std::string message;
    };
    // The order matters, as each step meets the table the previous ones left. B takes "s" from A
    // by pre-emption, so A's renew and release fail with 8 (unauthorized), while B's plain acquire
    // had failed with 11 (conflict). Once B has released "s", a second release finds nothing and
    // fails the same way.
    const Step steps[] = {
        {"A acquires", kA, 1, {"s", 1000, false}, "controller", 0, "authority granted"},
        {"B is refused", kB, 1, {"s", 1000, false}, "rejected", 11, "authority is held by another session"},
        {"B pre-empts", kB, 1, {"s", 1000, true}, "controller", 0, "authority granted"},
        {"displaced A cannot renew", kA, 2, {"s", 1000, false}, "rejected", 8,
         "authority cannot be renewed by this session"},
        {"displaced A cannot release", kA, 3, {"s", 1000, false}, "rejected", 8,
         "authority is not owned by this session"},
        {"B acquires again", kB, 1, {"s", 1000, false}, "controller", 0, "authority refreshed"},
        {"B renews", kB, 2, {"s", 2000, false}, "controller", 0, "authority renewed"},
        {"B releases", kB, 3, {"s", 1000, false}, "released", 0, "authority released"},
        {"B releases twice", kB, 3, {"s", 1000, false}, "rejected", 8, "authority is not owned by this session"},
        {"nobody renews what nobody holds", kA, 2, {"s", 1000, false}, "rejected", 8,
         "authority cannot be renewed by this session"},
        {"longest lease", kA, 1, {"s2", 3'600'000, false}, "controller", 0, "authority granted"},
        {"same entity, other scope", kB, 1, {"s3", 1000, false}, "controller", 0, "authority granted"},
        {"unknown operation echoes the request", kA, 9, {"s", 1000, false}, "rejected", 1,
         "invalid authority request"},
    };
    for (const Step& step : steps) {
        const auto status = exchange(request(step.session, step.op, step.body));
        ASSERT_TRUE(status.has_value()) << step.name;
        EXPECT_EQ(status->state, step.state) << step.name;
        EXPECT_EQ(status->code, step.code) << step.name;
        EXPECT_EQ(status->message, step.message) << step.name;
        // Scope and lease come back in refusals too, because the requests in this table are well
        // formed, even the one with operation 9.
        EXPECT_EQ(status->scope, step.body.scope) << step.name;
        EXPECT_EQ(status->lease_ms, step.body.lease_ms) << step.name;
    }
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kA, "uav-1", "s2"));
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kB, "uav-1", "s3"));
    // B released "s" along the way, so just "s2" and "s3" are still held at the end.
    EXPECT_FALSE(runtime_.has_authority(peer_id_, kB, "uav-1", "s"));
}

TEST_F(Leases, InvalidRequestsAreAnsweredWithoutScopeOrLease) {
    struct Case {
        const char* name;
        Envelope envelope;
    };
    // Starts as a valid acquire, so the two-byte payload is the sole reason for its refusal.
    Envelope undecodable = request(kA, 1, {"s", 1000, false});
    undecodable.payload = {1, 2};
    const Case cases[] = {
        {"lease of 0 ms", request(kA, 1, {"s", 0, false})},
        {"lease over an hour", request(kA, 1, {"s", 3'600'001, false})},
        {"empty scope", request(kA, 1, {"", 1000, false})},
        {"group target", request(kA, 1, {"s", 1000, false}, TargetSelector::group("fleet"))},
        {"two entities", request(kA, 1, {"s", 1000, false}, {TargetKind::entity, {"uav-1", "uav-2"}})},
        {"undecodable payload", undecodable},
    };
    for (const Case& c : cases) {
        const auto status = exchange(c.envelope);
        ASSERT_TRUE(status.has_value()) << c.name;
        // The fields are scope, state, lease, code and message. Scope and lease stay empty and 0
        // because the handler answers before it copies them from the request, even where the
        // request did name them.
        EXPECT_EQ(*status, (AuthorityStatus{"", "rejected", 0, 1, "invalid authority request"})) << c.name;
    }
    // The runtime answers such requests itself, so not even the invalid ones show up as events.
    EXPECT_EQ(events_.count([](const RuntimeEvent& e) { return e.envelope.family == family::authority; }),
              0u);
}

TEST_F(Leases, ActionsNeedTheSendersLiveLease) {
    const auto no_lease = act(kA, 1, TargetSelector::entity("uav-1"));
    ASSERT_TRUE(no_lease.has_value());
    EXPECT_EQ(no_lease->kind, RuntimeEventKind::error);
    EXPECT_EQ(no_lease->error_code, 8);
    EXPECT_EQ(no_lease->error_text, "no active authority lease for entity and profile scope");

    // No resolver is configured in this fixture, so the scope an action needs is its type's
    // namespace, which is the one acquired here.
    ASSERT_EQ(exchange(request(kA, 1, {"org.tessnet.mobility", 60'000, false}))->code, 0);
    EXPECT_EQ(act(kA, 1, TargetSelector::entity("uav-1"))->kind, RuntimeEventKind::message);
    EXPECT_EQ(act(kA, 3, TargetSelector::entity("uav-1"))->kind, RuntimeEventKind::message);
    // Session B shares A's connection but not its lease.
    EXPECT_EQ(act(kB, 1, TargetSelector::entity("uav-1"))->error_code, 8);
    // Operation 2 is not subject to leases and gets through although B holds none.
    EXPECT_EQ(act(kB, 2, TargetSelector::entity("uav-1"))->kind, RuntimeEventKind::message);
    // The lease covers "uav-1" alone; the same scope on another entity is a different key.
    EXPECT_EQ(act(kA, 1, TargetSelector::entity("uav-2"))->error_code, 8);
    // Fails on its target although A holds a live lease. The code is 8 as for a missing lease, so
    // the text has to tell the two refusals apart.
    const auto group = act(kA, 1, TargetSelector::group("fleet"));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->error_code, 8);
    EXPECT_EQ(group->error_text, "actions require exactly one entity target");
}

TEST_F(Leases, ExpiredLeaseIsGoneForTheNextRequest) {
    // One millisecond is the shortest lease accepted.
    ASSERT_EQ(exchange(request(kA, 1, {"s", 1, false}))->code, 0);
    // Asking does not erase the expired entry, so the renew below is what meets it and clears it
    // away.
    ASSERT_TRUE(testing::eventually([&] { return !runtime_.has_authority(peer_id_, kA, "uav-1", "s"); }));
    // Renewing does not revive an expired lease, even for the session that held it.
    EXPECT_EQ(exchange(request(kA, 2, {"s", 1000, false}))->code, 8);
    // B does not pre-empt, so "granted" shows that nothing of A's lease was left.
    EXPECT_EQ(exchange(request(kB, 1, {"s", 1000, false}))->message, "authority granted");
}

TEST_F(Leases, HolderThatGoesAwayTakesItsLeasesAlong) {
    // A second connection has a peer id of its own, so closing it leaves the station's sessions
    // alone.
    ScriptedPeer other = ScriptedPeer::connect(runtime_.listening_port());
    ASSERT_TRUE(other.open_session(9, "gcs-2", default_shared_secret(), {kMobility}));
    Envelope grab = request(9, 1, {"s", 60'000, false});
    // `request` fills in "gcs-1", while this session was opened as "gcs-2".
    grab.source_uid = "gcs-2";
    ASSERT_EQ(exchange(other, grab)->code, 0);
    EXPECT_EQ(exchange(request(kA, 1, {"s", 1000, false}))->code, 11);
    other.close();
    // Without this wait the next request could reach the runtime before it has noticed the close
    // and be refused with 11.
    ASSERT_TRUE(events_.wait_for(testing::session_event(SessionState::closed)));
    // The lease had been granted for 60 seconds and A does not pre-empt, so it was the close that
    // freed it.
    EXPECT_EQ(exchange(request(kA, 1, {"s", 1000, false}))->message, "authority granted");
}

TEST_F(Leases, StatusRepliesReachSubscribersAndChangeNothing) {
    Envelope status = request(kA, 4, {"s", 1000, false});
    status.payload = encode(AuthorityStatus{"s", "controller", 1000, 0, "authority granted"});
    ASSERT_TRUE(station_->send_envelope(status));
    // The envelope still has the type name that `request` gave it; operation 4 alone makes it a
    // status, which the handler passes on instead of answering.
    const auto seen = events_.wait_for(testing::message_event("authority.request"));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->event.envelope.operation, 4);
    // The payload claims that A is the controller, but a status received from a peer never reaches
    // the lease table.
    EXPECT_FALSE(runtime_.has_authority(peer_id_, kA, "uav-1", "s"));
}

TEST_F(Leases, EntitiesAndRevocationDropLeasesSilently) {
    ASSERT_EQ(exchange(request(kA, 1, {"s", 60'000, false}))->code, 0);
    ASSERT_EQ(exchange(request(kA, 1, {"s", 60'000, false}, TargetSelector::entity("uav-2")))->code, 0);
    ASSERT_EQ(exchange(request(kB, 1, {"t", 60'000, false}))->code, 0);

    std::vector<EntityDescriptor> invalid(2);
    invalid[0].uid = "uav-1";
    invalid[1].uid = "bad uid";
    // One bad uid refuses the whole list. "uav-2" is missing from it, yet its lease survives, so a
    // refused list changes nothing.
    EXPECT_EQ(runtime_.set_entities(invalid), 1);
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kA, "uav-2", "s"));

    std::vector<EntityDescriptor> only_first(1);
    only_first[0].uid = "uav-1";
    EXPECT_EQ(runtime_.set_entities(only_first), 0);
    // Leaving an entity out of an accepted list ends its leases, while those on "uav-1" carry on.
    EXPECT_FALSE(runtime_.has_authority(peer_id_, kA, "uav-2", "s"));
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kA, "uav-1", "s"));

    // A uid on which the session holds nothing matches no lease; it must not be taken for the
    // empty list, which means every entity.
    runtime_.revoke_authority(peer_id_, kA, {"uav-9"});
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kA, "uav-1", "s"));
    runtime_.revoke_authority(peer_id_, kA, {});
    EXPECT_FALSE(runtime_.has_authority(peer_id_, kA, "uav-1", "s"));
    // B has the same peer id as A, so this shows that revocation also compares the session.
    EXPECT_TRUE(runtime_.has_authority(peer_id_, kB, "uav-1", "t"));

    EXPECT_EQ(runtime_.set_entities({}), 0);
    EXPECT_FALSE(runtime_.has_authority(peer_id_, kB, "uav-1", "t"));
}

// A vehicle whose own vendor goal types run under the mobility lease: the resolver names
// the scope for the types it knows and leaves every other type to its namespace.
class ScopedLeases : public Leases {
protected:
    std::vector<ProfileDescriptor> profiles() const override {
        return {kMobility, {"com.kestrane.vantor", 2, 17, ""}};
    }
    void configure(RuntimeConfig& config) override {
        config.authority_scope_resolver = [this](const TypeRef& type) -> std::string {
            // Noted before the decision, so the tests can count calls for mapped and unmapped
            // types alike.
            resolved_.push_back(type);
            if (type.ns == "com.kestrane.vantor" && type.name.starts_with("Ugv")) return "org.tessnet.mobility";
            // An empty answer makes the runtime fall back to the type's namespace.
            return "";
        };
    }

    // Only the vehicle's receive thread writes it; read after the action's event arrived.
    std::vector<TypeRef> resolved_;
};

TEST_F(ScopedLeases, ResolverPicksTheLeaseAGoalNeeds) {
    struct Case {
        const char* type_ns;
        const char* type_name;
        const char* held_scope;  // the one lease the station holds, or none
        bool delivered;
    };
    // "UgvVelocityGoal" resolves to the mobility scope, so a lease on "com.kestrane.vantor" does
    // not help it. "TakeoffGoal" lacks the "Ugv" prefix and needs exactly that lease.
    const Case cases[] = {
        {"com.kestrane.vantor", "UgvVelocityGoal", "org.tessnet.mobility", true},
        {"com.kestrane.vantor", "UgvHoldGoal", "org.tessnet.mobility", true},
        {"com.kestrane.vantor", "UgvMovePointGoal", "org.tessnet.mobility", true},
        // A mapped type no longer runs under its namespace's lease.
        {"com.kestrane.vantor", "UgvVelocityGoal", "com.kestrane.vantor", false},
        {"com.kestrane.vantor", "UgvVelocityGoal", nullptr, false},
        // An unmapped type keeps its namespace as the scope.
        {"com.kestrane.vantor", "TakeoffGoal", "org.tessnet.mobility", false},
        {"com.kestrane.vantor", "TakeoffGoal", "com.kestrane.vantor", true},
        {"org.tessnet.mobility", "mobility.goal", "org.tessnet.mobility", true},
        {"org.tessnet.mobility", "mobility.goal", "com.kestrane.vantor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type_name) + " under " + (c.held_scope ? c.held_scope : "no lease"));
        // Clears what the previous case may have left. Releasing a scope that is not held is
        // refused, so the test asks just for an answer and not for success.
        for (const char* scope : {"org.tessnet.mobility", "com.kestrane.vantor"}) {
            const auto released = exchange(request(kA, 3, {scope, 60'000, false}));
            ASSERT_TRUE(released.has_value());
        }
        if (c.held_scope != nullptr) {
            ASSERT_EQ(exchange(request(kA, 1, {c.held_scope, 60'000, false}))->code, 0);
        }
        // The version follows the profile the sessions were opened with: 1 for mobility, 2 for the
        // vendor namespace.
        const TypeRef type{c.type_ns, std::string_view(c.type_ns) == "org.tessnet.mobility" ? std::uint16_t{1} : std::uint16_t{2}, 0,
                           c.type_name};
        resolved_.clear();
        const auto seen = act(kA, 1, TargetSelector::entity("uav-1"), type);
        ASSERT_TRUE(seen.has_value());
        // One action asks the resolver once, with the type exactly as it was sent.
        ASSERT_EQ(resolved_.size(), 1u);
        EXPECT_EQ(resolved_.front(), type);
        if (c.delivered) {
            EXPECT_EQ(seen->kind, RuntimeEventKind::message);
            EXPECT_EQ(seen->envelope.type, type);
        } else {
            EXPECT_EQ(seen->kind, RuntimeEventKind::error);
            EXPECT_EQ(seen->error_code, 8);
            EXPECT_EQ(seen->error_text, "no active authority lease for entity and profile scope");
        }
    }
}

TEST_F(ScopedLeases, ResolverIsNotAskedForWhatNeedsNoLease) {
    const TypeRef type{"com.kestrane.vantor", 2, 0, "UgvVelocityGoal"};
    EXPECT_EQ(act(kA, 2, TargetSelector::entity("uav-1"), type)->kind, RuntimeEventKind::message);
    // The target is rejected before the resolver is reached, so neither of these two actions
    // leaves a trace in `resolved_`.
    EXPECT_EQ(act(kA, 1, TargetSelector::group("fleet"), type)->error_text, "actions require exactly one entity target");
    EXPECT_TRUE(resolved_.empty());
}

// A resolver given to the running endpoint (as a host of the C interface does) takes over
// from the one it started with, and an empty one gives every type its namespace back.
TEST_F(ScopedLeases, AResolverSetWhileRunningReplacesTheConfiguredOne) {
    // A scope that neither the type's namespace nor the configured resolver leads to, so the lease
    // is of no use until the resolver is replaced.
    ASSERT_EQ(exchange(request(kA, 1, {"org.tessnet.vehicle", 60'000, false}))->code, 0);
    const TypeRef type{"com.kestrane.vantor", 2, 0, "UgvVelocityGoal"};
    // The configured resolver still asks for the mobility scope here.
    EXPECT_EQ(act(kA, 1, TargetSelector::entity("uav-1"), type)->error_code, 8);
    runtime_.set_authority_scope_resolver([](const TypeRef&) { return std::string("org.tessnet.vehicle"); });
    EXPECT_EQ(act(kA, 1, TargetSelector::entity("uav-1"), type)->kind, RuntimeEventKind::message);
    runtime_.set_authority_scope_resolver({});
    // With no resolver the vendor goal needs its namespace's lease, which A has not held so far in
    // this test.
    ASSERT_EQ(exchange(request(kA, 1, {"com.kestrane.vantor", 60'000, false}))->code, 0);
    EXPECT_EQ(act(kA, 1, TargetSelector::entity("uav-1"), type)->kind, RuntimeEventKind::message);
}

}  // namespace
}  // namespace tessnet::v2
