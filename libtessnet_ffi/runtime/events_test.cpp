/*
 * Checks subscribing, unsubscribing and fan-out on a real Runtime, with ScriptedPeer connections
 * to its listening port causing the events. The weight is on removal while callbacks run: by
 * another callback, from another thread, by each other and by the subscriber itself. Atomics that
 * the callbacks set and the test polls make sure the interleaving in question really happens.
 */
#include "libtessnet_ffi/runtime/events.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::ScriptedPeer;
using namespace std::chrono_literals;

RuntimeConfig ephemeral() {
    RuntimeConfig config;
    config.endpoint_uid = "gcs-1";
    // Port 0 leaves the choice of a free port to the system; the tests ask listening_port() for
    // the real one.
    config.listen_port = 0;
    return config;
}

// Whether the thread is asleep in the kernel (waiting on a lock or a condition).
bool thread_sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may contain spaces or parentheses itself, so the
    // search is for the last one. In "12 (a) b) S 1" the state letter is two characters after it.
    // A thread that is gone gives an empty text and so false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Refused empty callbacks use up no id, and removing an id twice or one never given out does no
// harm: the ids handed out are 1, 2 and 3.
TEST(Subscriptions, IdsStartAtOneAndAreNeverReused) {
    Runtime runtime;
    EXPECT_EQ(runtime.subscribe({}), 0u);
    const auto first = runtime.subscribe([](const RuntimeEvent&) {});
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(runtime.subscribe(nullptr), 0u);
    EXPECT_EQ(runtime.subscribe([](const RuntimeEvent&) {}), 2u);
    runtime.unsubscribe(first);
    runtime.unsubscribe(first);
    runtime.unsubscribe(99);
    EXPECT_EQ(runtime.subscribe([](const RuntimeEvent&) {}), 3u);
}

TEST(Subscriptions, EveryEventReachesEverySubscriber) {
    Runtime runtime;
    testing::EventRecorder a(runtime);
    testing::EventRecorder b(runtime);
    ASSERT_EQ(runtime.start(ephemeral()), 0);
    ScriptedPeer peer = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(peer.open_session(1));
    ASSERT_TRUE(peer.send_envelope(testing::session_envelope(1, "one")));
    for (const auto* recorder : {&a, &b}) {
        EXPECT_TRUE(recorder->wait_for(testing::link_event(true)));
        EXPECT_TRUE(recorder->wait_for(testing::message_event("one")));
    }
}

// Whichever callback runs first removes the other, which is still ahead in the same fan-out and
// must be skipped there.
TEST(Subscriptions, OneRemovedDuringAFanOutIsNotCalledAnyMore) {
    Runtime runtime;
    std::atomic<int> link_calls{0};
    std::uint64_t ids[2] = {0, 0};
    std::atomic<bool> removed{false};
    auto callback = [&](int self) {
        return [&, self](const RuntimeEvent& e) {
            if (e.kind == RuntimeEventKind::peer_link) ++link_calls;
            // The exchange lets only the first call through, so the survivor is not removed in its
            // turn.
            if (!removed.exchange(true)) runtime.unsubscribe(ids[1 - self]);
        };
    };
    // Both ids are stored before the runtime starts, as the callbacks read them without a lock.
    ids[0] = runtime.subscribe(callback(0));
    ids[1] = runtime.subscribe(callback(1));
    ASSERT_EQ(runtime.start(ephemeral()), 0);
    testing::EventRecorder later(runtime);
    ScriptedPeer peer = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(peer.open_session(1));
    ASSERT_TRUE(peer.send_envelope(testing::session_envelope(1, "after")));
    // The link-up fan-out ended before the connection's threads started.
    ASSERT_TRUE(later.wait_for(testing::message_event("after")));
    // One call for the link event: the removed subscriber is skipped even by the fan-out
    // that was already running when it was removed.
    EXPECT_EQ(link_calls.load(), 1);
}

