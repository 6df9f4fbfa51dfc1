/*
 * Drives the channel through its waker, its end and its refusal once the receiver is gone. Outside
 * the threads of the first test everything runs on one thread, so a waker runs inside the very
 * call that triggers it.
 */
#include "async/unbounded.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/oneshot.hpp"

namespace vantor::async {
namespace {

TEST(Unbounded, ValuesArriveInOrderFromManyThreadsAndTheWakerRingsForEach) {
    auto [tx, rx] = unbounded<int>();
    std::atomic<int> rings{0};
    rx.set_waker([&rings] { ++rings; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread sends through its own copy while tx stays alive, so the sender count never
        // reaches 0: no end ring joins the 4000, and the drained channel reports empty, not
        // closed.
        threads.emplace_back([sender = tx, t]() {
            for (int i = 0; i < 1000; ++i) EXPECT_TRUE(sender.send(t * 1000 + i));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto got = rx.try_recv()) {
        const int value = *got.value;
        // Order holds only within one thread: 2005 is item 5 of thread 2.
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
        ++count;
    }
    EXPECT_EQ(count, 4000);
    EXPECT_EQ(rings.load(), 4000);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
}

TEST(Unbounded, EndsWithTheLastSenderAndRefusesOnceTheReceiverIsGone) {
    {
        auto [tx, rx] = unbounded<int>();
        int rings = 0;
        rx.set_waker([&rings] { ++rings; });
        {
            auto copy = tx;
            ASSERT_TRUE(copy.send(1));
            // The moved-from tx no longer counts as a sender. At the brace gone is destroyed
            // first, then copy, which brings the count to 0 and rings.
            auto gone = std::move(tx);
        }
        EXPECT_EQ(rings, 2);  // the value, then the end
        EXPECT_EQ(*rx.try_recv().value, 1);
        EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
    }
    {
        auto [tx, rx] = unbounded<OneshotSender<int>>();
        auto [reply, answer] = oneshot<int>();
        ASSERT_TRUE(tx.send(std::move(reply)));
        { auto dropped = std::move(rx); }
        // The queued reply went with the receiver: its waiter is told.
        EXPECT_EQ(answer.try_recv().status, RecvStatus::closed);
        auto [late, unused] = oneshot<int>();
        EXPECT_FALSE(tx.send(std::move(late)));
        EXPECT_TRUE(tx.is_closed());
    }
}

TEST(Unbounded, AWakerSetLateRingsAtOnceForWhatIsWaiting) {
    auto [tx, rx] = unbounded<int>();
    ASSERT_TRUE(tx.send(5));
    int rings = 0;
    rx.set_waker([&rings] { ++rings; });
    EXPECT_EQ(rings, 1);
}

}  // namespace
}  // namespace vantor::async
