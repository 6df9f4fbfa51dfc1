/*
 * Tests the lock around the monitor state: which results may leave it, how a throwing holder
 * poisons it, and when completions reach their waiters. The pending-request tests store the
 * sending half of a one-shot channel in the state, finish or drop the record under the lock, and
 * then look at the receiving half. Two of them lock again as soon as a completion has run or a
 * waiter has woken, which would hang if completions were sent while the lock was held. Those run
 * under a deadline, so a hang becomes a failure.
 */
#include "tessnet_monitor/model/state/monitor_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <string_view>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"

namespace tessnet_monitor::model {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vantor::async::RecvStatus;

// Runs `body` on its own thread and fails (ending the process, since a stuck thread cannot
// be joined) when it has not finished by the deadline: what a deadlock looks like.
void finishes_within(std::chrono::seconds deadline, std::function<void()> body) {
    // The packaged task stores an exception thrown by the body in its future instead of letting it
    // end the worker thread and with it the process.
    std::packaged_task<void()> task(std::move(body));
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "did not finish: deadlocked";
        // Returning here would destroy a thread that is still joinable, which calls
        // std::terminate; quick_exit also skips static destructors that the stuck thread might
        // still be using.
        std::quick_exit(1);
    }
    worker.join();
    // Rethrows on the test's own thread whatever the body threw. The join comes first, so the
    // thread is finished even when this throws.
    done.get();
}

ConnectionContext connection(std::string id) {
    ConnectionContext context(std::chrono::steady_clock::now());
    context.connection_id = std::move(id);
    context.state = ConnectionState::active;
    return context;
}

// Callables whose results would still reach into the state once the lock is released.
struct ReturnsReference {
    std::string& operator()(TessnetMonitorInner& inner) const { return inner.last_note; }
};
struct ReturnsPointer {
    const std::string* operator()(TessnetMonitorInner& inner) const { return &inner.last_note; }
};
struct ReturnsStringView {
    std::string_view operator()(TessnetMonitorInner& inner) const { return inner.last_note; }
};
struct ReturnsSpan {
    std::span<const TessnetMonitorEventEntry> operator()(TessnetMonitorInner& inner) const {
        return inner.events;
    }
};
// An awaitable starts suspended, so its body would run when awaited, after the lock is released,
// and read through a reference to the state. The returned type alone has to rule it out.
struct ReturnsAwaitable {
    asio::awaitable<std::size_t> operator()(TessnetMonitorInner& inner) const {
        co_return inner.last_note.size();
    }
};
// The counterpart that must be accepted: the string is copied out while the lock is still held.
struct ReturnsCopy {
    std::string operator()(TessnetMonitorInner& inner) const { return inner.last_note; }
};

// The requires expression turns an unmet constraint into false instead of a compile error, so the
// refusals can be asserted. This works because the limit is a constraint on the function template,
// not an assertion inside its body.
template <class F>
constexpr bool runs_under_the_lock =
    requires(MonitorState& state, F fn) { with_monitor_state(state, fn); };
template <class F>
constexpr bool tries_under_the_lock =
    requires(MonitorState& state, F fn) { try_with_monitor_state(state, fn); };

TEST(MonitorState, ResultsThatReachIntoTheStateDoNotCompile) {
    static_assert(!runs_under_the_lock<ReturnsReference>);
    static_assert(!runs_under_the_lock<ReturnsPointer>);
    static_assert(!runs_under_the_lock<ReturnsStringView>);
    static_assert(!runs_under_the_lock<ReturnsSpan>);
    static_assert(!runs_under_the_lock<ReturnsAwaitable>);
    // The non-throwing entry point carries its own constraint, so it is checked separately.
    static_assert(!tries_under_the_lock<ReturnsPointer>);
    static_assert(!tries_under_the_lock<ReturnsAwaitable>);
    static_assert(runs_under_the_lock<ReturnsCopy>);
    static_assert(tries_under_the_lock<ReturnsCopy>);
    const auto state = create_tessnet_monitor_state();
    EXPECT_EQ(with_monitor_state(*state, ReturnsCopy{}), "等待启动");
}

