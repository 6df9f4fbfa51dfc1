/*
 * Tests of the session hand-shake, profile negotiation, the limits a peer meets before it has
 * proved the shared secret, and the session table. Some tests join two full runtimes and compare
 * what both ends report; the rest put one runtime behind a scripted peer that can send frames out
 * of order, in excess or with wrong contents. Results are read in three ways: from recorded
 * events, from the runtime's session table, and from the replies on the scripted peer's wire. Many
 * checks rest on frames of one connection being handled in order, so a later frame with a visible
 * effect proves that the earlier ones were dealt with. Where silence is expected, the test
 * provokes one further reply and checks that it is the first to arrive.
 */
#include "libtessnet_ffi/runtime/sessions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::RuntimePair;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

using States = std::vector<SessionState>;

// Keeps the recorder's order and filters by session id alone, so sessions of two connections with
// the same id would be mixed into one list.
States session_states(const testing::EventRecorder& events, std::uint64_t session_id) {
    States states;
    for (const auto& r : events.all()) {
        if (r.event.kind == RuntimeEventKind::session && r.event.session.session_id == session_id) {
            states.push_back(r.event.session.state);
        }
    }
    return states;
}

// Mobility is offered by both ends in the pair test, where 1.2 is the lower minor and so brings
// its own label. The vendor profile is offered by the station alone, so it must end up unmatched
// on the vehicle.
const ProfileDescriptor kMobility12{"org.tessnet.mobility", 1, 2, "mobility"};
const ProfileDescriptor kVendor22{"com.kestrane.vantor", 2, 2, "vendor"};

// Both ends get the same secret unless a test passes another one, so a hand-shake fails on the
// secret just where a test asks for it.
RuntimeConfig with_profiles(std::string uid, std::vector<ProfileDescriptor> profiles,
                            std::string secret = default_shared_secret()) {
    RuntimeConfig config = testing::loopback_config(std::move(uid));
    config.profiles = std::move(profiles);
    config.shared_secret = std::move(secret);
    return config;
}

TEST(SecretsEqual, ComparesLengthThenEveryByte) {
    EXPECT_TRUE(secrets_equal("tessnet-sharing-phrase", "tessnet-sharing-phrase"));
    EXPECT_TRUE(secrets_equal("", ""));
    // Same length and a difference in the last byte alone, so a comparison that leaves out the end
    // would pass this pair.
    EXPECT_FALSE(secrets_equal("tessnet-sharing-phrase", "tessnet-sharing-phrasf"));
    // The expected secret is a prefix of the given one. Comparing just the expected length would
    // accept it, which is why the lengths must be equal first.
    EXPECT_FALSE(secrets_equal("tessnet-sharing-phrase", "tessnet-sharing-phrase!"));
    EXPECT_FALSE(secrets_equal("abc", ""));
}

