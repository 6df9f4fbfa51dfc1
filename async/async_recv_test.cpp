/*
 * Exercises the waits on broadcast and one-shot receivers: how they end (value, time-out,
 * cancellation, closure) and what becomes of a parked wait when its context or channel goes first.
 * Completions are posted to an io_context that the test drives itself, so it can look at the state
 * before and after a wake-up runs. Coroutine tests raise an atomic flag that run_until watches,
 * while KeptWaits repeats waits on one kept timer and ParkedKinds parks one coroutine per kind of
 * wait for the lifetime tests.
 */
#include "async/async_recv.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Received = BroadcastReceiver<int>::Result;

// Runs the context until `done` or a generous deadline, so a broken wake-up fails the
// test instead of hanging it.
void run_until(asio::io_context& io, const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_for(10ms);
        // A context that ran out of work is stopped, and its next run_for would return at once
        // without running anything.
        io.restart();
    }
    ASSERT_TRUE(done) << "the wait never completed";
}

TEST(AsyncRecv, WakeUpIsPostedNeverRunInsideSend) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    std::optional<Received> got;
    async_recv(rx, asio::bind_executor(io, [&](Received r) { got = std::move(r); }));
    // Nothing is queued yet, but the parked wait holds a work guard, so this poll does not leave
    // the context stopped and the later one needs no restart.
    io.poll();
    EXPECT_FALSE(got);
    tx.send(3);
    EXPECT_FALSE(got) << "the handler ran inline inside send";
    io.poll();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got->value, 3);
}

TEST(AsyncRecv, CoroutineReceivesFromForeignThreadsInOrder) {
    asio::io_context io;
    // Room for more than the 500 values sent, so the receiver cannot lag even if the sender
    // finishes before the first wait.
    auto [tx, rx] = broadcast<int>(1024);
    std::vector<int> got;
    std::atomic<bool> done{false};
    asio::co_spawn(
        io,
        [&rx = rx, &got, &done]() -> asio::awaitable<void> {
            for (;;) {
                auto r = co_await async_recv(rx, asio::use_awaitable);
                if (r.status == RecvStatus::closed) break;
                if (r.has_value()) got.push_back(**r.value);
            }
            done = true;
        },
        asio::detached);
    // The thread owns the only sender, so its end closes the channel, and that is what breaks the
    // receiving loop.
    std::thread sender([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 500; ++i) tx.send(i);
    });
    run_until(io, done);
    sender.join();
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(got[i], i);
}

TEST(AsyncRecv, DeadlineCompletesEmptyAndKeepsLaterValuesInTheChannel) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    std::atomic<bool> done{false};
    std::vector<RecvStatus> seen;
    asio::co_spawn(
        io,
        [&tx = tx, &rx = rx, &seen, &done]() -> asio::awaitable<void> {
            auto r = co_await async_recv_until(rx, std::chrono::steady_clock::now() + 1ms,
                                               asio::use_awaitable);
            seen.push_back(r.status);
            tx.send(9);
            // The value is already there, so this wait completes at once; its completion cancels
            // the one-hour timer.
            r = co_await async_recv_until(rx, std::chrono::steady_clock::now() + 1h,
                                          asio::use_awaitable);
            seen.push_back(r.status);
            done = true;
        },
        asio::detached);
    run_until(io, done);
    EXPECT_EQ(seen, (std::vector<RecvStatus>{RecvStatus::empty, RecvStatus::value}));
}

TEST(AsyncRecv, CancellationSlotEndsTheWaitAndTheNextValueIsKept) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    asio::cancellation_signal cancel;
    std::optional<Received> got;
    // The slot is bound around the executor binding; start_wait finds both through the handler's
    // associations.
    async_recv(rx, asio::bind_cancellation_slot(
                       cancel.slot(), asio::bind_executor(io, [&](Received r) {
                           got = std::move(r);
                       })));
    io.poll();
    // emit runs the slot's handler right here, which unparks the wait and posts the cancelled
    // result; the poll below delivers it.
    cancel.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::cancelled);
    tx.send(4);
    // Had the cancelled wait stayed parked, it would have taken the 4 and left nothing to find
    // here.
    auto next = rx.try_recv();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(**next.value, 4);
}

TEST(AsyncRecv, AwaitableOrAgainstATimerTerminates) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    std::atomic<bool> done{false};
    asio::co_spawn(
        io,
        [&rx = rx, &done]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            // The operator finishes only when both branches have ended, so after the timer wins,
            // the receive must answer its cancellation or this would hang.
            auto which = co_await (async_recv(rx, asio::use_awaitable) ||
                                   timer.async_wait(asio::use_awaitable));
            // Index 1 is the right-hand operand, the timer.
            EXPECT_EQ(which.index(), 1u);
            done = true;
        },
        asio::detached);
    run_until(io, done);
}