// The shared counter puts the two ends in order: the callback's end should draw 1 and the return
// of unsubscribe 2.
TEST(Subscriptions, UnsubscribeWaitsForACallRunningOnAnotherThread) {
    Runtime runtime;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> clock{0};
    std::atomic<int> callback_finished_at{0};
    const auto id = runtime.subscribe([&](const RuntimeEvent& e) {
        if (e.kind != RuntimeEventKind::peer_link || !e.link_up) return;
        entered = true;
        while (!release.load()) std::this_thread::yield();
        callback_finished_at = ++clock;
    });
    ASSERT_EQ(runtime.start(ephemeral()), 0);
    ScriptedPeer peer = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(testing::eventually([&] { return entered.load(); }));

    std::atomic<pid_t> unsubscriber_tid{0};
    std::atomic<int> unsubscribe_returned_at{0};
    std::thread unsubscriber([&] {
        unsubscriber_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        runtime.unsubscribe(id);
        unsubscribe_returned_at = ++clock;
    });
    // Releasing the callback before the other thread sleeps inside unsubscribe could let the call
    // end first, and the test would pass without any wait having taken place.
    ASSERT_TRUE(testing::eventually(
        [&] { return unsubscriber_tid.load() != 0 && thread_sleeping(unsubscriber_tid.load()); }));
    release = true;
    unsubscriber.join();
    EXPECT_LT(callback_finished_at.load(), unsubscribe_returned_at.load());
    // Needed beside the comparison above: had unsubscribe returned without waiting and the
    // callback not finished, 0 < 1 would pass there.
    EXPECT_GT(callback_finished_at.load(), 0);
}

// Each callback removes the other while both are running. If unsubscribe waited inside a callback,
// neither call could end.
TEST(Subscriptions, TwoCallbacksOnTwoThreadsMayUnsubscribeEachOther) {
    Runtime runtime;
    std::uint64_t ids[2] = {0, 0};
    std::atomic<int> inside{0};
    std::atomic<int> returned{0};
    // Callback 0 acts on "one", callback 1 on "two", each on its connection's receive
    // thread; each waits until both run at once, then removes the other one.
    auto callback = [&](int self) {
        return [&, self](const RuntimeEvent& e) {
            if (e.kind != RuntimeEventKind::message) return;
            if (e.envelope.type.name != (self == 0 ? "one" : "two")) return;
            // Counted before the spin, so neither callback goes on to unsubscribe until the other
            // has been entered as well.
            ++inside;
            while (inside.load() < 2) std::this_thread::yield();
            runtime.unsubscribe(ids[1 - self]);
            ++returned;
        };
    };
    ids[0] = runtime.subscribe(callback(0));
    ids[1] = runtime.subscribe(callback(1));
    ASSERT_EQ(runtime.start(ephemeral()), 0);
    ScriptedPeer first = ScriptedPeer::connect(runtime.listening_port());
    ScriptedPeer second = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(first.open_session(1));
    ASSERT_TRUE(second.open_session(1));
    ASSERT_TRUE(first.send_envelope(testing::session_envelope(1, "one")));
    ASSERT_TRUE(second.send_envelope(testing::session_envelope(1, "two")));
    // Reaches 2 only if both unsubscribe calls came back while the other callback could still be
    // running.
    EXPECT_TRUE(testing::eventually([&] { return returned.load() == 2; }));
    runtime.stop();
}

// A callback that removes itself must not wait for its own call, and the runtime's other methods
// must be usable from it, so no lock they need may be held during the fan-out.
TEST(Subscriptions, SubscriberMayUnsubscribeItselfAndUseTheRuntime) {
    Runtime runtime;
    std::atomic<int> calls{0};
    // Atomic because the callback reads it on a runtime thread while the test thread wrote it.
    std::atomic<std::uint64_t> own{0};
    std::atomic<std::uint64_t> added{0};
    own = runtime.subscribe([&](const RuntimeEvent&) {
        ++calls;
        runtime.unsubscribe(own.load());
        added = runtime.subscribe([](const RuntimeEvent&) {});
        (void)runtime.sessions();
    });
    ASSERT_EQ(runtime.start(ephemeral()), 0);
    testing::EventRecorder events(runtime);
    ScriptedPeer peer = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(events.wait_for(testing::link_event(true)));
    ASSERT_TRUE(peer.open_session(1));
    ASSERT_TRUE(peer.send_envelope(testing::session_envelope(1, "after")));
    // A later event has now gone through a whole fan-out, so a subscriber still registered would
    // have raised the count above 1.
    ASSERT_TRUE(events.wait_for(testing::message_event("after")));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GT(added.load(), own.load());
}

}  // namespace
}  // namespace tessnet::v2