TEST(ProfileNegotiation, FollowsTheVersionAndLabelRules) {
    struct Case {
        const char* name;
        ProfileDescriptor local;
        ProfileDescriptor remote;
        // An empty value means that no agreement is possible, and the remote id must then be
        // listed as unmatched.
        std::optional<ProfileDescriptor> agreed;
    };
    // The majors must be equal, then the lower minor wins and brings the label of the side that
    // offered it: local 1.4 "local" against remote 1.2 "remote" gives 1.2 "remote". With equal
    // minors neither side's label has precedence, so differing labels mean no match.
    const Case cases[] = {
        {"lower remote minor wins with its label", {"x", 1, 4, "local"}, {"x", 1, 2, "remote"},
         ProfileDescriptor{"x", 1, 2, "remote"}},
        {"lower local minor wins with its label", {"x", 1, 1, "local"}, {"x", 1, 3, "remote"},
         ProfileDescriptor{"x", 1, 1, "local"}},
        {"equal versions and labels", {"x", 1, 2, "same"}, {"x", 1, 2, "same"},
         ProfileDescriptor{"x", 1, 2, "same"}},
        {"equal versions, other labels", {"x", 1, 2, "a"}, {"x", 1, 2, "b"}, std::nullopt},
        {"other majors", {"x", 1, 2, ""}, {"x", 2, 2, ""}, std::nullopt},
        {"unknown locally", {"y", 1, 2, ""}, {"x", 1, 2, ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new record for each case, since negotiation fills the maps and lists of the record it
        // is given.
        SessionInfo s;
        negotiate_profiles({c.local}, {c.remote}, &s);
        if (c.agreed) {
            // Asserted before the lookup below, because at() throws on a missing key and would
            // hide which case failed.
            ASSERT_EQ(s.negotiated_profiles.count("x"), 1u) << c.name;
            EXPECT_EQ(s.negotiated_profiles.at("x"), *c.agreed) << c.name;
            EXPECT_TRUE(s.unmatched_profiles.empty()) << c.name;
        } else {
            EXPECT_TRUE(s.negotiated_profiles.empty()) << c.name;
            EXPECT_EQ(s.unmatched_profiles, std::vector<std::string>{"x"}) << c.name;
        }
    }
    // A later success for a repeated id overwrites; unmatched ids keep the peer's order.
    SessionInfo s;
    // Traced in the peer's order: "q" is unknown here and goes unmatched; "x" 1.1 against 1.5
    // gives minor 1; "x" 1.3 overwrites it with 3; "x" 2.0 fails on its major and is listed as
    // unmatched, yet leaves the agreed 1.3 in place. An id can therefore be in both results. The
    // local "z" was not offered by the peer and is in neither.
    negotiate_profiles({{"x", 1, 5, ""}, {"z", 1, 0, ""}},
                       {{"q", 1, 0, ""}, {"x", 1, 1, ""}, {"x", 1, 3, ""}, {"x", 2, 0, ""}}, &s);
    EXPECT_EQ(s.negotiated_profiles.at("x").minor, 3);
    EXPECT_EQ(s.unmatched_profiles, (std::vector<std::string>{"q", "x"}));
}

TEST(SessionHandShake, OpenerAndAcceptorReachActiveWithTheSameProfiles) {
    // The station's 1.2 "mobility" meets the vehicle's 1.4 "newer", so both ends must settle on
    // 1.2 with the label "mobility", although each computes it with local and remote swapped.
    RuntimePair pair(with_profiles("gcs-1", {kMobility12, kVendor22}),
                     with_profiles("vehicle-1", {{"org.tessnet.mobility", 1, 4, "newer"}}));
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_NE(id, 0u);
    // The acceptor reports a step for each message of the opener. The opener's own list, checked
    // next, starts at negotiated: it gets no event for the opening state it put itself in, nor one
    // for authenticated.
    EXPECT_EQ(session_states(*pair.vehicle_events, id),
              (States{SessionState::opening, SessionState::authenticated,
                      SessionState::negotiated, SessionState::active}));
    EXPECT_EQ(session_states(*pair.station_events, id),
              (States{SessionState::negotiated, SessionState::active}));

    SessionInfo station_side;
    SessionInfo vehicle_side;
    ASSERT_TRUE(pair.station.session(pair.to_vehicle, id, &station_side));
    ASSERT_TRUE(pair.vehicle.session(pair.to_station, id, &vehicle_side));
    EXPECT_EQ(station_side.negotiated_profiles, vehicle_side.negotiated_profiles);
    EXPECT_EQ(station_side.negotiated_profiles.at("org.tessnet.mobility"), kMobility12);
    EXPECT_EQ(station_side.remote_endpoint_uid, "vehicle-1");
    EXPECT_EQ(vehicle_side.remote_endpoint_uid, "gcs-1");
    EXPECT_TRUE(station_side.auth_verified);
    EXPECT_TRUE(vehicle_side.auth_verified);
    // Unmatched ids are those the other end offered and this end could not agree to. The vehicle
    // offered mobility alone, so the station has none, while the vehicle lists the vendor profile
    // it does not know.
    EXPECT_EQ(station_side.unmatched_profiles, std::vector<std::string>{});
    EXPECT_EQ(vehicle_side.unmatched_profiles, std::vector<std::string>{"com.kestrane.vantor"});
}

TEST(SessionHandShake, WrongSecretRejectsOnTheAcceptorAndLeavesTheOpenerWaiting) {
    for (const std::string secret : {"tessnet-sharing-phrasX", "tessnet-sharing-phrase!"}) {
        // The odd secret goes to the station alone; the vehicle keeps the default one and is the
        // end that has to refuse.
        RuntimePair pair(with_profiles("gcs-1", {}, secret), with_profiles("vehicle-1", {}));
        ASSERT_TRUE(pair.connect());
        // Opening still yields an id, because the secret is judged at the other end and the opener
        // cannot know the outcome yet.
        const std::uint64_t id = pair.station.open_session(pair.to_vehicle);
        ASSERT_NE(id, 0u);
        const auto rejected = pair.vehicle_events->wait_for(testing::session_event(SessionState::rejected));
        ASSERT_TRUE(rejected.has_value()) << secret;
        EXPECT_FALSE(rejected->event.session.auth_verified);
        // Everything the vehicle does is seen by the time it rejects the final "ready".
        ASSERT_TRUE(pair.vehicle_events->wait_for_count(
            [id](const RuntimeEvent& e) { return e.kind == RuntimeEventKind::session && e.session.session_id == id; }, 4));
        SessionInfo opener;
        // The four events awaited above run from the opener's hello to its ready, so the opener
        // sent its whole hand-shake without waiting for answers. No reply came to move it on,
        // which is why its record still says opening and has no remote uid.
        ASSERT_TRUE(pair.station.session(pair.to_vehicle, id, &opener));
        EXPECT_EQ(opener.state, SessionState::opening);
        EXPECT_EQ(opener.remote_endpoint_uid, "");
        EXPECT_EQ(pair.station_events->count(testing::any_event()), 1u) << "only the link event";
    }
}

// A scripted opener in front of one runtime, for the odd rows of the hand-shake.
class ScriptedOpener : public ::testing::Test {
protected:
    // The port is known once the runtime has started, hence the order here. Waiting for the link
    // event keeps a test from sending before the runtime has reported the connection.
    void SetUp() override {
        ASSERT_EQ(runtime_.start(with_profiles("vehicle-1", {kMobility12})), 0);
        peer_.emplace(ScriptedPeer::connect(runtime_.listening_port()));
        ASSERT_TRUE(events_.wait_for(testing::link_event(true)));
    }

    // The message id sent, 0 when sending failed.
    std::uint64_t send(SessionOperation op, Bytes payload, std::uint64_t correlation = 0,
                       std::string source = "gcs-1", std::uint64_t session_id = 5) {
        // The envelope is kept in a variable so that its message id can be handed back; a test
        // compares it with the correlation id of the reply.
        const Envelope e = testing::control_envelope(session_id, std::move(source), op,
                                                     std::move(payload), correlation);
        return peer_->send_envelope(e) ? e.message_id : 0;
    }

    // Sends one application envelope of the session and returns the event it caused.
    std::optional<RuntimeEvent> judge(std::uint64_t session_id, TargetSelector target, TypeRef type) {
        Envelope e = testing::session_envelope(session_id, "probe", {}, 1, "gcs-1");
        e.target = std::move(target);
        e.type = std::move(type);
        // A number of its own for each probe lets the wait below tell this envelope's event from
        // those of earlier probes. Counting up before use makes the first one 1, so it differs
        // from the 0 that stands for no correlation.
        e.correlation_id = ++probes_;
        // An empty result means that sending failed or that no matching event came in time;
        // callers assert on it before they look at the event.
        if (!peer_->send_envelope(e)) return std::nullopt;
        const auto seen = events_.wait_for([&](const RuntimeEvent& ev) {
            return (ev.kind == RuntimeEventKind::message || ev.kind == RuntimeEventKind::error) &&
                   ev.envelope.correlation_id == probes_;
        });
        if (!seen) return std::nullopt;
        return seen->event;
    }

    std::uint64_t probes_ = 0;

    // The state after the n-th session event of the session.
    std::optional<SessionState> state_after(std::size_t n, std::uint64_t session_id = 5) {
        // The position counts from 1 and covers this session's events alone. Events that arrive
        // after the n-th do not alter the answer, so a test may send several frames first and
        // check the steps afterwards.
        auto of_session = [session_id](const RuntimeEvent& e) {
            return e.kind == RuntimeEventKind::session && e.session.session_id == session_id;
        };
        if (!events_.wait_for_count(of_session, n)) return std::nullopt;
        return session_states(events_, session_id).at(n - 1);
    }

    // The record's state now; nothing when there is no record. Session events of a peer
    // in its hand-shake come a burst a second, so a test of many records asks the table.
    std::optional<SessionState> state_of(std::uint64_t session_id) {
        // Reads the table at once, without waiting. A caller needs a reply, or a retry through
        // eventually(), to be sure that the frame it sent has been handled.
        SessionInfo s;
        if (!runtime_.session(peer_->runtime_side_peer_id(), session_id, &s)) return std::nullopt;
        return s.state;
    }

    // The order of these members matters: the recorder is built from the runtime, and as members
    // are destroyed in reverse, the peer goes first, then the recorder, then the runtime it refers
    // to.
    Runtime runtime_;
    testing::EventRecorder events_{runtime_};
    // Optional because it can be connected only in SetUp, once the runtime is listening.
    std::optional<ScriptedPeer> peer_;
};

TEST_F(ScriptedOpener, SkippingAuthenticateEndsRejectedAndUnanswered) {
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1")));
    // Profiles without a proved secret reject the session and erase its record. The ready that
    // follows finds no record and is rejected too, which gives the third event.
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({kMobility12})));
    ASSERT_TRUE(send(SessionOperation::ready, {}));
    EXPECT_EQ(state_after(1), SessionState::opening);
    EXPECT_EQ(state_after(2), SessionState::rejected);
    EXPECT_EQ(state_after(3), SessionState::rejected);
    // A record its peer made without proving the secret is forgotten once rejected.
    SessionInfo s;
    EXPECT_FALSE(runtime_.session(peer_->runtime_side_peer_id(), 5, &s));

    // The first answer on the wire belongs to a session that did authenticate.
    ASSERT_TRUE(peer_->send_hand_shake(6, "gcs-1", default_shared_secret(), {kMobility12}));
    // Replies come in order, so if session 5 had been answered at all, that reply would be read
    // here in place of the one for session 6.
    const auto reply = peer_->read_envelope();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->session_id, 6u);
    EXPECT_EQ(reply->type, (TypeRef{"tessnet.core", 2, 0, "session.profiles"}));
    EXPECT_EQ(reply->source_uid, "vehicle-1");
    EXPECT_EQ(reply->qos, 1);
    EXPECT_EQ(reply->ttl_ms, 5000u);
    EXPECT_EQ(reply->target, TargetSelector::broadcast());
}

