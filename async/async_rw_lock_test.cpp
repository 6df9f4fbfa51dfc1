/*
 * Runs coroutines against the lock and checks sharing, queue order and exclusion. Tasks keep their
 * guard across a post back to the executor, so others get a turn while the lock is held and a
 * wrong grant shows in the counters or in the guarded value. The first two tests run the context
 * on one thread, so plain counters do; the last uses three threads and atomics.
 */
#include "async/async_rw_lock.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace vantor::async {
namespace {

namespace asio = boost::asio;

// Posts the rest of the caller to its own executor; on a single thread, handlers already queued
// run first. Guards in the caller's frame stay held meanwhile.
asio::awaitable<void> yield_to_others() {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

TEST(AsyncRwLock, ReadersShareTheLockAndAWriterWaitsForAllOfThem) {
    asio::io_context context;
    AsyncRwLock<int> value(7);
    std::vector<std::string> log;
    int readers_inside = 0;
    int most_readers_inside = 0;
    for (int reader = 0; reader < 3; ++reader) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                auto read = co_await value.read();
                most_readers_inside = std::max(most_readers_inside, ++readers_inside);
                // The yields keep each reader inside long enough for the other two to enter.
                co_await yield_to_others();
                co_await yield_to_others();
                log.push_back("read " + std::to_string(*read));
                // Runs before the guard is destroyed, so the count is already 0 when the last
                // release lets the writer in.
                --readers_inside;
            },
            asio::detached);
    }
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto write = co_await value.write();
            EXPECT_EQ(readers_inside, 0);
            *write = 8;
            log.push_back("write");
        },
        asio::detached);
    context.run();
    EXPECT_EQ(most_readers_inside, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"read 7", "read 7", "read 7", "write"}));
    EXPECT_EQ(**value.try_read(), 8);
}

// A reader that asks after a waiting writer comes after it: readers never starve a writer.
TEST(AsyncRwLock, WaitersAreServedInTheOrderTheyAsked) {
    asio::io_context context;
    AsyncRwLock<std::vector<std::string>> log;
    auto first = log.try_read();
    ASSERT_TRUE(first);
    auto spawn = [&](bool writer, std::string name) {
        asio::co_spawn(
            context,
            [&log, writer, name]() -> asio::awaitable<void> {
                if (writer) {
                    auto write = co_await log.write();
                    write->push_back(name);
                    co_await yield_to_others();
                } else {
                    auto read = co_await log.read();
                    co_await yield_to_others();
                    // Readers only look; what they saw goes through a writer-free check.
                    EXPECT_FALSE(read->empty()) << name << " ran before the writer ahead of it";
                }
            },
            asio::detached);
    };
    spawn(true, "writer");
    spawn(false, "late reader");
    // Runs both tasks until they park: the writer behind the held read, the reader behind the
    // writer.
    context.poll();
    EXPECT_FALSE(log.try_write()) << "the first reader still holds";
    EXPECT_FALSE(log.try_read()) << "a writer waits: new readers queue behind it";
    // Releasing the last read grants the writer alone; the reader's turn comes when the writer's
    // guard goes.
    first.reset();
    context.run();
    auto held = log.try_write();
    ASSERT_TRUE(held);
    EXPECT_EQ(**held, (std::vector<std::string>{"writer"}));
    EXPECT_FALSE(log.try_read());
}

TEST(AsyncRwLock, WritersExcludeEveryoneAcrossThreads) {
    asio::io_context context;
    AsyncRwLock<int> counter(0);
    std::atomic<int> writers_inside = 0;
    std::atomic<int> readers_inside = 0;
    std::atomic<bool> overlapped = false;
    for (int task = 0; task < 300; ++task) {
        const bool writer = task % 3 == 0;
        asio::co_spawn(
            context,
            [&, writer]() -> asio::awaitable<void> {
                if (writer) {
                    auto write = co_await counter.write();
                    // Each side raises its own counter before reading the other's, so if a reader
                    // and a writer were inside together, at least one would see it.
                    if (++writers_inside != 1 || readers_inside != 0) overlapped = true;
                    co_await yield_to_others();
                    // A plain int, changed after a yield and perhaps on another thread: the lock
                    // belongs to the guard, not to a thread.
                    ++*write;
                    --writers_inside;
                } else {
                    auto read = co_await counter.read();
                    ++readers_inside;
                    if (writers_inside != 0) overlapped = true;
                    co_await yield_to_others();
                    --readers_inside;
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&context] { context.run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    // Tasks 0, 3, up to 297 are writers, so 100 of the 300 add 1 each; a lost update would leave
    // less.
    EXPECT_EQ(**counter.try_read(), 100);
}

}  // namespace
}  // namespace vantor::async