TEST(MonitorState, AFailingHolderPoisonsTheLockForGood) {
    const auto state = create_tessnet_monitor_state();
    // The holder's own exception still reaches its caller; MonitorStatePoisoned is what later
    // callers get.
    EXPECT_THROW(with_monitor_state(*state, [](TessnetMonitorInner& inner) {
                     inner.last_note = "half-changed";
                     throw std::runtime_error("holder failed");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(state->is_poisoned());

    // Two attempts, because being refused must not clear the poison.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            with_monitor_state(*state, [](TessnetMonitorInner&) {});
            ADD_FAILURE() << "a poisoned lock let a task through";
        } catch (const MonitorStatePoisoned& stop) {
            EXPECT_STREQ(stop.what(), "tessnet monitor state poisoned");
        }
    }
    // The same poisoned lock, but the failure comes back as a value with the shorter text, so the
    // caller needs no catch.
    const auto answer = try_with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.last_note; });
    ASSERT_TRUE(std::holds_alternative<ReplyError>(answer));
    EXPECT_EQ(std::get<ReplyError>(answer).text, "monitor state poisoned");
}

TEST(MonitorState, TheFatalStopIsAPoisonedLockError) {
    try {
        stop_on_poisoned_monitor_state();
    } catch (const vantor::async::PoisonedError& stop) {
        EXPECT_STREQ(stop.what(), "tessnet monitor state poisoned");
        return;
    }
    ADD_FAILURE() << "no stop";
}

TEST(MonitorState, AHealthyLockHandsBackTheHoldersResult) {
    const auto state = create_tessnet_monitor_state();
    EXPECT_EQ(with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.runtime_status; }), "STOPPED");
    // A callable that returns nothing is answered with Acknowledged; the read below proves that it
    // also ran.
    const auto answer = try_with_monitor_state(*state, [](TessnetMonitorInner& inner) { inner.last_note = "n"; });
    EXPECT_TRUE(std::holds_alternative<Acknowledged>(answer));
    EXPECT_EQ(with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.last_note; }), "n");
}

TEST(PendingRequests, DroppingARecordUnsentClosesItsWaiter) {
    const auto state = create_tessnet_monitor_state();
    auto feature_channel = vantor::async::oneshot<ReplyOr<Acknowledged>>();
    auto& feature_sender = feature_channel.first;
    auto& feature_waiter = feature_channel.second;
    auto team_channel = vantor::async::oneshot<ReplyOr<TeamReply>>();
    auto& team_sender = team_channel.first;
    auto& team_waiter = team_channel.second;
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        auto context = connection("c1");
        // Moving the sender into the record makes the record its sole owner, so the waiter's fate
        // now depends on what happens to this table entry.
        context.pending_features.emplace(41, PendingFeatureRequest{"feature.list.response", std::move(feature_sender)});
        inner.connections.emplace("c1", std::move(context));
        inner.pending_team.emplace(SessionRequestKey{"c1", 7, 42}, PendingTeamRequest{{}, {}, std::move(team_sender)});
    });
    // Still open and without a value: the record is alive, and nothing has answered it.
    EXPECT_EQ(feature_waiter.try_recv().status, RecvStatus::empty);

    with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        inner.connections.erase("c1");  // a retired connection drops its pending table
        inner.pending_team.clear();     // as monitor stop does
    });
    // Closed is reported as soon as the sender is gone; the five seconds only bound the wait if
    // that fails.
    EXPECT_EQ(feature_waiter.recv_for(5s).status, RecvStatus::closed);
    EXPECT_EQ(team_waiter.recv_for(5s).status, RecvStatus::closed);
}