TEST_F(ScriptedOpener, HelloMustNameItsSender) {
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("someone-else")));
    EXPECT_EQ(state_after(1), SessionState::rejected);
    // An empty name is refused like a wrong one: the text in a hello must equal the envelope's
    // source uid, "gcs-1" here. Session 6 is used so that its events count from 1 again.
    ASSERT_TRUE(send(SessionOperation::hello, encode_text(""), 0, "gcs-1", 6));
    EXPECT_EQ(state_after(1, 6), SessionState::rejected);
}

TEST_F(ScriptedOpener, ActiveSessionIgnoresASecondHelloAndAnsweredReplies) {
    ASSERT_TRUE(peer_->open_session(5, "gcs-1"));
    // The complete hand-shake takes four session events: opening, authenticated, negotiated,
    // active. The counts further down go on from there.
    ASSERT_EQ(state_after(4), SessionState::active);
    // Neither changes anything, and neither is told.
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1")));
    ASSERT_TRUE(send(SessionOperation::ready, {}));
    // A profiles reply (correlation set) renegotiates but is not answered.
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({kMobility12}), 77));
    // Renegotiation takes an active session back to negotiated, so it needs another ready before
    // it is active again.
    EXPECT_EQ(state_after(5), SessionState::negotiated);
    ASSERT_TRUE(send(SessionOperation::ready, {}, 78));
    EXPECT_EQ(state_after(6), SessionState::active);
    // Four from the hand-shake and two from the renegotiation; the repeated hello and ready added
    // none.
    EXPECT_EQ(session_states(events_, 5).size(), 6u) << "an unchanged session was told again";
    // The next answer is the one to this probe: nothing answered what came before it.
    const std::uint64_t probe = send(SessionOperation::profiles, encode_profile_list({}), 0);
    ASSERT_NE(probe, 0u);
    const auto reply = peer_->read_envelope();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type.name, "session.profiles");
    EXPECT_EQ(reply->correlation_id, probe);
}

