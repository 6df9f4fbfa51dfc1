/*
 * Exercises the start and stop life of Runtime over real loopback sockets, with scripted peers at
 * the far end and a recorder subscribed to the runtime's events. The tests that connect start on
 * port 0, read the port that was bound and connect to it; where the link matters they wait for its
 * event, since accepting happens on another thread. Counts taken right after stop() do not wait,
 * so they also require that stop has finished reporting by the time it returns. Numeric results
 * are ErrorCode values: 0 ok, 1 invalid_argument, 13 internal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::EventRecorder;
using testing::ScriptedPeer;

// Port 0 lets the system pick a free port, so tests do not collide with each other;
// listening_port() tells which one was taken.
RuntimeConfig ephemeral_named(std::string endpoint_uid = "gcs-1") {
    RuntimeConfig config;
    config.endpoint_uid = std::move(endpoint_uid);
    config.listen_port = 0;
    return config;
}

TEST(RuntimeConfigDefaults, AreTheDocumentedOnes) {
    const RuntimeConfig config;
    EXPECT_EQ(config.endpoint_uid, "tessnet-endpoint");
    EXPECT_EQ(config.display_name, "tessnet-endpoint");
    EXPECT_EQ(config.shared_secret, "tessnet-sharing-phrase");
    EXPECT_EQ(config.shared_secret.size(), 22u);
    EXPECT_EQ(config.listen_port, 9696);
    EXPECT_EQ(config.connect_timeout_ms, 5000u);
    EXPECT_EQ(config.accept_poll_ms, 5u);
    // 16 MiB plus 64 KiB: 16,777,216 + 65,536 = 16,842,752. The runtime also uses this figure as a
    // connection's max_queued_bytes.
    EXPECT_EQ(config.max_receive_bytes, 16'842'752u);
    EXPECT_EQ(config.max_hand_shake_connections, 64u);
    EXPECT_EQ(config.max_hand_shake_connections_per_address, 16u);
    EXPECT_EQ(config.max_connections, 256u);
    EXPECT_EQ(config.max_connections_per_address, 64u);
    EXPECT_EQ(effective_poll_ms(0), 1);
    // Read as a signed 32-bit number this is -1, which poll() takes as no time limit. The accept
    // loop passes the result to poll() and sleep_for(), so it has to come out positive.
    EXPECT_EQ(effective_poll_ms(0xFFFFFFFFu), 1);
    EXPECT_EQ(effective_poll_ms(7), 7);
}

TEST(RuntimeLifecycle, ListensOnAnEphemeralPortUntilStopped) {
    Runtime runtime;
    EXPECT_FALSE(runtime.running());
    EXPECT_EQ(runtime.listening_port(), 0);
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    EXPECT_TRUE(runtime.running());
    const std::uint16_t port = runtime.listening_port();
    EXPECT_NE(port, 0);

    // Starting again keeps the configuration in force.
    RuntimeConfig other = ephemeral_named("other");
    // start() returns ok on seeing the running flag, before it looks at the new configuration, so
    // port 1 is not even tried.
    other.listen_port = 1;
    EXPECT_EQ(runtime.start(other), 0);
    EXPECT_EQ(runtime.listening_port(), port);

    runtime.stop();
    EXPECT_FALSE(runtime.running());
    EXPECT_EQ(runtime.listening_port(), 0);
    // A second stop() finds the running flag down and returns at once.
    runtime.stop();

    // stop() dropped the acceptor, so this start builds a new one; the port may differ from the
    // first.
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    EXPECT_NE(runtime.listening_port(), 0);
}

TEST(RuntimeLifecycle, BusyPortGivesInternalErrorAndALaterStartMaySucceed) {
    Runtime first;
    ASSERT_EQ(first.start(ephemeral_named()), 0);
    Runtime second;
    RuntimeConfig same = ephemeral_named("second");
    // The first runtime is listening here, so bind() fails in the second and start() returns 13
    // through fail_listen.
    same.listen_port = first.listening_port();
    EXPECT_EQ(second.start(same), 13);
    EXPECT_FALSE(second.running());
    EXPECT_EQ(second.listening_port(), 0);
    // The failed start left neither a running flag nor an acceptor behind, so the same object can
    // start on another port.
    EXPECT_EQ(second.start(ephemeral_named("second")), 0);
}

// start() tests the configuration before it stores it or opens a socket, hence result 1, no
// running flag and port 0 for each case.
TEST(RuntimeLifecycle, RefusedConfigurationsLeaveTheRuntimeStopped) {
    struct Case {
        const char* name;
        RuntimeConfig config;
    };
    std::vector<Case> cases;
    cases.push_back({"endpoint uid of 129 characters", ephemeral_named(std::string(129, 'a'))});
    cases.push_back({"empty endpoint uid", ephemeral_named("")});
    RuntimeConfig entity = ephemeral_named();
    entity.entities.push_back({});
    entity.entities.back().uid = "uav 1";
    cases.push_back({"entity uid with a space", entity});
    RuntimeConfig profile = ephemeral_named();
    profile.profiles.push_back({"com.example.mobility", 0, 1, ""});
    cases.push_back({"profile major 0", profile});
    RuntimeConfig profile_id = ephemeral_named();
    profile_id.profiles.push_back({"bad id", 1, 0, ""});
    cases.push_back({"profile id with a space", profile_id});

    for (const Case& c : cases) {
        Runtime runtime;
        EXPECT_EQ(runtime.start(c.config), 1) << c.name;
        EXPECT_FALSE(runtime.running()) << c.name;
        EXPECT_EQ(runtime.listening_port(), 0) << c.name;
    }
    // Unchecked members do not matter.
    RuntimeConfig loose = ephemeral_named();
    // The space in the id and the major 0 that were refused in profiles above are accepted in
    // secondary_profiles.
    loose.secondary_profiles.push_back({"bad id", 0, 0, ""});
    loose.group_ids.push_back("not checked");
    Runtime runtime;
    EXPECT_EQ(runtime.start(loose), 0);
}

TEST(RuntimeLifecycle, StoppingANeverStartedRuntimeAndDestroyingARunningOneReturn) {
    { Runtime never_started; never_started.stop(); }
    Runtime running;
    ASSERT_EQ(running.start(ephemeral_named()), 0);
    // The connect can succeed from the listen backlog before the accept thread has taken the
    // connection. The peer is destroyed before the runtime, whose destructor calls stop() and so
    // meets the link in whatever state it has reached.
    ScriptedPeer peer = ScriptedPeer::connect(running.listening_port());
    EXPECT_TRUE(peer.connected());
}

TEST(RuntimeLifecycle, AcceptsManyConnectionsOnTheAcceptThread) {
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    std::vector<ScriptedPeer> peers;
    // None of these peers opens a session, so all ten count as still in their hand-shake. That
    // stays under the default cap of 16 per address, beyond which the runtime evicts or refuses
    // connections.
    for (int i = 0; i < 10; ++i) peers.push_back(ScriptedPeer::connect(runtime.listening_port()));
    ASSERT_TRUE(events.wait_for_count(testing::link_event(true), 10));
    for (const auto& peer : peers) {
        const auto up = events.wait_for(testing::link_event(true, peer.runtime_side_peer_id()));
        ASSERT_TRUE(up.has_value());
        EXPECT_EQ(up->event.peer.address, "127.0.0.1");
        EXPECT_EQ(up->event.peer.port, peer.local_port());
        // adopt_accepted emits the link-up on the accept thread, so a subscriber is called away
        // from the thread that called start().
        EXPECT_NE(up->thread, std::this_thread::get_id());
    }
}

TEST(RuntimeLifecycle, StopEndsEveryConnectionOnceAndKeepsTheSubscriptions) {
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    ScriptedPeer a = ScriptedPeer::connect(runtime.listening_port());
    ScriptedPeer b = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(events.wait_for_count(testing::link_event(true), 2));

    runtime.stop();
    // stop() joins the accept thread before it empties the table, so no sweep can close the same
    // connection a second time.
    EXPECT_EQ(events.count(testing::link_event(false, a.runtime_side_peer_id())), 1u);
    EXPECT_EQ(events.count(testing::link_event(false, b.runtime_side_peer_id())), 1u);
    EXPECT_TRUE(a.wait_closed());
    EXPECT_TRUE(b.wait_closed());

    // The recorder subscribed once, before the first start, and still hears the events of the
    // second run.
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    ScriptedPeer c = ScriptedPeer::connect(runtime.listening_port());
    EXPECT_TRUE(events.wait_for(testing::link_event(true, c.runtime_side_peer_id())));
}

TEST(RuntimeLifecycle, StopLetsWhatWasQueuedLeaveFirst) {
    Runtime runtime;
    EventRecorder events(runtime);
    // A reading peer ends the drain as soon as the queue is written; the long bound only
    // keeps a loaded machine from cutting it short.
    RuntimeConfig config = ephemeral_named();
    config.stop_drain_ms = 60'000;
    ASSERT_EQ(runtime.start(config), 0);
    ScriptedPeer peer = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(peer.open_session(5, "vehicle-1", default_shared_secret()));
    const std::string peer_id = peer.runtime_side_peer_id();
    // 24 frames of 262,144 payload bytes make 6,291,456, below the default max_queued_bytes of
    // 16,842,752.
    constexpr int kFrames = 24;
    // A plain int is enough: the reader thread alone writes it, and it is read here after join().
    int frames = 0;
    std::atomic<bool> stopping{false};
    // The peer reads only once stop has begun, so what the socket buffers cannot hold of
    // these 6 MiB is still queued then.
    std::thread reader([&] {
        while (!stopping) std::this_thread::yield();
        while (peer.read_envelope()) ++frames;
    });
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(runtime.publish(peer_id, 5, family::rpc, 1, TargetSelector::endpoint("vehicle-1"),
                                  {"tessnet.core", 2, 0, "bulk"}, Bytes(256 * 1024, 1), nullptr, 0, 8000, 1, ""),
                  0);
    }
    // Set before stop(), which waits for the queue to empty: with nobody reading, the drain could
    // last its full 60 s.
    stopping = true;
    runtime.stop();
    reader.join();
    EXPECT_EQ(frames, kFrames) << "stop closed the connection before its queue was written";
}

TEST(RuntimeLifecycle, ConnectionsThatEndedOnTheirOwnAreReaped) {
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_named()), 0);
    {
        ScriptedPeer gone = ScriptedPeer::connect(runtime.listening_port());
        ASSERT_TRUE(events.wait_for(testing::link_event(true)));
    }
    ASSERT_TRUE(events.wait_for(testing::link_event(false)));
    // The sweep closes it; stop then has nothing left to report.
    runtime.stop();
    // One link-down whichever reaches the connection first, the sweep or stop(): both take it out
    // of the table under state_mutex.
    EXPECT_EQ(events.count(testing::link_event(false)), 1u);
}

TEST(RuntimeClocks, EnvelopeTimeIsWallClockMilliseconds) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // runtime_now_ms() drops the fraction of a millisecond just as duration_cast does here
    // (1,999,999 ns gives 1 in both), so the readings around it bound it, equality included.
    const std::int64_t now = runtime_now_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    const auto steady = runtime_steady_now();
    EXPECT_LE(steady, steady_clock::now());
}

}  // namespace
}  // namespace tessnet::v2
