// Hostile and broken peers before (and around) the hand-shake, played over loopback with
// raw sockets: huge announced lengths, stray bytes, idle sockets, crowds of them, floods
// of bad frames, and a subscriber that runs out of memory.
#include "libtessnet_ffi/runtime/hand_shake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
// Named, not anonymous: the tests are built as one unit with their neighbours.
namespace hostile_hand_shake_test {

using testing::EventRecorder;
using testing::frame_of;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

constexpr std::uint64_t kSession = 7;

RuntimeConfig listener_config() {
    RuntimeConfig config;
    config.endpoint_uid = "gcs-1";
    config.listen_port = 0;
    return config;
}

Bytes message_frame(std::string name, std::size_t payload_bytes = 0, std::uint64_t session = kSession) {
    return frame_of(testing::session_envelope(session, std::move(name), Bytes(payload_bytes, 0x5A)));
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The four hand-shake frames an opener sends.
Bytes hand_shake_frames(std::uint64_t session = kSession) {
    const std::string uid = "vehicle-1";
    return joined({
        frame_of(testing::control_envelope(session, uid, SessionOperation::hello, encode_text(uid))),
        frame_of(testing::control_envelope(session, uid, SessionOperation::authenticate,
                                           encode_text(default_shared_secret()))),
        frame_of(testing::control_envelope(session, uid, SessionOperation::profiles,
                                           encode_profile_list({}))),
        frame_of(testing::control_envelope(session, uid, SessionOperation::ready, {})),
    });
}

testing::EventMatch active_session() { return testing::session_event(SessionState::active); }

class HandShake : public ::testing::Test {
protected:
    void start(RuntimeConfig config = listener_config()) {
        ASSERT_EQ(runtime_.start(config), 0);
    }
    ScriptedPeer connect(const char* from = nullptr) {
        ScriptedPeer::Options options;
        options.local_address = from;
        return ScriptedPeer::connect(runtime_.listening_port(), options);
    }

    Runtime runtime_;
    EventRecorder events_{runtime_};
};

// A header that announces 16 MiB, and most of it, before any hand-shake: refused as soon
// as the header is read, not once the whole frame (or the memory for it) is there. The
// connection then resynchronises and still opens its session.
TEST_F(HandShake, AHugeAnnouncedFrameBeforeTheSessionIsRefusedAtOnce) {
    start();
    ScriptedPeer peer = connect();
    Bytes huge = message_frame("huge", 200'000);
    store_le<std::uint32_t>(huge.data() + 10, 16'777'216);  // announces 16 MiB
    huge.resize(huge.size() - 1);
    ASSERT_TRUE(peer.send_bytes(huge));
    const auto refused = events_.wait_for(testing::error_text_event("wire frame rejected"));
    ASSERT_TRUE(refused.has_value()) << "the announced length was awaited";
    EXPECT_EQ(refused->event.error_code, to_u16(ErrorCode::decode_error));

    ASSERT_TRUE(peer.send_bytes(hand_shake_frames()));
    ASSERT_TRUE(events_.wait_for(active_session()));
    EXPECT_EQ(events_.count(testing::link_event(false)), 0u);
}

// The hand-shake bound is lifted the moment the session is active, also for the frames
// that came behind "session.ready" in the same read; the full bound stays for sessions.
TEST_F(HandShake, AnActiveSessionTakesLargeFramesEvenInTheSameRead) {
    start();
    ScriptedPeer peer = connect();
    ASSERT_TRUE(peer.send_bytes(joined({hand_shake_frames(), message_frame("large", 1'000'000)})));
    const auto large = events_.wait_for(testing::message_event("large"));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->event.envelope.payload_length, 1'000'000u);
    EXPECT_EQ(events_.count(testing::error_event(to_u16(ErrorCode::decode_error))), 0u);
}

// Four stray bytes that read as a magic in front of a valid hand-shake: the bogus header's
// length is far over the hand-shake bound, so it is skipped at once instead of awaited.
TEST_F(HandShake, StrayMagicBeforeTheHandShakeDoesNotHoldItUp) {
    start();
    ScriptedPeer peer = connect();
    ASSERT_TRUE(peer.send_bytes(joined({Bytes{'T', 'N', 'E', 'T'}, hand_shake_frames()})));
    ASSERT_TRUE(events_.wait_for(active_session()));
    ASSERT_TRUE(peer.send_bytes(message_frame("after")));
    EXPECT_TRUE(events_.wait_for(testing::message_event("after")));
}

// A socket that never completes the hand-shake is closed at the deadline, with one error
// event; one that completed it stays.
TEST_F(HandShake, AConnectionWithoutASessionIsClosedAtTheDeadline) {
    RuntimeConfig config = listener_config();
    config.hand_shake_deadline_ms = 300;
    start(config);
    ScriptedPeer passed = connect();
    ASSERT_TRUE(passed.send_bytes(hand_shake_frames()));
    ASSERT_TRUE(events_.wait_for(active_session()));
    ScriptedPeer idle = connect();
    const std::string idle_id = idle.runtime_side_peer_id();

    ASSERT_TRUE(idle.wait_closed()) << "the idle socket was kept";
    const auto timed_out = events_.wait_for(testing::error_event(to_u16(ErrorCode::timeout)));
    ASSERT_TRUE(timed_out.has_value());
    EXPECT_EQ(timed_out->event.peer.id, idle_id);
    EXPECT_EQ(timed_out->event.error_text, "no session within the hand-shake deadline");
    ASSERT_TRUE(events_.wait_for(testing::link_event(false, idle_id)));

    // The idle one's deadline came after the other's: that one is still served.
    ASSERT_TRUE(passed.send_bytes(message_frame("still-here")));
    EXPECT_TRUE(events_.wait_for(testing::message_event("still-here")));
    EXPECT_EQ(events_.count(testing::link_event(false, passed.runtime_side_peer_id())), 0u);
}

// Connections still in their hand-shake are capped per remote address and in all; the rest
// are closed as soon as they are accepted, without an event, unless room is made for them:
// with every slot taken, the addresses holding most (more than the newcomer's) give up
// their idlest. A connection that passes gives its place back.
TEST_F(HandShake, ConnectionsInTheirHandShakeAreCapped) {
    RuntimeConfig config = listener_config();
    config.max_hand_shake_connections = 3;
    config.max_hand_shake_connections_per_address = 2;
    start(config);

    ScriptedPeer a1 = connect("127.0.0.1");
    ASSERT_TRUE(events_.wait_for_count(testing::link_event(true), 1));
    ScriptedPeer a2 = connect("127.0.0.1");
    ASSERT_TRUE(events_.wait_for_count(testing::link_event(true), 2));
    ScriptedPeer a3 = connect("127.0.0.1");
    EXPECT_TRUE(a3.wait_closed()) << "a third socket from one address was kept";

    ScriptedPeer b1 = connect("127.0.0.2");
    ASSERT_TRUE(events_.wait_for(testing::link_event(true, b1.runtime_side_peer_id())));
    // Every slot is taken; 127.0.0.1 holds two, this address none: a1, the idlest there,
    // makes room.
    ScriptedPeer c1 = connect("127.0.0.3");
    ASSERT_TRUE(events_.wait_for(testing::link_event(true, c1.runtime_side_peer_id())));
    EXPECT_TRUE(a1.wait_closed()) << "the idlest of the address holding most was kept";
    ASSERT_TRUE(events_.wait_for(testing::link_event(false, a1.runtime_side_peer_id())));
    // Now each address holds one, the newcomer's none: the idlest of all, a2, makes room.
    ScriptedPeer d1 = connect("127.0.0.4");
    ASSERT_TRUE(events_.wait_for(testing::link_event(true, d1.runtime_side_peer_id())));
    EXPECT_TRUE(a2.wait_closed()) << "the idlest of the addresses holding most was kept";
    // A second from the same address would hold more than the others: it is closed.
    ScriptedPeer d2 = connect("127.0.0.4");
    EXPECT_TRUE(d2.wait_closed()) << "a fourth socket in all was kept";
    EXPECT_EQ(events_.count(testing::link_event(true)), 5u);

    // b1 passes: another one (from any address, within its cap) is taken again.
    ASSERT_TRUE(b1.send_bytes(hand_shake_frames()));
    ASSERT_TRUE(events_.wait_for(active_session()));
    ScriptedPeer a4 = connect("127.0.0.1");
    ASSERT_TRUE(events_.wait_for(testing::link_event(true, a4.runtime_side_peer_id())));
    ASSERT_TRUE(a4.send_bytes(hand_shake_frames(kSession + 1)));
    EXPECT_TRUE(events_.wait_for_count(active_session(), 2));
}

// Idle sockets hold every hand-shake slot, from four addresses (sixteen each, the most one
// address may hold) or from sixty-four (one each): a station with the right secret from
// another address still gets in, in place of the idlest of them.
class FullListener : public HandShake, public ::testing::WithParamInterface<int> {};

TEST_P(FullListener, AStationFromAnotherAddressGetsIn) {
    const int addresses = GetParam();
    start();
    std::vector<ScriptedPeer> idle;
    for (std::uint32_t i = 0; i < kDefaultMaxHandShakeConnections; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % static_cast<std::uint32_t>(addresses));
        idle.push_back(connect(from.c_str()));
    }
    ASSERT_TRUE(events_.wait_for_count(testing::link_event(true), kDefaultMaxHandShakeConnections));
    ScriptedPeer station = connect("127.0.2.1");
    ASSERT_TRUE(station.send_bytes(hand_shake_frames()));
    const auto active = events_.wait_for(active_session());
    ASSERT_TRUE(active.has_value()) << "the listener was locked by idle sockets";
    EXPECT_EQ(active->event.peer.id, station.runtime_side_peer_id());
    // The idlest of all made room: the first one taken.
    EXPECT_TRUE(idle.front().wait_closed());
    ASSERT_TRUE(events_.wait_for(testing::link_event(false, idle.front().runtime_side_peer_id())));
    EXPECT_EQ(events_.count(testing::link_event(false)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, FullListener, ::testing::Values(4, 64),
                         [](const auto& p) { return std::to_string(p.param) + "_addresses"; });

// Connections past their hand-shake are capped too, per address and in all: the session
// that would pass one more is refused, with an error event, and its connection closed.
TEST_F(HandShake, PassedConnectionsAreCappedPerAddressAndInAll) {
    RuntimeConfig config = listener_config();
    config.max_connections = 3;
    config.max_connections_per_address = 2;
    start(config);
    std::vector<ScriptedPeer> kept;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
        kept.push_back(connect(from));
        ASSERT_TRUE(kept.back().open_session(kSession)) << from;
    }
    const auto refused_from = [&](const char* from) {
        ScriptedPeer peer = connect(from);
        EXPECT_TRUE(peer.send_bytes(hand_shake_frames()));
        EXPECT_TRUE(peer.wait_closed()) << from << ": one connection too many was kept";
        return events_.wait_for([&](const RuntimeEvent& e) {
            return e.kind == RuntimeEventKind::error && e.peer.id == peer.runtime_side_peer_id() &&
                   e.error_text == "too many connections from this address or in all";
        }).has_value();
    };
    EXPECT_TRUE(refused_from("127.0.0.1"));  // its address holds two
    EXPECT_TRUE(refused_from("127.0.0.3"));  // three in all
    EXPECT_EQ(events_.count(active_session()), 3u);

    // One that ends gives its place back.
    const std::string first = kept.front().runtime_side_peer_id();
    kept.front().close();
    ASSERT_TRUE(events_.wait_for(testing::link_event(false, first)));
    ScriptedPeer again = connect("127.0.0.1");
    EXPECT_TRUE(again.open_session(kSession));
}

// Voluntary context switches of one thread of this process: each wake-up of a waiting
// thread counts one.
std::uint64_t wake_ups_of(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        const std::string key = "voluntary_ctxt_switches:";
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// An idle connection's receive thread sleeps until bytes come (or it closes), before the
// hand-shake and after it, and an idle listener's accept thread until a connection comes:
// none of them wakes every few milliseconds to look.
TEST_F(HandShake, IdleConnectionsAndAnIdleListenerDoNotWakeUp) {
    start();
    std::mutex mutex;
    std::vector<pid_t> receive_threads;
    pid_t accept_thread = 0;
    const std::uint64_t probe = runtime_.subscribe([&](const RuntimeEvent& e) {
        std::lock_guard lock(mutex);
        if (e.kind == RuntimeEventKind::peer_link && e.link_up) accept_thread = ::gettid();
        if (e.kind == RuntimeEventKind::message || e.kind == RuntimeEventKind::error) {
            receive_threads.push_back(::gettid());
        }
    });
    ScriptedPeer in_hand_shake = connect();
    Bytes broken = message_frame("broken");
    broken.back() ^= 0xFF;
    ASSERT_TRUE(in_hand_shake.send_bytes(broken));  // an error event, on its receive thread
    ASSERT_TRUE(events_.wait_for(testing::error_text_event("wire frame rejected")));
    ScriptedPeer passed = connect();
    ASSERT_TRUE(passed.send_bytes(joined({hand_shake_frames(), message_frame("hello")})));
    ASSERT_TRUE(events_.wait_for(testing::message_event("hello")));
    // The recorder heard of both events first; the probe comes right after it.
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        std::vector<pid_t> threads = receive_threads;
        threads.push_back(accept_thread);
        return threads;
    };
    ASSERT_TRUE(testing::eventually([&] { return seen().size() == 3 && seen().back() != 0; }));
    runtime_.unsubscribe(probe);
    const std::vector<pid_t> threads = seen();
    const char* const names[] = {"the hand-shake's receive thread", "the session's receive thread",
                                 "the accept thread"};
    // Let them settle into their wait, then watch them for a while.
    std::this_thread::sleep_for(100ms);
    std::uint64_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = wake_ups_of(threads[i]);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) EXPECT_LE(wake_ups_of(threads[i]) - before[i], 1u) << names[i] << " polls";
}

// A peer that floods bad frames costs the shared fan-out a burst of events and then one
// summary an interval, whether it floods before the hand-shake or inside its session; what
// it sent is all accounted for, and a neighbour's traffic goes on.
struct FloodCase {
    const char* name;
    bool open_session;
    bool broken_trailer;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class Flood : public HandShake, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, CostsTheSubscribersABurstAndASummary) {
    const FloodCase& c = GetParam();
    start();
    ScriptedPeer neighbour = connect("127.0.0.2");
    ASSERT_TRUE(neighbour.send_bytes(hand_shake_frames()));
    ASSERT_TRUE(events_.wait_for(active_session()));

    ScriptedPeer flooder = connect();
    const std::string flooder_id = flooder.runtime_side_peer_id();
    if (c.open_session) {
        ASSERT_TRUE(flooder.open_session(kSession + 1));
    }
    // An envelope of a session the flooder does not have is refused by admission; one
    // with a broken trailer by the frame cutter.
    Bytes bad = message_frame("bad", 16, c.broken_trailer ? kSession + 1 : 999);
    if (c.broken_trailer) bad.back() ^= 0xFF;
    constexpr std::size_t kFrames = 5'000;
    Bytes flood;
    for (std::size_t i = 0; i < kFrames; ++i) flood.insert(flood.end(), bad.begin(), bad.end());
    ASSERT_TRUE(flooder.send_bytes(flood));
    ASSERT_TRUE(neighbour.send_bytes(message_frame("neighbour")));
    ASSERT_TRUE(events_.wait_for(testing::message_event("neighbour")));

    // Every bad frame is counted: in full, or in a summary.
    const auto accounted = [&] {
        std::size_t total = 0;
        for (const auto& recorded : events_.all()) {
            const RuntimeEvent& e = recorded.event;
            if (e.kind != RuntimeEventKind::error || e.peer.id != flooder_id) continue;
            const auto space = e.error_text.find(" further errors");
            total += space == std::string::npos ? 1 : std::stoull(e.error_text.substr(0, space));
        }
        return total;
    };
    ASSERT_TRUE(testing::eventually([&] { return accounted() == kFrames; }, 10s)) << accounted();
    const std::size_t flooder_events = events_.count([&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error && e.peer.id == flooder_id;
    });
    // The flood arrives within a few intervals; each has its burst and one summary.
    EXPECT_LT(flooder_events, 200u) << "one event per bad frame";
    EXPECT_EQ(events_.count(testing::link_event(false)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Peers, Flood,
                         ::testing::Values(FloodCase{"broken_trailers_before_the_session", false, true},
                                           FloodCase{"inadmissible_frames_before_the_session", false, false},
                                           FloodCase{"broken_trailers_in_a_session", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The budget itself, on a clock of its own.
TEST(ErrorEventBudget, SendsABurstAnIntervalThenOneSummary) {
    using Clock = ErrorEventBudget::Clock;
    ErrorEventBudget budget;
    RuntimeEvent e;
    e.kind = RuntimeEventKind::error;
    e.error_code = 4;
    e.error_text = "wire frame rejected";
    const Clock::time_point t0 = Clock::now();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < ErrorEventBudget::kBurst + 5; ++i) sent += budget.admit(e, t0);
    EXPECT_EQ(sent, ErrorEventBudget::kBurst);
    EXPECT_EQ(budget.summary_due(), t0 + ErrorEventBudget::kInterval);
    EXPECT_FALSE(budget.take_summary(t0 + ErrorEventBudget::kInterval / 2).has_value());
    const auto summary = budget.take_summary(t0 + ErrorEventBudget::kInterval);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->error_code, 4);
    EXPECT_EQ(summary->error_text,
              "5 further errors of this connection not reported one by one; the last: wire frame rejected");
    EXPECT_FALSE(budget.take_summary(t0 + 2 * ErrorEventBudget::kInterval).has_value());
    EXPECT_EQ(budget.summary_due(), Clock::time_point::max());
    // A new interval has a new burst; the end of a connection reports what is held at once.
    EXPECT_TRUE(budget.admit(e, t0 + ErrorEventBudget::kInterval));
    for (std::size_t i = 0; i < ErrorEventBudget::kBurst; ++i) budget.admit(e, t0 + ErrorEventBudget::kInterval);
    EXPECT_TRUE(budget.take_summary(t0 + ErrorEventBudget::kInterval, true).has_value());
}

// Before its hand-shake is through, a connection's errors and session events have the
// smaller burst each; once it passed, errors have the full one and session events none.
TEST(ErrorEventBudget, IsSmallerUntilTheHandShakeIsThrough) {
    using Clock = ErrorEventBudget::Clock;
    std::atomic<bool> passed{false};
    ErrorEventBudget budget;
    budget.watch_hand_shake(&passed);
    RuntimeEvent error;
    error.kind = RuntimeEventKind::error;
    error.error_text = "wire frame rejected";
    RuntimeEvent session;
    session.kind = RuntimeEventKind::session;
    const Clock::time_point t0 = Clock::now();
    std::size_t errors = 0;
    std::size_t sessions = 0;
    for (int i = 0; i < 20; ++i) {
        errors += budget.admit(error, t0);
        sessions += budget.admit_session(session, t0);
    }
    EXPECT_EQ(errors, ErrorEventBudget::kHandShakeBurst);
    EXPECT_EQ(sessions, ErrorEventBudget::kHandShakeBurst);
    // Both counts are told of, each in its own summary.
    const auto first = budget.take_summary(t0 + ErrorEventBudget::kInterval);
    const auto second = budget.take_summary(t0 + ErrorEventBudget::kInterval);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->error_text, "16 further errors of this connection not reported one by one; the last: wire frame rejected");
    EXPECT_EQ(second->error_text, "16 further session events of this connection in its hand-shake not reported");
    EXPECT_FALSE(budget.take_summary(t0 + ErrorEventBudget::kInterval).has_value());

    passed.store(true);
    EXPECT_FALSE(budget.in_hand_shake());
    errors = 0;
    const Clock::time_point t1 = t0 + 2 * ErrorEventBudget::kInterval;
    for (int i = 0; i < 20; ++i) errors += budget.admit(error, t1);
    EXPECT_EQ(errors, ErrorEventBudget::kBurst);
}

// A subscriber that runs out of memory on one connection's event ends that connection;
// the runtime and the other connections go on.
TEST_F(HandShake, AnAllocationFailureOnAConnectionClosesOnlyThatConnection) {
    start();
    const std::uint64_t exploding = runtime_.subscribe([](const RuntimeEvent& e) {
        if (e.kind == RuntimeEventKind::message && e.envelope.type.name == "explode") {
            throw std::bad_alloc();
        }
    });
    ScriptedPeer victim = connect();
    ScriptedPeer neighbour = connect();
    ASSERT_TRUE(victim.open_session(kSession));
    ASSERT_TRUE(neighbour.open_session(kSession + 1));
    ASSERT_TRUE(victim.send_bytes(message_frame("explode")));
    EXPECT_TRUE(victim.wait_closed());
    ASSERT_TRUE(events_.wait_for(testing::link_event(false, victim.runtime_side_peer_id())));
    ASSERT_TRUE(neighbour.send_bytes(message_frame("fine", 0, kSession + 1)));
    EXPECT_TRUE(events_.wait_for(testing::message_event("fine")));
    EXPECT_TRUE(runtime_.running());
    runtime_.unsubscribe(exploding);
}

}  // namespace hostile_hand_shake_test
}  // namespace tessnet::v2