TEST(PendingRequests, ACompletionIsSentOnlyAfterTheLockIsReleased) {
    // The poster captures these two by reference and needs the state that is created after it.
    // That works because the poster is not called until a completion has been queued, by which
    // time state is assigned.
    std::shared_ptr<MonitorState> state;
    std::vector<std::string> seen_by_waiter;
    // The poster runs on the releasing thread and wakes a waiter that at once builds a
    // snapshot: sent under the lock, this would never return.
    MonitorStateOptions options;
    options.poster = [&](std::function<void()> completion) {
        completion();
        seen_by_waiter.push_back(with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.last_note; }));
    };
    state = create_tessnet_monitor_state(std::move(options));
    auto channel = vantor::async::oneshot<ReplyOr<PayloadBytes>>();
    auto& sender = channel.first;
    auto& waiter = channel.second;
    // Queues no completion, so the poster is not called here and the setup can stay outside the
    // deadline.
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        inner.pending_system.emplace(ConnectionRequestKey{"c1", 9}, PendingSystemRequest{"ClockSyncResponse", std::move(sender)});
    });

    finishes_within(10s, [&] {
        with_monitor_state(*state, [](TessnetMonitorInner& inner) {
            // Extracting takes the record out of the table while keeping its sender usable, so a
            // second reply with the same key would find nothing to complete.
            auto node = inner.pending_system.extract(ConnectionRequestKey{"c1", 9});
            inner.last_note = "replied";
            inner.complete(std::move(node.mapped().completion), ReplyOr<PayloadBytes>(PayloadBytes{1, 2, 3}));
        });
    });

    // One entry means the poster ran once; "replied" means the snapshot it took already saw the
    // holder's change.
    ASSERT_EQ(seen_by_waiter, std::vector<std::string>{"replied"});
    auto reply = waiter.try_recv();
    ASSERT_EQ(reply.status, RecvStatus::value);
    EXPECT_EQ(std::get<PayloadBytes>(*reply.value), (PayloadBytes{1, 2, 3}));
}

TEST(PendingRequests, AWaiterOnTheSameExecutorBuildsASnapshotRightAfterItsWakeUp) {
    asio::io_context io;
    MonitorStateOptions options;
    // asio::post never runs the handler inside the call, so the completion waits in the queue
    // until the handler that released the lock has returned.
    options.poster = [&io](std::function<void()> completion) { asio::post(io, std::move(completion)); };
    const auto state = create_tessnet_monitor_state(std::move(options));
    auto channel = vantor::async::oneshot<ReplyOr<Acknowledged>>();
    auto& sender = channel.first;
    auto& waiter = channel.second;
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        auto context = connection("c1");
        context.pending_configuration.emplace(5, PendingConfigurationRequest{"network", "", std::move(sender), 2});
        inner.connections.emplace("c1", std::move(context));
    });

    std::optional<std::string> status_after_wake_up;
    // Nothing runs yet: the coroutine and the handler posted below are both queued until io.run
    // starts on the worker thread.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto reply = co_await vantor::async::async_recv(waiter, asio::use_awaitable);
        EXPECT_EQ(reply.status, RecvStatus::value);
        // Locks straight after the wake-up with no other suspension in between, the moment at
        // which a lock still held would block the executor's one thread.
        status_after_wake_up = with_monitor_state(*state, [](TessnetMonitorInner& inner) {
            return inner.connections.at("c1").configuration_status;
        });
    }, asio::detached);
    asio::post(io, [&] {
        with_monitor_state(*state, [](TessnetMonitorInner& inner) {
            auto& context = inner.connections.at("c1");
            auto node = context.pending_configuration.extract(5);
            // Changed in the same locked call that queues the completion, so a woken waiter cannot
            // see the reply without also seeing the new status.
            context.configuration_status = "APPLIED";
            inner.complete(std::move(node.mapped().completion), ReplyOr<Acknowledged>(Acknowledged{}));
        });
    });

    // io.run returns once no work is left, so finishing in time also shows that the coroutine ran
    // to its end.
    finishes_within(10s, [&] { io.run(); });
    EXPECT_EQ(status_after_wake_up, "APPLIED");
}

TEST(PendingRequests, CompletionsOfAFailingHolderAreDroppedSoTheirWaitersSeeClosed) {
    const auto state = create_tessnet_monitor_state();
    auto channel = vantor::async::oneshot<ReplyOr<PayloadBytes>>();
    auto& sender = channel.first;
    auto& waiter = channel.second;
    EXPECT_THROW(with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
                     // Queued but not yet sent when the holder throws; the queued action owns the
                     // sender, and discarding it closes the channel.
                     inner.complete(std::move(sender), ReplyOr<PayloadBytes>(PayloadBytes{7}));
                     throw std::runtime_error("holder failed after completing");
                 }),
                 std::runtime_error);
    // Closed rather than a value: a reply decided by a holder that then failed is not delivered,
    // and the waiter is not left hanging.
    EXPECT_EQ(waiter.recv_for(5s).status, RecvStatus::closed);
}

}  // namespace
}  // namespace tessnet_monitor::model