TEST_F(ScriptedOpener, AnotherSenderOnTheSameSessionRejectsItUnanswered) {
    ASSERT_TRUE(peer_->open_session(5, "gcs-1"));
    ASSERT_EQ(state_after(4), SessionState::active);
    // The session belongs to the uid that opened it. A frame with another source rejects the
    // session even though it arrives on the same connection.
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({}), 0, "intruder"));
    EXPECT_EQ(state_after(5), SessionState::rejected);
    SessionInfo s;
    // The record survives the rejection because its peer had proved the secret, and it keeps the
    // first sender's uid instead of taking over the intruder's.
    ASSERT_TRUE(runtime_.session(peer_->runtime_side_peer_id(), 5, &s));
    EXPECT_EQ(s.remote_endpoint_uid, "gcs-1");
}

TEST_F(ScriptedOpener, RightSecretLiftsARejectedRecord) {
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text("wrong")));
    EXPECT_EQ(state_after(1), SessionState::rejected);
    // No hello comes first: an authenticate with the right secret reaches authenticated by itself.
    // The single wrong try before it is within the burst that the guess limiter allows.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret())));
    EXPECT_EQ(state_after(2), SessionState::authenticated);
}

TEST_F(ScriptedOpener, RejectedRecordAnswersProfilesOnlyOnceItsPeerProvedTheSecret) {
    // Session 6 never proves the secret: its profiles go unanswered.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text("wrong"), 0, "gcs-1", 6));
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({kMobility12}), 0, "gcs-1", 6));
    EXPECT_EQ(state_after(2, 6), SessionState::rejected);
    // Session 5 authenticates, is rejected by an early ready, and is still answered.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret())));
    // Ready before any profiles is out of order and rejects the session, but the record stays
    // because the secret was proved.
    ASSERT_TRUE(send(SessionOperation::ready, {}));
    EXPECT_EQ(state_after(2), SessionState::rejected);
    const std::uint64_t probe = send(SessionOperation::profiles, encode_profile_list({kMobility12}));
    ASSERT_NE(probe, 0u);

    const auto reply = peer_->read_envelope();
    ASSERT_TRUE(reply.has_value());
    // Its fifth session event before any hand-shake passed may be held back: the table tells.
    EXPECT_EQ(state_of(5), SessionState::rejected);
    EXPECT_EQ(reply->session_id, 5u);
    EXPECT_EQ(reply->type.name, "session.profiles");
    EXPECT_EQ(reply->correlation_id, probe);
    // The reply's payload is the runtime's own offer, the one profile configured in SetUp.
    std::vector<ProfileDescriptor> listed;
    ASSERT_TRUE(decode_profile_list(reply->payload, &listed));
    EXPECT_EQ(listed, std::vector<ProfileDescriptor>{kMobility12});
}

