/*
 * Checks the ways a timed wait can end: by its deadline, by a value, by cancellation, or by the
 * destruction of its io_context. Most tests park a wait on a clock moved by hand, advance it or
 * send a value, then poll the context so that the completion runs before the result is read.
 * pending_alarms() shows whether the clock still counts a wait as pending. The last two tests
 * cover async_sleep_until, once on the manual clock and once on the steady clock.
 */
#include "async/wait_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vantor::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct ManualWait : ::testing::Test {
    asio::io_context io;
    WaitClock clock = std::make_shared<ManualSteadyClock>();
    std::optional<BroadcastReceiver<int>::Result> got;

    // Polls once before returning, so a wait that ends at once already has its result in `got`.
    void wait_on(BroadcastReceiver<int>& rx, std::chrono::milliseconds timeout) {
        async_recv_until(rx, clock, clock->now() + timeout,
                         asio::bind_executor(io, [this](BroadcastReceiver<int>::Result r) { got = std::move(r); }));
        poll();
    }
    // The context stops whenever it runs out of work; every poll starts it again.
    void poll() {
        io.restart();
        io.poll();
    }
};

TEST_F(ManualWait, EndsOnlyWhenTheClockPassesTheDeadline) {
    auto [tx, rx] = broadcast<int>(4);
    wait_on(rx, 8000ms);
    clock->advance(7999ms);
    poll();
    EXPECT_FALSE(got) << "the wait ended before its deadline";
    // 7999 + 1 = 8000 ms: reaching the deadline exactly is enough to end the wait.
    clock->advance(1ms);
    poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::empty);
    EXPECT_EQ(clock->pending_alarms(), 0u);
}

// The late alarm is not counted as a pending wait either: tests that count the waits their
// tasks have reached would otherwise see one wait too many after every early value.
TEST_F(ManualWait, AValueBeforeTheDeadlineWinsAndTheLateAlarmIsHarmless) {
    auto [tx, rx] = broadcast<int>(4);
    wait_on(rx, 4000ms);
    EXPECT_EQ(clock->pending_alarms(), 1u);
    tx.send(5);
    poll();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got->value, 5);
    EXPECT_EQ(clock->pending_alarms(), 0u);
    wait_on(rx, 4000ms);
    EXPECT_EQ(clock->pending_alarms(), 1u) << "the new wait, not the old alarm";
    tx.send(4);
    poll();
    // Cleared so that only a stray completion could set it again. The clock has not moved yet, so
    // both alarms are due at 4 s and the 10 s step passes them together.
    got.reset();
    clock->advance(10s);  // the alarm finds no waiter under its id any more
    poll();
    EXPECT_FALSE(got);
    // The channel still works for the next wait.
    wait_on(rx, 1000ms);
    tx.send(6);
    poll();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got->value, 6);
}

TEST_F(ManualWait, AValueAlreadyQueuedOrADeadlineAlreadyPassedEndsTheWaitAtOnce) {
    auto [tx, rx] = broadcast<int>(4);
    tx.send(1);
    // The alarm is armed only after the wait has parked; with 1 already queued, the deadline of
    // now + 0 is never looked at.
    wait_on(rx, 0ms);
    ASSERT_TRUE(got && got->has_value()) << "a queued value beats a passed deadline";
    got.reset();
    // Nothing is queued now, so the wait parks and its alarm, already due, ends it without an
    // advance.
    wait_on(rx, 0ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::empty);
}

TEST_F(ManualWait, CancellationStillEndsAManualWait) {
    auto [tx, rx] = broadcast<int>(4);
    asio::cancellation_signal cancel;
    // Spelled out instead of using wait_on because the handler also needs the cancellation slot.
    // The clock never moves here, so the 1 h deadline cannot be what ends the wait.
    async_recv_until(rx, clock, clock->now() + 1h,
                     asio::bind_cancellation_slot(
                         cancel.slot(), asio::bind_executor(io, [this](BroadcastReceiver<int>::Result r) { got = std::move(r); })));
    poll();
    EXPECT_EQ(clock->pending_alarms(), 1u);
    cancel.emit(asio::cancellation_type::terminal);
    poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::cancelled);
    EXPECT_EQ(clock->pending_alarms(), 0u);
}

TEST(ManualWaitLifetime, DestroyingTheIoContextFirstEndsTheParkedWaitAndTheLateAlarmFindsNothing) {
    auto clock = std::make_shared<ManualSteadyClock>();
    auto [tx, rx] = broadcast<int>(4);
    bool ended = false;
    auto io = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *io,
        [&]() -> asio::awaitable<void> {
            // Lives in the coroutine frame, so its destructor reports the frame's end even when
            // the code after the co_await never runs.
            struct Mark {
                bool& ended;
                ~Mark() { ended = true; }
            } mark{ended};
            co_await async_recv_until(rx, clock, clock->now() + 1s, asio::use_awaitable);
        },
        asio::detached);
    io->poll();
    ASSERT_FALSE(ended) << "the wait is parked";
    io.reset();
    EXPECT_TRUE(ended) << "the context took the frame along";
    // The alarm and the channel outlive the context; neither may touch it (the ASan build checks).
    clock->advance(2s);
    tx.send(1);
}

TEST(WaitClockSleep, ASleepOnTheManualClockTakesNoRealTime) {
    asio::io_context io;
    auto clock = std::make_shared<ManualSteadyClock>();
    std::atomic<int> woke{0};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                // Each deadline is taken from the clock when the sleep begins, so the three sleeps
                // are due at 180, 360 and 540 s.
                if (!co_await async_sleep_until(clock, clock->now() + 180s)) co_return;
                ++woke;
            }
        },
        asio::detached);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        // Must come before the advance: in the first round it starts the task, and a clock moved
        // earlier would put the first deadline at 360 s instead of 180 s.
        io.poll();
        EXPECT_EQ(woke, i);
        clock->advance(180s);
        io.poll();
    }
    EXPECT_EQ(woke, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(WaitClockSleep, TheSteadyClockIsTheDefault) {
    asio::io_context io;
    bool slept = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // A null clock selects the real timer, so run() blocks for about 5 ms. True means that
            // the deadline ended the sleep; a cancelled one would give false.
            slept = co_await async_sleep_until(nullptr, clock_now(nullptr) + 5ms);
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(slept);
}

}  // namespace
}  // namespace vantor::async
