// The binding against the fake library: what it calls, in which order, with which views,
// and what it makes of the views the library lends it.
#include "tessnet/v2/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "tessnet/v2/testing/fake_tessnet.hpp"

namespace tessnet::v2 {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The fake's state belongs to the whole process, not to one runtime, so it is reset before the
// start; calls recorded for an earlier test would otherwise show up in this one. A failed start
// gives null after reporting the error.
std::shared_ptr<Runtime> started(tessnet_fake::Behaviour behaviour = {}) {
    tessnet_fake::reset(std::move(behaviour));
    auto runtime = Runtime::start(RuntimeConfig::make("gcs:1", 9696));
    EXPECT_TRUE(runtime) << runtime.error();
    return runtime ? *runtime : nullptr;
}

// The view borrows the characters and leaves out the terminating zero. The callers pass literals,
// which outlive the call that lends the view.
tessnet_v2_string_view_t sv(const char* text) { return {text, std::strlen(text)}; }

// The session, message, correlation, time and ttl fields get the different values 5 to 9, so two
// fields swapped in the copy would show. Target kind 4 is a broadcast, which is why the target
// names can stay null.
tessnet_v2_event_t message_view(std::uint8_t family) {
    tessnet_v2_event_t v{};
    v.kind = TESSNET_V2_EVENT_MESSAGE;
    v.peer_id = sv("tcp://127.0.0.1:9696");
    v.family = family;
    v.operation = 3;
    v.qos = 2;
    v.session_id = 5;
    v.message_id = 6;
    v.correlation_id = 7;
    v.timestamp_ms = 8;
    v.ttl_ms = 9;
    v.source_uid = sv("veh");
    v.target_kind = 4;
    v.type_ns = sv("org.tessnet.mobility");
    v.type_major = 1;
    v.type_minor = 2;
    v.type_name = sv("mobility.state");
    return v;
}

// Needs no waiting, because the fake runs the callback before `fire` returns: an empty channel
// means that the callback posted nothing, not that the event is late. The event is copied out of
// the shared value, so a caller may keep it without pinning the channel's copy.
std::optional<Event> fire_and_take(const tessnet_v2_event_t& view, EventReceiver& rx) {
    EXPECT_TRUE(tessnet_fake::fire(view));
    auto r = rx.try_recv();
    if (r.status == vantor::async::RecvStatus::empty) return std::nullopt;
    EXPECT_TRUE(r.has_value());
    if (!r.value) return std::nullopt;
    return **r.value;
}

TEST(RuntimeStart, AnotherInterfaceVersionFailsBeforeAnyOtherCall) {
    tessnet_fake::reset({.abi_version = 3});
    auto runtime = Runtime::start(RuntimeConfig::make("gcs:1", 9696));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), Error{5});
    EXPECT_TRUE(runtime.error().to_string().ends_with("(5)"));
    EXPECT_EQ(runtime.error().to_string(), "TESSNET_V2_ERROR(5)");
    // With abi_version as the sole call, error 5 must come from the binding itself. Nothing else
    // may be called before the version matches, since the other calls and their structs belong to
    // that interface.
    EXPECT_EQ(tessnet_fake::recorded().calls, Calls{"abi_version"});
}