TEST(AsyncRecv, DroppingTheReceiverCancelsItsWait) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    std::optional<Received> got;
    {
        // Moved into a local so that the receiver's life ends at the closing brace, with its wait
        // still parked.
        auto moved = std::move(rx);
        async_recv(moved, asio::bind_executor(io, [&](Received r) { got = std::move(r); }));
    }
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::cancelled);
}

TEST(AsyncRecv, LastSenderGoingAwayWakesParkedWaitWithClosed) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    std::optional<Received> got;
    async_recv(rx, asio::bind_executor(io, [&](Received r) { got = std::move(r); }));
    // The closure takes the last sender along and is destroyed on that thread; join makes sure
    // this has happened before the poll.
    std::thread([tx = std::move(tx)] {}).join();
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::closed);
}

TEST(AsyncRecv, OneshotWaiterSeesValueOrClosure) {
    asio::io_context io;
    std::optional<RecvResult<int>> value;
    std::optional<RecvResult<int>> closure;
    auto [tx1, rx1] = oneshot<int>();
    auto [tx2, rx2] = oneshot<int>();
    async_recv(rx1, asio::bind_executor(io, [&](RecvResult<int> r) { value = std::move(r); }));
    async_recv(rx2, asio::bind_executor(io, [&](RecvResult<int> r) { closure = std::move(r); }));
    std::thread([tx = std::move(tx1)]() mutable { tx.send(11); }).join();
    std::thread([tx = std::move(tx2)] {}).join();
    // Both channels have finished on other threads by now, but the completions are only queued on
    // `io`.
    EXPECT_FALSE(value || closure);
    io.poll();
    ASSERT_TRUE(value && value->has_value());
    EXPECT_EQ(*value->value, 11);
    ASSERT_TRUE(closure);
    EXPECT_EQ(closure->status, RecvStatus::closed);
}

TEST(AsyncRecv, OneshotDeadlineThenValue) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    std::atomic<bool> done{false};
    std::vector<RecvStatus> seen;
    asio::co_spawn(
        io,
        [&tx = tx, &rx = rx, &seen, &done]() -> asio::awaitable<void> {
            auto r = co_await async_recv_until(rx, std::chrono::steady_clock::now() + 1ms,
                                               asio::use_awaitable);
            seen.push_back(r.status);
            tx.send(1);
            r = co_await async_recv(rx, asio::use_awaitable);
            seen.push_back(r.status);
            done = true;
        },
        asio::detached);
    run_until(io, done);
    EXPECT_EQ(seen, (std::vector<RecvStatus>{RecvStatus::empty, RecvStatus::value}));
}

// Waits with one kept deadline, each from a handler on `io`, as a tick loop makes them.
struct KeptWaits {
    // Held by reference, as is `rx`: both must outlive this object.
    asio::io_context& io;
    BroadcastReceiver<int>& rx;
    RecvDeadline<BroadcastReceiver<int>> deadline;
    std::optional<Received> got;

    void wait(std::chrono::steady_clock::time_point at) {
        // Cleared first, or result() would return the previous wait's outcome.
        got.reset();
        // The handler keeps `this`, so the object must stay in place until the wait has ended.
        async_recv_until(rx, deadline, at, asio::bind_executor(io, [this](Received r) { got = std::move(r); }));
    }
    // Runs the context until the wait ended (or 10 s went by).
    Received result() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!got && std::chrono::steady_clock::now() < give_up) {
            io.restart();
            // At most one handler per turn, so the loop looks at `got` again after each; the 10 ms
            // bound lets it notice the give-up time.
            io.run_one_for(10ms);
        }
        io.restart();
        io.poll();  // what the wait's end left behind
        // A wait that never ended is reported as cancelled, a status that no caller of result()
        // expects, so it fails the test.
        return got.value_or(Received::cancelled());
    }
};

