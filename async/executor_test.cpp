/*
 * Runs executors on real threads and checks what a caller can observe: panic reports, the registry
 * of running tasks, which thread a call lands on, and teardown with work still parked. Two small
 * coroutines serve as tasks, one that throws and one that waits on a oneshot receiver. Results
 * reach the test thread through promises.
 */
#include "async/executor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/wait_clock.hpp"

namespace vantor::async {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> throws() {
    // Suspends once first, so the throw comes from a resumed coroutine and reaches the spawn's
    // completion handler as an exception_ptr.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    throw std::runtime_error("tessnet monitor state poisoned");
}

boost::asio::awaitable<void> waits(OneshotReceiver<int> rx, std::shared_ptr<std::promise<int>> got) {
    auto r = co_await async_recv(rx, boost::asio::use_awaitable);
    got->set_value(r.has_value() ? *r.value : -1);
}

TEST(Executor, ATaskThatThrowsIsReportedOnceByName) {
    // Declared ahead of the executor because the hook refers to it and the executor is destroyed
    // first.
    std::promise<std::string> reported;
    Executor executor(2, 1, [&](const std::string& task, const std::string& what) {
        reported.set_value(task + ": " + what);
    });
    executor.spawn("tessnet-ingress", throws());
    auto text = reported.get_future();
    ASSERT_EQ(text.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(text.get(), "tessnet-ingress: tessnet monitor state poisoned");
    // The hook runs before the task leaves the registry, so having the report does not yet mean
    // the registry is empty.
    EXPECT_TRUE(executor.tasks().wait_idle(10s));
}

TEST(Executor, TheRegistryKnowsTheRunningTasksUntilTheyEnd) {
    Executor executor(2, 1);
    auto [tx, rx] = oneshot<int>();
    auto got = std::make_shared<std::promise<int>>();
    executor.spawn("waiter", waits(std::move(rx), got));
    // No race here: spawn enters the name before it hands the coroutine over.
    EXPECT_EQ(executor.tasks().count("waiter"), 1u);
    EXPECT_FALSE(executor.tasks().wait_idle(10ms));
    tx.send(4);
    EXPECT_EQ(got->get_future().get(), 4);
    // The promise is set inside the coroutine, before its completion handler calls leave, hence
    // this second wait.
    EXPECT_TRUE(executor.tasks().wait_idle(10s));
    EXPECT_TRUE(executor.tasks().running().empty());
}

TEST(Executor, BlockingCallsRunOffTheTaskThreads) {
    Executor executor(1, 1);
    std::promise<std::thread::id> blocking;
    executor.post_blocking([&] { blocking.set_value(std::this_thread::get_id()); });
    std::promise<std::thread::id> task;
    boost::asio::post(executor.executor(), [&] { task.set_value(std::this_thread::get_id()); });
    EXPECT_NE(blocking.get_future().get(), task.get_future().get());
}

// Each lane is one thread of its own, the same for everything posted to it, and none of
// them a task thread; a stopped executor hands out none.
TEST(Executor, EachLaneRunsOnOneThreadOfItsOwn) {
    Executor executor(3, 1);
    // Blocks until the posted call has run, so calling it from a lane's own single thread would
    // never return.
    const auto thread_of = [](const boost::asio::any_io_executor& on) {
        std::promise<std::thread::id> id;
        boost::asio::post(on, [&] { id.set_value(std::this_thread::get_id()); });
        return id.get_future().get();
    };
    const auto lanes = executor.lanes();
    ASSERT_EQ(lanes.size(), 3u);
    std::set<std::thread::id> lane_threads;
    for (const auto& lane : lanes) {
        const auto first = thread_of(lane);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(thread_of(lane), first);
        lane_threads.insert(first);
    }
    EXPECT_EQ(lane_threads.size(), 3u);
    // Any of the three task threads may take the call, hence the repeats.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(lane_threads.count(thread_of(executor.executor())), 0u);
    EXPECT_EQ(executor.lanes().size(), 3u) << "started once";
    executor.shutdown();
    EXPECT_TRUE(executor.lanes().empty());
}

// Work parked on one context may hold an object of another (a connection on a lane holds
// its server, whose listener waits on the tasks' context): going away, the executor drops
// every context's work while all of them are still there.
TEST(Executor, WorkOfOneContextMayHoldObjectsOfAnother) {
    for (int round = 0; round < 50; ++round) {
        auto executor = std::make_unique<Executor>(1, 1);
        const auto lane = executor->lanes().front();
        auto on_lane = std::make_shared<boost::asio::steady_timer>(lane, std::chrono::hours(1));
        auto on_tasks = std::make_shared<boost::asio::steady_timer>(executor->executor(), std::chrono::hours(1));
        std::promise<void> parked;
        boost::asio::post(lane, [&, on_lane, on_tasks]() mutable {
            // Each timer's wait holds the other timer, across the two contexts. At teardown,
            // dropping the shared context's work releases the lane timer, and dropping the lane's
            // work then releases the task timer, whose destructor still needs its own context to
            // exist.
            on_tasks->async_wait([held = on_lane](const boost::system::error_code&) {});
            on_lane->async_wait([held = on_tasks](const boost::system::error_code&) {});
            parked.set_value();
        });
        parked.get_future().wait();
        on_lane.reset();
        on_tasks.reset();
        executor.reset();
    }
}

}  // namespace
}  // namespace vantor::async