TEST(RuntimeStart, EveryFailureLeavesNothingBehind) {
    struct Case {
        const char* label;
        tessnet_fake::Behaviour behaviour;
        std::uint16_t code;
        Calls calls;
    };
    // Each case fails one step later and so has more to undo. A failed create leaves no handle to
    // destroy, a runtime that never started is destroyed without a stop, and one that did start is
    // stopped first. A refused start passes on its own code, while a subscription id of 0 carries
    // none and is reported as 13.
    const Case cases[] = {
        {"create fails", {.create_fails = true}, 13, {"abi_version", "runtime_create"}},
        {"start refused",
         {.start_result = 1},
         1,
         {"abi_version", "runtime_create", "runtime_start", "runtime_destroy"}},
        {"subscription refused",
         {.subscription_id = 0},
         13,
         {"abi_version", "runtime_create", "runtime_start", "runtime_subscribe", "runtime_stop",
          "runtime_destroy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tessnet_fake::reset(c.behaviour);
        auto runtime = Runtime::start(RuntimeConfig::make("gcs:1", 9696));
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error().code, c.code);
        EXPECT_EQ(tessnet_fake::recorded().calls, c.calls);
    }
}

TEST(RuntimeStart, HandsTheLibraryA96ByteViewOfTheSettings) {
    tessnet_fake::reset();
    auto config = RuntimeConfig::make("gcs:1", 0x2A0B);
    config.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0},
                       {"com.kestrane.vantor", "vantor-v2", 2, 6}};
    auto runtime = Runtime::start(config);
    ASSERT_TRUE(runtime);
    const auto r = tessnet_fake::recorded();
    // The settings view opens with its own size as a 64-bit number. memcpy reads it from the
    // recorded bytes without relying on their alignment.
    std::uint64_t size = 0;
    std::memcpy(&size, r.config_bytes.data(), sizeof size);
    EXPECT_EQ(size, 96u);
    // The port 0x2A0B is stored low byte first: 0x0B at offset 56, 0x2A at 57. Two different bytes
    // pin down both the place of the field and its byte order.
    EXPECT_EQ(r.config_bytes[56], 0x0B);
    EXPECT_EQ(r.config_bytes[57], 0x2A);
    EXPECT_EQ(r.endpoint_uid, "gcs:1");
    EXPECT_EQ(r.display_name, "tessnet-endpoint");
    EXPECT_EQ(r.shared_secret, default_shared_secret());
    EXPECT_EQ(r.profiles, (std::vector<tessnet_fake::ProfileSeen>{
                              {"org.tessnet.mobility", 1, 0, "mobility-v1"},
                              {"com.kestrane.vantor", 2, 6, "vantor-v2"}}));
    // A list with no entries goes to the library as a null pointer, not as a pointer to nothing.
    EXPECT_TRUE(r.secondary_profiles_null);
    EXPECT_TRUE(r.secondary_profiles.empty());
}

TEST(RuntimeStart, EmptySharedSecretStaysEmpty) {
    tessnet_fake::reset();
    auto config = RuntimeConfig::make("gcs:1", 1);
    // make() has already filled in the default secret, so clearing it shows that the start does
    // not put it back.
    config.shared_secret.clear();
    ASSERT_TRUE(Runtime::start(config));
    // The runtime was a temporary and is already torn down here. The check works because the fake
    // keeps its own copies of the settings rather than the borrowed views.
    const auto r = tessnet_fake::recorded();
    EXPECT_EQ(r.shared_secret, "");
    EXPECT_TRUE(r.profiles_null);
}

TEST(RuntimeTeardown, UnsubscribesThenStopsThenDestroysAndClosesTheChannel) {
    auto runtime = started();
    auto rx = runtime->subscribe();
    // Left unread on purpose, so that the teardown happens with an event still queued.
    ASSERT_TRUE(tessnet_fake::fire(message_view(4)));
    runtime.reset();
    const Calls calls = tessnet_fake::recorded().calls;
    ASSERT_GE(calls.size(), 3u);
    // Only the last three calls are compared, as those of the start come before them.
    // Unsubscribing has to come first so that the library stops using the callback before its
    // handle and the channel go away.
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls{"runtime_unsubscribe", "runtime_stop", "runtime_destroy"}));
    EXPECT_TRUE(rx.try_recv().has_value()) << "what was queued is still delivered";
    // Closing shows only once the queue is empty: the first read above still got the event, and
    // this second one finds the end.
    EXPECT_EQ(rx.try_recv().status, vantor::async::RecvStatus::closed);
}