TEST(AsyncRecvKeptDeadline, EveryWaitEndsAsATimedWaitDoes) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(8);
    // RecvDeadline can be neither copied nor moved; the inner braces build it in place.
    KeptWaits waits{io, rx, {rx, io.get_executor()}, std::nullopt};
    const auto soon = std::chrono::steady_clock::now() + 60ms;

    // A value ends the first wait; the timer stays armed and ends the next at the deadline.
    tx.send(1);
    // The 1 is already queued, so this wait completes without parking and start_kept_wait returns
    // before it arms the timer.
    waits.wait(soon);
    Received r = waits.result();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r.value, 1);
    // This wait parks and arms the timer for `soon`; when the timer fires it sets `passed` and
    // ends the wait whose id is stored.
    waits.wait(soon);
    r = waits.result();
    EXPECT_EQ(r.status, RecvStatus::empty);
    EXPECT_GE(std::chrono::steady_clock::now(), soon) << "ended before its deadline";

    // The passed deadline again: what is queued comes first, then the wait ends at once.
    tx.send(2);
    waits.wait(soon);
    r = waits.result();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r.value, 2);
    // Same deadline as before, so arm() changes nothing and `passed` is still true:
    // start_kept_wait unparks its own wait and completes it empty, with no timer involved.
    waits.wait(soon);
    EXPECT_EQ(waits.result().status, RecvStatus::empty);

    // A later deadline arms the timer anew; a value that comes meanwhile ends the wait.
    const auto later = std::chrono::steady_clock::now() + 30ms;
    // A different deadline resets `passed` and raises the generation, so a handler left over from
    // `soon` could not end this wait.
    waits.wait(later);
    io.restart();
    io.poll();
    EXPECT_FALSE(waits.got) << "the passed deadline ended a wait on a later one";
    tx.send(3);
    r = waits.result();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r.value, 3);
    // The timer armed for `later` is kept and only the parked id is replaced; the id of the wait
    // that the 3 ended is overwritten.
    waits.wait(later);
    EXPECT_EQ(waits.result().status, RecvStatus::empty);
    EXPECT_GE(std::chrono::steady_clock::now(), later);

    // A far deadline, then a nearer one: the far one's timer ends nothing.
    waits.wait(std::chrono::steady_clock::now() + 1h);
    io.restart();
    io.poll();
    tx.send(4);
    EXPECT_EQ(**waits.result().value, 4);
    const auto near = std::chrono::steady_clock::now() + 20ms;
    // Moving the expiry cancels the one-hour wait, whose handler returns on the error code; this
    // wait must end after about 20 ms, not an hour.
    waits.wait(near);
    EXPECT_EQ(waits.result().status, RecvStatus::empty);
    EXPECT_GE(std::chrono::steady_clock::now(), near);
}

TEST(AsyncRecvKeptDeadline, CancellationAndTheReceiversEndStillEndTheWait) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    RecvDeadline deadline(rx, io.get_executor());
    asio::cancellation_signal cancel;
    std::optional<Received> got;
    async_recv_until(rx, deadline, std::chrono::steady_clock::now() + 1h,
                     asio::bind_cancellation_slot(cancel.slot(),
                                                  asio::bind_executor(io, [&](Received r) { got = std::move(r); })));
    io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::cancelled);
    tx.send(5);
    auto next = rx.try_recv();
    ASSERT_TRUE(next.has_value()) << "the cancelled wait took the value";
    EXPECT_EQ(**next.value, 5);

    got.reset();
    // The same RecvDeadline serves again after a cancelled wait, and now the channel's closure has
    // to end the wait long before the timer would.
    async_recv_until(rx, deadline, std::chrono::steady_clock::now() + 1h,
                     asio::bind_executor(io, [&](Received r) { got = std::move(r); }));
    io.poll();
    { auto gone = std::move(tx); }
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, RecvStatus::closed);
}

// Many threads run the context, a foreign thread sends in bursts, the loop waits until its
// next 1 ms tick: every value arrives once and in order, and the ticks pass in between.
TEST(AsyncRecvKeptDeadline, AFloodOnManyThreadsLosesNothingAndTheTicksGoOn) {
    constexpr int kValues = 20000;
    asio::io_context io;
    // Capacity for every value, so a lagged status can only mean a fault and the check below may
    // forbid it.
    auto [tx, rx] = broadcast<int>(kValues);
    std::vector<int> got;
    int ticks = 0;
    std::atomic<bool> done{false};
    asio::co_spawn(
        io,
        [&rx = rx, &got, &ticks, &done]() -> asio::awaitable<void> {
            // Lives in the coroutine frame, outside the loop, so one timer serves all the waits.
            RecvDeadline deadline(rx, co_await asio::this_coro::executor);
            auto next_tick = std::chrono::steady_clock::now();
            for (;;) {
                if (std::chrono::steady_clock::now() >= next_tick) {
                    ++ticks;
                    // Advanced from the planned time, not from now: after a 5 ms delay the loop
                    // counts the missed ticks one by one before it waits again.
                    next_tick += 1ms;
                    continue;
                }
                auto r = co_await async_recv_until(rx, deadline, next_tick, asio::use_awaitable);
                if (r.status == RecvStatus::closed) break;
                // An empty result carries no value and falls through to the top of the loop, where
                // the tick is counted.
                if (r.has_value()) got.push_back(**r.value);
                EXPECT_NE(r.status, RecvStatus::lagged);
                EXPECT_NE(r.status, RecvStatus::cancelled);
            }
            done = true;
        },
        asio::detached);
    std::vector<std::thread> runners;
    // With four threads on one context, the timer's handler and a value's completion can run at
    // the same time and contend for the same wait. The coroutine's pending work keeps run() from
    // returning until the loop has ended.
    for (int i = 0; i < 4; ++i) runners.emplace_back([&io] { io.run(); });
    std::thread sender([tx = std::move(tx)]() mutable {
        for (int i = 0; i < kValues; ++i) {
            tx.send(i);
            // Pauses at 0, 500, ... 19500, which makes 40 pauses of at least 2 ms, or 80 ms in
            // all; the test asks for 40 ticks of 1 ms, half of that.
            if (i % 500 == 0) std::this_thread::sleep_for(2ms);
        }
    });
    sender.join();
    // After these joins `got` and `ticks`, which are not atomic, can be read here.
    for (auto& runner : runners) runner.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kValues));
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(got[i], i);
    EXPECT_GE(ticks, 40) << "the pauses between bursts passed without a tick";
}