TEST_F(ScriptedOpener, OneConnectionHoldsAtMostTheCappedSessionRecords) {
    const std::size_t over = 3;  // within the burst of errors before a hand-shake
    // Large enough to show that an error event drops the payload, while payload_length still tells
    // how big it was.
    const Bytes bulky(4000, 'x');
    // Records that proved the secret, as many as the cap; then new ones, refused.
    for (std::uint64_t id = 1; id <= kMaxSessionsPerConnection; ++id) {
        // Authenticate and not hello, because records without a proved secret are capped at 2 and
        // would be refused long before 64. These take the ids 101 to 164.
        ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret()), 0,
                         "gcs-1", 100 + id));
    }
    // Ids 165 to 167 are past the cap. Each is refused with an error event and makes no record, so
    // the table stays at 64.
    for (std::uint64_t id = kMaxSessionsPerConnection + 1; id <= kMaxSessionsPerConnection + over; ++id) {
        ASSERT_TRUE(send(SessionOperation::hello, encode_text(std::string(bulky.begin(), bulky.end())),
                         0, "gcs-1", 100 + id));
    }
    auto refused = [](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error && e.error_code == 9 &&
               e.error_text == "too many sessions on one connection";
    };
    ASSERT_TRUE(events_.wait_for_count(refused, over));
    EXPECT_EQ(runtime_.sessions().size(), kMaxSessionsPerConnection);
    const auto first_refused = events_.wait_for(refused);
    ASSERT_TRUE(first_refused.has_value());
    // 100 + 64 + 1 = 165, the first id that found no room; the refusal names the session it was
    // meant for.
    EXPECT_EQ(first_refused->event.envelope.session_id, 100 + kMaxSessionsPerConnection + 1);
    EXPECT_TRUE(first_refused->event.envelope.payload.empty()) << "error events stay small";
    // Greater and not equal, because the encoded text is longer than the 4000 characters it
    // carries.
    EXPECT_GT(first_refused->event.envelope.payload_length, bulky.size());

    // A session it already has is still served.
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({kMobility12}), 0, "gcs-1", 101));
    EXPECT_TRUE(testing::eventually([&] { return state_of(101) == SessionState::negotiated; }));
}

TEST_F(ScriptedOpener, RefusedMessagesReachErrorEventsWithoutTheirPayload) {
    // As large as a frame may be before a session is active.
    Envelope e = testing::session_envelope(42, "probe", Bytes(60'000, 0x11), 1, "gcs-1");
    ASSERT_TRUE(peer_->send_envelope(e));
    const auto refused = events_.wait_for(testing::error_event(8));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->event.envelope.type.name, "probe");
    EXPECT_EQ(refused->event.envelope.payload_length, 60'000u);
    EXPECT_TRUE(refused->event.envelope.payload.empty());
}

TEST_F(ScriptedOpener, AdmitsOnlyActiveTargetedAndNegotiatedMessages) {
    // The runtime offers mobility 1.2, the opener 1.4: 1.2 is what both speak.
    ASSERT_TRUE(peer_->open_session(5, "gcs-1", default_shared_secret(),
                                    {{"org.tessnet.mobility", 1, 4, "newer"}}));
    // A second session that stops after the profiles.
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", 6));
    // Hello, authenticate and profiles give three events and end in negotiated. No ready is sent,
    // so session 6 stays one step short of active.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret()), 0,
                     "gcs-1", 6));
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({}), 0, "gcs-1", 6));
    ASSERT_EQ(state_after(3, 6), SessionState::negotiated);

    // One text serves for three reasons of refusal. The cases below reach it through the session
    // and the target; judge() sends the same source throughout.
    const std::string inactive = "inactive session, source mismatch, or target mismatch";
    const std::string beyond = "message type exceeds the negotiated profile version";
    struct Case {
        const char* name;
        std::uint64_t session_id;
        TargetSelector target;
        TypeRef type;
        std::uint16_t error;  // 0: delivered as a message
        std::string text;
    };
    // Session 5 agreed on mobility 1.2, so minors 0 and 2 pass while minor 3 is refused, although
    // the peer itself offered 1.4. The rows expecting error 8 use "tessnet.core", which needs no
    // profile, so that just the session or the target can be the reason.
    const Case cases[] = {
        {"negotiated version", 5, TargetSelector::broadcast(), {"org.tessnet.mobility", 1, 2, "m"}, 0, ""},
        {"older minor to this endpoint", 5, TargetSelector::endpoint("vehicle-1"),
         {"org.tessnet.mobility", 1, 0, "m"}, 0, ""},
        {"control type needs no profile", 5, TargetSelector::broadcast(), {"tessnet.core", 2, 0, "m"}, 0, ""},
        {"newer minor", 5, TargetSelector::broadcast(), {"org.tessnet.mobility", 1, 3, "m"}, 12, beyond},
        {"other major", 5, TargetSelector::broadcast(), {"org.tessnet.mobility", 2, 0, "m"}, 12, beyond},
        {"unnegotiated profile", 5, TargetSelector::broadcast(), {"com.kestrane.vantor", 2, 0, "m"}, 12, beyond},
        {"unknown session", 99, TargetSelector::broadcast(), {"tessnet.core", 2, 0, "m"}, 8, inactive},
        {"session not active yet", 6, TargetSelector::broadcast(), {"tessnet.core", 2, 0, "m"}, 8, inactive},
        {"another endpoint", 5, TargetSelector::endpoint("vehicle-2"), {"tessnet.core", 2, 0, "m"}, 8, inactive},
        {"an entity it does not manage", 5, TargetSelector::entity("uav-9"), {"tessnet.core", 2, 0, "m"}, 8, inactive},
    };
    for (const Case& c : cases) {
        const auto event = judge(c.session_id, c.target, c.type);
        ASSERT_TRUE(event.has_value()) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(event->kind, RuntimeEventKind::message) << c.name << ": " << event->error_text;
            EXPECT_EQ(event->peer.id, peer_->runtime_side_peer_id()) << c.name;
            continue;
        }
        EXPECT_EQ(event->kind, RuntimeEventKind::error) << c.name;
        EXPECT_EQ(event->error_code, c.error) << c.name;
        EXPECT_EQ(event->error_text, c.text) << c.name;
        // The refusal keeps the type, so a listener can tell which message was turned away.
        EXPECT_EQ(event->envelope.type, c.type) << c.name;
    }
}