TEST(RuntimeEvents, FamilyChoosesTheKindAndFamilies1And10ProduceNothing) {
    auto runtime = started();
    auto rx = runtime->subscribe();
    // The numbers are positions in the Event variant, which do not follow the family numbers:
    // family 4 (Stream) is at 0, family 2 (Authority) at 3. Reordering the variant's types breaks
    // this table.
    const std::optional<std::size_t> expected_index[] = {
        std::nullopt,  // 0
        std::nullopt,  // 1: session control stays inside the library
        3,             // 2 Authority
        4,             // 3 EntityDirectory
        0,             // 4 Stream
        1,             // 5 Action
        2,             // 6 Rpc
        5,             // 7 Configuration
        6,             // 8 Log
        7,             // 9 Media
        std::nullopt,  // 10
    };
    for (std::uint8_t family = 0; family <= 10; ++family) {
        SCOPED_TRACE(static_cast<int>(family));
        auto e = fire_and_take(message_view(family), rx);
        // For families 0, 1 and 10 the fire itself still succeeds, but the channel must stay
        // empty.
        ASSERT_EQ(e.has_value(), expected_index[family].has_value());
        if (!e) continue;
        EXPECT_EQ(e->index(), *expected_index[family]);
        const Message* m = message_of(*e);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->peer_id, "tcp://127.0.0.1:9696");
        EXPECT_EQ(m->source_uid, "veh");
        EXPECT_EQ(m->type_ref, (TypeRef{"org.tessnet.mobility", "mobility.state", 1, 2}));
        EXPECT_EQ(m->session_id, 5u);
        EXPECT_EQ(m->message_id, 6u);
        EXPECT_EQ(m->correlation_id, 7u);
        EXPECT_EQ(m->timestamp_ms, 8u);
        EXPECT_EQ(m->ttl_ms, 9u);
        EXPECT_EQ(m->operation, 3);
        EXPECT_EQ(m->qos, 2);
    }
}

TEST(RuntimeEvents, LinkSessionErrorAndUnknownKinds) {
    auto runtime = started();
    auto rx = runtime->subscribe();

    tessnet_v2_event_t link{};
    link.kind = TESSNET_V2_EVENT_PEER_LINK;
    link.peer_id = sv("tcp://127.0.0.1:1");
    // A 2 rather than a 1 shows that the flag is tested for being non-zero, not compared with 1.
    link.link_up = 2;
    auto e = fire_and_take(link, rx);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<event::PeerLink>(*e), (event::PeerLink{"tcp://127.0.0.1:1", true}));

    tessnet_v2_event_t session{};
    session.kind = TESSNET_V2_EVENT_SESSION;
    session.peer_id = sv("p");
    session.session_id = 11;
    // The state reaches the event as the library's plain number, so the expected value below is
    // the same 4.
    session.session_state = 4;
    session.session_auth_verified = 1;
    e = fire_and_take(session, rx);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<event::Session>(*e), (event::Session{"p", 11, 4, true}));

    tessnet_v2_event_t error{};
    error.kind = TESSNET_V2_EVENT_ERROR;
    error.peer_id = sv("p");
    error.error_code = 8;
    error.error_text = sv("session not active");
    e = fire_and_take(error, rx);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<event::RuntimeError>(*e), (event::RuntimeError{"p", 8, "session not active"}));

    // A kind the binding does not know is passed over quietly: no event, and no error event in its
    // place.
    tessnet_v2_event_t unknown{};
    unknown.kind = 9;
    EXPECT_FALSE(fire_and_take(unknown, rx));
}

