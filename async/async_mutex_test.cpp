/*
 * Checks the mutex from coroutines that hold it across a suspension. One test runs three tasks on
 * a single thread and reads the order of their writes; the other runs two hundred on three threads
 * and looks for overlap. Both read the outcome through try_lock once the context has run out of
 * work.
 */
#include "async/async_mutex.hpp"

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace vantor::async {
namespace {

boost::asio::awaitable<void> yield_once() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

TEST(AsyncMutex, HeldAcrossSuspensionsAndHandedOnInOrder) {
    boost::asio::io_context context;
    AsyncMutex<std::vector<int>> log;
    for (int task = 0; task < 3; ++task) {
        boost::asio::co_spawn(
            context,
            [&log, task]() -> boost::asio::awaitable<void> {
                auto held = co_await log.lock();
                held->push_back(task);
                co_await yield_once();  // the others wait meanwhile
                held->push_back(task);
            },
            boost::asio::detached);
    }
    context.run();
    auto held = log.try_lock();
    ASSERT_TRUE(held);
    // Task 0 writes on both sides of its yield before task 1 gets the lock; with no lock the list
    // would read 0, 1, 2, 0, 1, 2.
    EXPECT_EQ(**held, (std::vector<int>{0, 0, 1, 1, 2, 2}));
    EXPECT_FALSE(log.try_lock());
}

TEST(AsyncMutex, ExcludesTasksOnSeveralThreads) {
    boost::asio::io_context context;
    AsyncMutex<int> counter(0);
    int inside = 0;
    bool overlapped = false;
    for (int task = 0; task < 200; ++task) {
        boost::asio::co_spawn(
            context,
            [&]() -> boost::asio::awaitable<void> {
                auto held = co_await counter.lock();
                // Plain variables are enough because the lock guards them: a lone holder raises
                // `inside` from 0 to 1.
                overlapped = overlapped || ++inside != 1;
                co_await yield_once();
                ++*held;
                // Lowered before `held` is destroyed, or the next holder could count 2.
                --inside;
            },
            boost::asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&context] { context.run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(**counter.try_lock(), 200);
}

}  // namespace
}  // namespace vantor::async