// A peer that has not proved the secret makes at most two records, whatever it sends on
// however many session ids, and they hold none of the profiles it offers; a record it had
// rejected is gone at once.
TEST_F(ScriptedOpener, APeerWithoutTheSecretMakesAtMostTwoEmptyRecords) {
    std::vector<ProfileDescriptor> offered;
    // Twenty profiles of little over 100 bytes each are within both limits on a remote list, 32
    // entries and 16,384 bytes. If they are missing from a record, the list limits are not the
    // reason.
    for (int i = 0; i < 20; ++i) offered.push_back({"org.x.p" + std::to_string(i), 1, 0, std::string(100, 'l')});
    for (std::uint64_t id = 1; id <= 10; ++id) {
        // Each round makes a record with hello and loses it through the unproved profiles. The
        // next id therefore finds room again, and ten ids pass without meeting the cap of two.
        ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", id));
        ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list(offered), 0, "gcs-1", id));
    }
    // Frames are handled in order: once this one made its record, all above were handled.
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", 30));
    ASSERT_TRUE(testing::eventually([&] { return state_of(30).has_value(); }));
    EXPECT_EQ(runtime_.sessions().size(), 1u) << "rejected records of a peer without the secret were kept";

    // A second that only said hello stays; a third is refused.
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", 21));
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", 22));
    ASSERT_TRUE(events_.wait_for([](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error && e.error_text == "too many sessions on one connection" &&
               e.envelope.session_id == 22;
    }));
    EXPECT_EQ(runtime_.sessions().size(), 2u);
    // Rejecting session 21 erases it and frees its place. What is left is session 30, which has
    // not been sent any profiles.
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list(offered), 0, "gcs-1", 21));
    ASSERT_TRUE(testing::eventually([&] { return runtime_.sessions().size() == 1; }));
    for (const SessionInfo& s : runtime_.sessions()) {
        EXPECT_TRUE(s.negotiated_profiles.empty());
        EXPECT_TRUE(s.unmatched_profiles.empty());
    }
    // Proving the secret lifts the bound for that record: it negotiates as before.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret()), 0, "gcs-1", 30));
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list({kMobility12}), 0, "gcs-1", 30));
    ASSERT_TRUE(testing::eventually([&] { return state_of(30) == SessionState::negotiated; }));
    SessionInfo s;
    ASSERT_TRUE(runtime_.session(peer_->runtime_side_peer_id(), 30, &s));
    EXPECT_EQ(s.negotiated_profiles.size(), 1u);
}