TEST(RuntimeEvents, TextsTargetsAndPayloadAreCopiedDefensively) {
    auto runtime = started();
    auto rx = runtime->subscribe();
    // The byte FF can never occur in valid UTF-8, which makes this a text that cannot be copied as
    // it is.
    const char bad_uid[] = {'\xFF', 'A'};
    const char noise[] = "ignored";
    const std::uint8_t payload[] = {1, 2, 3};
    const tessnet_v2_string_view_t names[] = {sv("uav-1"), sv("uav-2")};

    auto v = message_view(4);
    v.source_uid = {bad_uid, sizeof bad_uid};
    v.channel = {nullptr, 5};  // null with a length: empty
    v.type_name = {noise, 0};  // a pointer with length 0: empty
    v.target_kind = 3;
    v.target_uids = names;
    v.target_uid_count = 2;
    v.payload = payload;
    v.payload_size = sizeof payload;
    auto e = fire_and_take(v, rx);
    ASSERT_TRUE(e);
    const Message& m = std::get<event::Stream>(*e).message;
    // The bad byte becomes U+FFFD, in UTF-8 the bytes EF BF BD, and the A after it survives. The
    // literal is in two pieces because the compiler would otherwise read the A as one more hex
    // digit of the last escape.
    EXPECT_EQ(m.source_uid, "\xEF\xBF\xBD" "A");
    EXPECT_EQ(m.channel, "");
    EXPECT_EQ(m.type_ref.name, "");
    EXPECT_EQ(m.target, Target::group({"uav-1", "uav-2"}));
    EXPECT_EQ(m.payload, (std::vector<std::uint8_t>{1, 2, 3}));

    struct TargetCase {
        std::uint8_t kind;
        const tessnet_v2_string_view_t* names;
        std::size_t count;
        Target expected;
    };
    // Only kinds 1, 2 and 3 keep names. Kinds 0 and 4 and the unknown 7 all turn into a broadcast,
    // and the names lent with them are dropped. Kind 2 with a null list and a count of 3 keeps its
    // kind but has no names, so the pointer must be checked before the count is used.
    const TargetCase targets[] = {
        {0, names, 2, Target::broadcast()},
        {4, names, 2, Target::broadcast()},
        {7, names, 1, Target::broadcast()},
        {2, nullptr, 3, Target::entity({})},
        {1, names, 1, Target::endpoint({"uav-1"})},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(static_cast<int>(t.kind));
        auto tv = message_view(5);
        tv.target_kind = t.kind;
        tv.target_uids = t.names;
        tv.target_uid_count = t.count;
        // The same rule for bytes: a null payload that claims a size of 4 becomes an empty one
        // instead of a read through null.
        tv.payload = nullptr;
        tv.payload_size = 4;
        auto te = fire_and_take(tv, rx);
        ASSERT_TRUE(te);
        EXPECT_EQ(std::get<event::Action>(*te).message.target, t.expected);
        EXPECT_TRUE(std::get<event::Action>(*te).message.payload.empty());
    }
}

TEST(RuntimeEvents, EventWithoutReceiverIsLostAndLaterReceiversSeeOnlyLaterEvents) {
    auto runtime = started();
    // No receiver is open yet, so the event has nowhere to go; that is no failure for the
    // library's side.
    ASSERT_TRUE(tessnet_fake::fire(message_view(4)));
    auto rx = runtime->subscribe();
    // The status is empty, not lagged: a new receiver starts at the channel's current end, and
    // what came before does not count as missed.
    EXPECT_EQ(rx.try_recv().status, vantor::async::RecvStatus::empty);
    ASSERT_TRUE(tessnet_fake::fire(message_view(5)));
    auto e = rx.try_recv();
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(std::holds_alternative<event::Action>(**e.value));
}

TEST(RuntimeEvents, EveryReceiverSharesOneCopyOfTheEvent) {
    auto runtime = started();
    auto a = runtime->subscribe();
    auto b = runtime->subscribe();
    auto stalled = runtime->subscribe();
    std::vector<std::uint8_t> payload(1 << 20, 0xAB);
    auto view = message_view(4);
    view.payload = payload.data();
    view.payload_size = payload.size();
    ASSERT_TRUE(tessnet_fake::fire(view));
    auto from_a = a.try_recv();
    auto from_b = b.try_recv();
    ASSERT_TRUE(from_a.has_value() && from_b.has_value());
    // Equal addresses, not just equal contents, prove that the 1 MiB payload was not copied again
    // for each receiver.
    EXPECT_EQ(from_a.value->get(), from_b.value->get());
    EXPECT_EQ(std::get<event::Stream>(**from_a.value).message.payload.size(), payload.size());
    // from_a and from_b hold two of the three references. The third is the one kept for `stalled`,
    // which has not read the event yet.
    EXPECT_EQ(from_a.value->use_count(), 3) << "the stalled receiver pins the same event";
}

