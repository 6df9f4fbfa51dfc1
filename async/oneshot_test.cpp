/*
 * Checks how a oneshot pair ends: by its value being taken, by the sender going away, or by the
 * receiver going away. Moving an end into a scoped local destroys it at a chosen point, and the
 * last two tests put the sender on another thread against a timed receive.
 */
#include "async/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantor::async {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversOneValueThenReportsClosed) {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
    EXPECT_TRUE(tx.send("reply"));
    EXPECT_FALSE(tx.send("second")) << "a one-shot carries one value";
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r.value, "reply");
    // The sender is still alive here; the taken flag alone turns empty into closed.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
}

TEST(Oneshot, DroppedSenderClosesTheReceiver) {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
    // Returns at once, since the wait's condition already holds.
    EXPECT_EQ(rx.recv_for(1h).status, RecvStatus::closed);
}

TEST(Oneshot, ValueSentBeforeTheSenderIsDroppedStillArrives) {
    auto [tx, rx] = oneshot<int>();
    tx.send(3);
    { auto gone = std::move(tx); }
    // The receive looks at the value before sender_gone, so the drop does not hide it.
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r.value, 3);
}

TEST(Oneshot, SenderLearnsThatTheReceiverIsGone) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
}

TEST(Oneshot, TimedReceiveAcrossThreads) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::empty);
    std::thread sender([tx = std::move(tx)]() mutable { tx.send(8); });
    auto r = rx.recv_for(30s);
    sender.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r.value, 8);
}

TEST(Oneshot, DropAcrossThreadsWakesTimedReceiver) {
    auto [tx, rx] = oneshot<int>();
    // The body is empty: the closure owns the sender, and destroying the closure drops it.
    std::thread dropper([tx = std::move(tx)] {});
    EXPECT_EQ(rx.recv_for(30s).status, RecvStatus::closed);
    dropper.join();
}

}  // namespace
}  // namespace vantor::async