// However long the list a peer offers (here after proving the secret, as a hostile vehicle
// may), a record keeps a few dozen of its profiles; the rest are refused with one error.
TEST_F(ScriptedOpener, AProfileListIsCappedAndTheRestRefusedWithOneError) {
    ASSERT_TRUE(peer_->open_session(5, "gcs-1"));
    ASSERT_EQ(state_after(4), SessionState::active);
    std::vector<ProfileDescriptor> offered;
    // The ids have 15 to 18 characters and no label, so the first 32 take about 500 bytes, far
    // below the byte limit. It is the count that stops the list, which leaves 3000 - 32 = 2968
    // refused.
    for (int i = 0; i < 3000; ++i) offered.push_back({"org.x.profile-" + std::to_string(i), 1, 0, ""});
    ASSERT_TRUE(send(SessionOperation::profiles, encode_profile_list(offered), 0));
    // Negotiated even though no offered profile is known here: an empty agreement is still a
    // completed negotiation.
    ASSERT_EQ(state_after(5), SessionState::negotiated);
    SessionInfo s;
    ASSERT_TRUE(runtime_.session(peer_->runtime_side_peer_id(), 5, &s));
    // Kept profiles count towards the cap whether they matched or not. The first ones offered are
    // the ones kept, as the next check shows.
    EXPECT_EQ(s.unmatched_profiles.size() + s.negotiated_profiles.size(), kMaxRemoteProfiles);
    EXPECT_EQ(s.unmatched_profiles.front(), "org.x.profile-0");
    // Counted without a wait, so this relies on the refusal being recorded no later than the fifth
    // session event.
    const auto refusals = events_.count([](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error &&
               e.error_text.find("offered profiles refused") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1u);
    const auto refusal = events_.wait_for(testing::error_text_event("2968 of 3000 offered profiles refused"));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->event.envelope.payload.empty());
}

// A peer in its hand-shake repeating session-control frames for many session ids makes a
// session event only when something changed, and at most a burst of them each second; the
// rest are counted in one summary.
TEST_F(ScriptedOpener, SessionEventsBeforeTheHandShakeAreFewWhateverThePeerSends) {
    const std::string flooder = peer_->runtime_side_peer_id();
    Bytes flood;
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        for (std::uint64_t id = 1; id <= 64; ++id) {
            // Hello makes a record and the early ready rejects and erases it, so each pair really
            // changes something. Leaving out unchanged states would not quiet this flood; the
            // limit per second is needed as well.
            for (const auto op : {SessionOperation::hello, SessionOperation::ready}) {
                const Bytes f = testing::frame_of(testing::control_envelope(
                    id, "gcs-1", op, op == SessionOperation::hello ? encode_text("gcs-1") : Bytes{}));
                flood.insert(flood.end(), f.begin(), f.end());
            }
        }
    }
    // All frames go out as one buffer, with a longer time allowed for sending because the runtime
    // has to work through 51,200 of them.
    ASSERT_TRUE(peer_->send_bytes(flood, 20s));
    // Frames are handled in order: once a session opened behind the flood is answered,
    // all of the flood was handled.
    ASSERT_TRUE(peer_->open_session(100, "gcs-1"));
    const auto of_flooder = [&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::session && e.peer.id == flooder;
    };
    // 51,200 frames: one event per frame before.
    EXPECT_LT(events_.count(of_flooder), 200u);
    // What was held back is told of once its second is over.
    const auto summary = events_.wait_for([&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error && e.peer.id == flooder &&
               e.error_text.find(" further session events of this connection in its hand-shake not reported") !=
                   std::string::npos;
    }, 3s);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->event.error_code, to_u16(ErrorCode::rejected));
}