TEST(RuntimeEvents, EventsFromSeveralLibraryThreadsAllArrive) {
    auto runtime = started();
    auto rx = runtime->subscribe();
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                auto v = message_view(4);
                // The ids run from 0 to 399 without overlap: thread 2 at i = 9 sends 2 * 100 + 9 =
                // 209.
                v.message_id = static_cast<std::uint64_t>(t * kEach + i);
                tessnet_fake::fire(v);
            }
        });
    }
    std::vector<int> seen(kThreads * kEach, 0);
    // All 400 events fit into the 512 slots, so this receiver cannot lag however slowly it reads.
    // With four threads, a kEach above 128 would end that and make the status check below fail at
    // times.
    for (int n = 0; n < kThreads * kEach; ++n) {
        auto r = rx.recv_for(30s);
        ASSERT_TRUE(r.has_value()) << "event " << n << " did not arrive";
        // The order between threads is not fixed, so arrivals are counted by id instead of being
        // compared with a sequence.
        ++seen[std::get<event::Stream>(**r.value).message.message_id];
    }
    for (auto& t : threads) t.join();
    // Every counter must be exactly 1. An event delivered twice in place of another would leave
    // one counter at 2 and one at 0, and the number of ones would drop to 398.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);
}

TEST(RuntimeEvents, ReceiverMoreThan512BehindIsToldHowManyItMissed) {
    auto runtime = started();
    auto slow = runtime->subscribe();
    for (std::uint64_t i = 0; i < 600; ++i) {
        auto v = message_view(4);
        v.message_id = i;
        ASSERT_TRUE(tessnet_fake::fire(v));
    }
    auto lag = slow.try_recv();
    ASSERT_EQ(lag.status, vantor::async::RecvStatus::lagged);
    // 600 events through 512 slots overwrite the oldest 600 - 512 = 88, ids 0 to 87. This read
    // brings no event; it reports the loss and moves the receiver to the oldest one kept, so the
    // next read gives id 88.
    EXPECT_EQ(lag.missed, 88u);
    for (std::uint64_t i = 88; i < 600; ++i) {
        auto r = slow.try_recv();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(std::get<event::Stream>(**r.value).message.message_id, i);
    }
    EXPECT_EQ(slow.try_recv().status, vantor::async::RecvStatus::empty);
}

TEST(RuntimePublish, PassesEveryFieldAndReturnsTheAssignedIds) {
    auto runtime = started();
    const Peer peer{"tcp://10.0.0.2:9696", "10.0.0.2", 9696};
    const std::vector<std::uint8_t> payload = {9, 8, 7};
    auto handle = runtime->publish(peer, 3, 5, 1, Target::entity({"uav-1"}),
                                   TypeRef{"com.kestrane.vantor", "uav.takeoff", 2, 0}, payload,
                                   41, 8000, 2, "");
    ASSERT_TRUE(handle);
    // The session id 3 and the correlation id 41 are the ones passed in; 42 is the message id that
    // the fake assigned.
    EXPECT_EQ(*handle, (MessageHandle{3, 42, 41}));

    // The second message covers the empty side: no target names, no payload and no correlation id,
    // but a channel name, which the first one lacks.
    ASSERT_TRUE(runtime->publish(peer, 3, 4, 1, Target::broadcast(), TypeRef::make("x.y", 1, "n"),
                                 {}, 0, 8000, 4, "cam-1"));
    const auto seen = tessnet_fake::recorded().publishes;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].peer_id, "tcp://10.0.0.2:9696");
    EXPECT_EQ(seen[0].session_id, 3u);
    EXPECT_EQ(seen[0].family, 5);
    EXPECT_EQ(seen[0].operation, 1);
    EXPECT_EQ(seen[0].target_kind, 2);
    EXPECT_EQ(seen[0].target_uids, std::vector<std::string>{"uav-1"});
    EXPECT_EQ(seen[0].type_ns, "com.kestrane.vantor");
    EXPECT_EQ(seen[0].type_major, 2);
    EXPECT_EQ(seen[0].type_name, "uav.takeoff");
    EXPECT_EQ(seen[0].payload, payload);
    EXPECT_EQ(seen[0].correlation_id, 41u);
    EXPECT_EQ(seen[0].ttl_ms, 8000u);
    EXPECT_EQ(seen[0].qos, 2);
    // A broadcast is sent as kind 4, although kind 0 is also read as one on the way in. Having no
    // names, it goes out with a null list.
    EXPECT_EQ(seen[1].target_kind, 4);
    EXPECT_TRUE(seen[1].target_uids_null);
    EXPECT_TRUE(seen[1].target_uids.empty());
    EXPECT_EQ(seen[1].channel, "cam-1");
}

