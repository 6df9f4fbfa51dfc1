/*
 * Checks the broadcast channel with plain threads and no executor. Most tests send and receive on
 * one thread, where the ring's state after each step is fixed; the last two add sender threads and
 * blocking receives. Endpoints are dropped early by moving them into a block-scoped local, because
 * the names bound to the returned pair last until the test ends.
 */
#include "async/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vantor::async {
namespace {

using namespace std::chrono_literals;

// Stops at the first result without a value and discards its status. Empty and closed are reported
// again on the next call, so callers can still check for them.
std::vector<int> drain(BroadcastReceiver<int>& rx) {
    std::vector<int> got;
    for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv()) got.push_back(**r.value);
    return got;
}

TEST(Broadcast, EveryCurrentReceiverSeesEachValueInOrder) {
    auto [tx, first] = broadcast<int>(8);
    auto second = tx.subscribe();
    EXPECT_EQ(tx.send(1), 2u);
    EXPECT_EQ(tx.send(2), 2u);
    EXPECT_EQ(drain(first), (std::vector<int>{1, 2}));
    EXPECT_EQ(drain(second), (std::vector<int>{1, 2}));
    EXPECT_EQ(first.try_recv().status, RecvStatus::empty);
}

TEST(Broadcast, ValueWithoutReceiverIsDroppedAndLaterReceiversSeeOnlyLaterValues) {
    auto [tx, rx] = broadcast<int>(8);
    { auto dropped = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_EQ(tx.send(1), 0u);
    // The dropped send returned before advancing the head, so this cursor starts at 0 and the 2
    // sent next takes sequence number 0.
    auto late = tx.subscribe();
    EXPECT_EQ(late.try_recv().status, RecvStatus::empty);
    tx.send(2);
    EXPECT_EQ(drain(late), std::vector<int>{2});
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissedAndOthersAreUnaffected) {
    auto [tx, slow] = broadcast<int>(4);
    auto fast = tx.subscribe();
    std::vector<int> fast_got;
    for (int i = 0; i < 10; ++i) {
        tx.send(i);
        auto r = fast.try_recv();
        ASSERT_TRUE(r.has_value());
        fast_got.push_back(**r.value);
    }
    EXPECT_EQ(fast_got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // After ten sends into four slots the oldest sequence kept is 10 - 4 = 6. This cursor still
    // stands at 0, so 6 are reported missed and it jumps to 6, leaving 6 to 9.
    auto lag = slow.try_recv();
    EXPECT_EQ(lag.status, RecvStatus::lagged);
    EXPECT_EQ(lag.missed, 6u);
    EXPECT_EQ(drain(slow), (std::vector<int>{6, 7, 8, 9}));
}

TEST(Broadcast, ClosesAfterTheLastSenderOnceDrained) {
    auto [tx, rx] = broadcast<int>(4);
    auto copy = tx;
    tx.send(7);
    { auto gone = std::move(tx); }
    EXPECT_EQ(copy.send(8), 1u);
    { auto gone = std::move(copy); }
    EXPECT_EQ(drain(rx), (std::vector<int>{7, 8}));
    EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
    EXPECT_EQ(rx.recv_for(1h).status, RecvStatus::closed);
}

TEST(Broadcast, KeepsNoValueOnceEveryReceiverHasReadOrLeft) {
    auto [tx, a] = broadcast<std::shared_ptr<int>>(4);
    auto b = tx.subscribe();
    auto value = std::make_shared<int>(1);
    std::weak_ptr<int> watch = value;
    tx.send(std::move(value));
    // The result dies with this statement, so only the ring still holds the value, with one of its
    // two reads outstanding.
    ASSERT_TRUE(a.try_recv().has_value());
    EXPECT_FALSE(watch.expired());  // b has not read it yet
    { auto leaving = std::move(b); }
    // Leaving unread counts the slot down from 1 to 0, which empties it.
    EXPECT_TRUE(watch.expired());
}

// Counts the copies made of it; a broadcast must make none per receiver.
struct Payload {
    explicit Payload(int* copies) : copies(copies) {}
    Payload(const Payload& other) : copies(other.copies) { ++*copies; }
    // Moves go uncounted because send moves its argument into the shared value.
    Payload(Payload&&) noexcept = default;
    Payload& operator=(const Payload&) = delete;
    Payload& operator=(Payload&&) = delete;
    int* copies;
};

TEST(Broadcast, EveryReceiverSharesTheOneValueSent) {
    int copies = 0;
    auto [tx, a] = broadcast<Payload>(4);
    auto b = tx.subscribe();
    auto stalled = tx.subscribe();
    ASSERT_EQ(tx.send(Payload(&copies)), 3u);
    auto from_a = a.try_recv();
    auto from_b = b.try_recv();
    ASSERT_TRUE(from_a.has_value() && from_b.has_value());
    EXPECT_EQ(from_a.value->get(), from_b.value->get()) << "one value, not one each";
    EXPECT_EQ(copies, 0);
    // The receiver that has not read it yet pins that same value, not a copy.
    EXPECT_EQ(from_a.value->use_count(), 3);
    { auto leaving = std::move(stalled); }
    EXPECT_EQ(from_a.value->use_count(), 2);
}

TEST(Broadcast, TimedReceiveWaitsForAnotherThreadAndTimesOutEmpty) {
    auto [tx, rx] = broadcast<int>(4);
    EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::empty);
    std::thread sender([&tx = tx] { tx.send(5); });
    auto r = rx.recv_for(30s);
    sender.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r.value, 5);
}

// Several threads send at once (as the library's connection threads do); every value is
// either received or counted as missed, and each sender's values stay in its order.
TEST(Broadcast, ConcurrentSendersLoseNothingUncounted) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    auto [tx, rx] = broadcast<int>(64);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([tx = tx, t]() mutable {
            for (int i = 0; i < kPerThread; ++i) tx.send(t * kPerThread + i);
        });
    }
    { auto mine = std::move(tx); }

    // Had the test kept its own sender, the channel would never close and the loop below would end
    // in a timeout.
    std::uint64_t received = 0;
    std::uint64_t missed = 0;
    std::vector<int> last(kThreads, -1);
    for (;;) {
        auto r = rx.recv_for(30s);
        if (r.status == RecvStatus::closed) break;
        ASSERT_NE(r.status, RecvStatus::empty) << "no progress within the deadline";
        if (r.status == RecvStatus::lagged) {
            missed += r.missed;
            continue;
        }
        const int v = **r.value;
        // A value encodes its sender: 4005 / 2000 gives thread 2. A lag skips values but never
        // reorders them, so each thread's values rise.
        EXPECT_GT(v, last[v / kPerThread]);
        last[v / kPerThread] = v;
        ++received;
    }
    for (auto& s : senders) s.join();
    // The receiver exists throughout, so all 4 * 2000 = 8000 sends take a sequence number, and
    // closed comes only once the cursor has passed them all.
    EXPECT_EQ(received + missed, std::uint64_t{kThreads} * kPerThread);
}

}  // namespace
}  // namespace vantor::async