// Wrong secrets from one address: after a few, further ones are not even compared (so the
// right one, guessed at the wire's speed, is refused too), and they are told of in one
// summary instead of one event each. Another address is not slowed.
TEST_F(ScriptedOpener, RepeatedWrongSecretsFromOneAddressAreSlowedAndSummarised) {
    constexpr int kGuesses = 200;
    Bytes guesses;
    for (int i = 0; i < kGuesses; ++i) {
        const Bytes f = testing::frame_of(testing::control_envelope(
            5, "gcs-1", SessionOperation::authenticate, encode_text("guess-" + std::to_string(i))));
        guesses.insert(guesses.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(peer_->send_bytes(guesses));
    // The right secret, but straight after the wrong ones from the same address. It is refused
    // without being compared, and since nothing was proved, no record of session 6 remains.
    ASSERT_TRUE(send(SessionOperation::authenticate, encode_text(default_shared_secret()), 0, "gcs-1", 6));
    ASSERT_TRUE(send(SessionOperation::hello, encode_text("gcs-1"), 0, "gcs-1", 7));
    // Frames are handled in order: once 7 has its record, 6 was judged.
    ASSERT_TRUE(testing::eventually([&] { return state_of(7).has_value(); }));
    EXPECT_FALSE(state_of(6).has_value()) << "the right secret right after a flood of guesses was checked";
    const auto reports = [&] {
        return events_.count([](const RuntimeEvent& e) {
            return e.kind == RuntimeEventKind::error &&
                   e.error_text.rfind("shared secret refused from 127.0.0.1: ", 0) == 0;
        });
    };
    // The first failure is reported at once and the later ones are saved for a summary, so 200
    // guesses have produced a single report so far.
    EXPECT_EQ(reports(), 1u) << "one report per guess";
    const auto first = events_.wait_for(testing::error_text_event("shared secret refused from 127.0.0.1: 1 attempt"));
    EXPECT_TRUE(first.has_value());

    // Attempts are counted by address and not by connection or session, so a peer from a second
    // loopback address still has its whole allowance.
    ScriptedPeer elsewhere = ScriptedPeer::connect(runtime_.listening_port(), {.local_address = "127.0.0.2"});
    EXPECT_TRUE(elsewhere.open_session(8, "gcs-1"));
}

TEST(SecretGuessLimiter, AllowsABurstThenEarnsAttemptsBackAndReportsInSummaries) {
    using Clock = SecretGuessLimiter::Clock;
    SecretGuessLimiter limiter;
    // Time is passed in by hand, so the test moves hours or seconds without sleeping and does not
    // depend on the machine's speed.
    const Clock::time_point t0 = Clock::now();
    std::vector<std::optional<std::string>> reports;
    for (int i = 0; i < static_cast<int>(SecretGuessLimiter::kBurst); ++i) {
        ASSERT_TRUE(limiter.may_try("10.0.0.1", t0));
        // The flag tells whether the secret was really compared: true for a wrong one, false for
        // an attempt turned away unchecked. The summary counts the two apart.
        reports.push_back(limiter.failed("10.0.0.1", true, t0));
    }
    EXPECT_EQ(reports.front(), "shared secret refused from 10.0.0.1: 1 attempt");
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_FALSE(reports[i].has_value());
    EXPECT_FALSE(limiter.may_try("10.0.0.1", t0));
    EXPECT_TRUE(limiter.may_try("10.0.0.2", t0)) << "another address pays for nothing";
    EXPECT_FALSE(limiter.failed("10.0.0.1", false, t0).has_value());
    // Half an interval earns nothing that can be used; a whole one gives a single attempt back.
    EXPECT_FALSE(limiter.may_try("10.0.0.1", t0 + SecretGuessLimiter::kEarnOneEvery / 2));
    EXPECT_TRUE(limiter.may_try("10.0.0.1", t0 + SecretGuessLimiter::kEarnOneEvery));
    const auto later = t0 + SecretGuessLimiter::kReportEvery;
    // The first failure was already told, so the 9 are the rest of the burst, the one turned away
    // unchecked and this last one. Changing kBurst or kReportEvery changes this text.
    EXPECT_EQ(limiter.failed("10.0.0.1", true, later),
              "shared secret refused from 10.0.0.1: 9 attempts in the last 10 s, 1 of them too soon "
              "after the last and not checked");
}

TEST(SessionTable, OpenSessionNeedsAConnectionAndDrawsConsecutiveIds) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    // An id of 0 means that no session was opened, here because there is no connection to that
    // peer. The failed call uses up no number: the next one still gets 1.
    EXPECT_EQ(pair.station.open_session("tcp://127.0.0.1:1"), 0u);
    const std::uint64_t first = pair.station.open_session(pair.to_vehicle);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(pair.station.open_session(pair.to_vehicle), first + 1);
    SessionInfo untouched;
    untouched.peer_id = "keep";
    // A failed lookup must leave the caller's record as it was, hence the marker put into peer_id
    // beforehand.
    EXPECT_FALSE(pair.station.session("tcp://127.0.0.1:1", first, &untouched));
    EXPECT_EQ(untouched.peer_id, "keep");
    // The output may be null, which turns the call into a plain question whether the session
    // exists.
    EXPECT_TRUE(pair.station.session(pair.to_vehicle, first, nullptr));
}

TEST(SessionTable, EndedConnectionDropsEverySessionInOrderBeforeTheLinkGoesDown) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t a = pair.open_active_session();
    const std::uint64_t b = pair.open_active_session();
    ASSERT_TRUE(a != 0 && b != 0);
    pair.station.close_peer(pair.to_vehicle);
    // The link event is the last of the sequence, so once it is seen the closed events are already
    // recorded and can be read without another wait.
    ASSERT_TRUE(pair.vehicle_events->wait_for(testing::link_event(false)));

    std::vector<std::uint64_t> closed;
    bool link_down_seen = false;
    for (const auto& r : pair.vehicle_events->all()) {
        if (r.event.kind == RuntimeEventKind::session && r.event.session.state == SessionState::closed) {
            // A listener must hear of the end of its sessions while the link still counts as up,
            // so no closed event may follow the link going down.
            EXPECT_FALSE(link_down_seen);
            EXPECT_EQ(r.event.peer.id, pair.to_station);
            closed.push_back(r.event.session.session_id);
        }
        if (r.event.kind == RuntimeEventKind::peer_link && !r.event.link_up) link_down_seen = true;
    }
    // Both sessions are told of once and in the order of their ids, the lower one first.
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{a, b}));
    EXPECT_TRUE(pair.vehicle.sessions().empty());
}

}  // namespace
}  // namespace tessnet::v2