TEST(RuntimePublish, RefusalIsTheLibrarysCode) {
    auto runtime = started({.publish_result = 12});
    auto handle = runtime->publish({"p", "", 0}, 1, 4, 1, Target::broadcast(),
                                   TypeRef::make("x.y", 1, "n"), {}, 0, 8000, 1, "");
    ASSERT_FALSE(handle);
    // The fake's 12 has to come back as it is, in place of a handle.
    EXPECT_EQ(handle.error(), Error{12});
}

TEST(RuntimeSession, QuestionsAndEndpointUid) {
    // 128 characters is the longest uid that fits the binding's buffer: the capacity of 129
    // checked below leaves one byte for the terminating zero. The whole text must come back uncut.
    const std::string longest(128, 'u');
    // As with the link flag, an answer of 2 must count as yes.
    auto runtime = started({.query_answer = 2, .endpoint_uid = longest});
    const Peer peer{"tcp://127.0.0.1:5", "127.0.0.1", 5};
    EXPECT_TRUE(runtime->session_has_lossy_lane(peer, 1));
    EXPECT_TRUE(runtime->session_has_profile(peer, 1, "org.tessnet.mobility", 1));
    EXPECT_TRUE(runtime->session_supports_profile(peer, 1, "com.kestrane.vantor", 2, 2));
    EXPECT_TRUE(runtime->bind_lossy_lane(peer, 1));
    auto uid = runtime->session_endpoint_uid(peer, 1);
    ASSERT_TRUE(uid);
    EXPECT_EQ(*uid, longest);
    runtime->close_peer(peer);
    const auto r = tessnet_fake::recorded();
    EXPECT_EQ(r.endpoint_uid_capacity, 129u);
    for (const auto& id : r.peer_ids) EXPECT_EQ(id, peer.id);
    // Six calls above name the peer: three questions, the lane binding, the uid query and the
    // close. Each has to identify it by its id, not by its address.
    EXPECT_EQ(r.peer_ids.size(), 6u);
}

TEST(RuntimeSession, FailuresAreTheLibrarysCodes) {
    // The yes-or-no calls return a bare bool, so a failure there cannot be told from a plain no.
    // The lane binding and the uid query do carry the library's code, here 10.
    auto runtime = started({.lane_result = 10, .query_answer = 0, .endpoint_uid_result = 10});
    const Peer peer{"p", "", 0};
    EXPECT_FALSE(runtime->session_has_lossy_lane(peer, 1));
    EXPECT_FALSE(runtime->session_has_profile(peer, 1, "org.tessnet.mobility", 1));
    EXPECT_EQ(runtime->bind_lossy_lane(peer, 1).error(), Error{10});
    EXPECT_EQ(runtime->session_endpoint_uid(peer, 1).error(), Error{10});
}

}  // namespace
}  // namespace tessnet::v2