// Marks the end of the coroutine frame it lives in.
struct FrameEnd {
    // Points outside the frame, since it is read after the frame has gone.
    bool* ended;
    ~FrameEnd() { *ended = true; }
};

// One parked coroutine of each kind on `io`: a broadcast wait, a broadcast wait with a
// deadline, a one-shot wait, a broadcast wait with a kept deadline. Destroying the returned channels' senders closes them.
struct ParkedKinds {
    // Kept as pairs so that close_channels can end the sender while the receiver stays alive for
    // the parked wait.
    std::pair<BroadcastSender<int>, BroadcastReceiver<int>> plain = broadcast<int>(4);
    std::pair<BroadcastSender<int>, BroadcastReceiver<int>> timed = broadcast<int>(4);
    std::pair<OneshotSender<int>, OneshotReceiver<int>> single = oneshot<int>();
    std::pair<BroadcastSender<int>, BroadcastReceiver<int>> kept = broadcast<int>(4);
    bool ended[4] = {false, false, false, false};

    // The coroutines use `this`, so this object must outlive their frames; the tests declare it
    // before the context.
    void spawn(asio::io_context& io) {
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                FrameEnd end{&ended[0]};
                co_await async_recv(plain.second, asio::use_awaitable);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                FrameEnd end{&ended[1]};
                co_await async_recv_until(timed.second, std::chrono::steady_clock::now() + 1h,
                                          asio::use_awaitable);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                FrameEnd end{&ended[2]};
                co_await async_recv(single.second, asio::use_awaitable);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                FrameEnd end{&ended[3]};
                RecvDeadline deadline(kept.second, co_await asio::this_coro::executor);
                co_await async_recv_until(kept.second, deadline, std::chrono::steady_clock::now() + 1h,
                                          asio::use_awaitable);
            },
            asio::detached);
        // Runs each coroutine up to its wait. Without this no FrameEnd would exist yet, and the
        // flags could not tell a destroyed frame from one that never started.
        io.poll();
    }

    // Each sender moves into a local that dies at its own brace, closing that channel.
    void close_channels() {
        { auto gone = std::move(plain.first); }
        { auto gone = std::move(timed.first); }
        { auto gone = std::move(single.first); }
        { auto gone = std::move(kept.first); }
    }
};

TEST(AsyncRecvLifetime, DestroyingTheIoContextFirstEndsItsParkedWaits) {
    ParkedKinds kinds;
    // On the heap so that the test chooses when the context dies, here while channels and
    // receivers are still alive.
    auto io = std::make_unique<asio::io_context>();
    kinds.spawn(*io);
    for (const bool ended : kinds.ended) ASSERT_FALSE(ended) << "every wait is parked";
    io.reset();
    for (const bool ended : kinds.ended) EXPECT_TRUE(ended) << "the context took its frames along";
    // Closing the channels now must touch nothing of the context (the ASan build checks).
    kinds.close_channels();
}

TEST(AsyncRecvLifetime, ClosingTheChannelsFirstLeavesTheWakeUpsToTheContext) {
    ParkedKinds kinds;
    auto io = std::make_unique<asio::io_context>();
    kinds.spawn(*io);
    // Each closure unparks its wait and posts the completion, but nobody runs the context from
    // here on.
    kinds.close_channels();
    for (const bool ended : kinds.ended) ASSERT_FALSE(ended) << "wake-ups are posted, not run";
    // The queued completions are destroyed without being run; each owns its handler, and with it
    // the coroutine frame, so the flags turn true all the same.
    io.reset();
    for (const bool ended : kinds.ended) EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace vantor::async
