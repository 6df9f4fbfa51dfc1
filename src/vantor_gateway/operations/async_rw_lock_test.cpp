/*
 * Checks that readers share the lock, that waiters keep their order and that writers are alone,
 * first on an io_context run by one thread, where the order of steps is repeatable, then on four
 * pool threads. Each task awaits a guard and holds it until its coroutine ends, when the guard's
 * destructor hands the lock on.
 */
#include "vantor_gateway/operations/async_rw_lock.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace vantor_gateway {
namespace {

namespace asio = boost::asio;

// Posting to its own executor puts the task behind the handlers already queued, so others get a
// turn while it keeps its guard.
asio::awaitable<void> yield_once() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

TEST(AsyncRwLock, ReadersShareAndAWriterWaitsForThemAll) {
  asio::io_context context;
  AsyncRwLock<std::vector<std::string>> lock;
  std::vector<std::string> seen;
  std::size_t most_readers = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        context,
        [&, i]() -> asio::awaitable<void> {
          auto reading = lock.read();
          auto held = co_await std::move(reading);
          seen.push_back("r" + std::to_string(i) + "+");
          // A reader counts from its admission, before it resumes, so the count can include
          // readers that have not pushed their "+" yet.
          most_readers = std::max(most_readers, lock.holders().first);
          co_await yield_once();
          seen.push_back("r" + std::to_string(i) + "-");
        },
        asio::detached);
  }
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto writing = lock.write();
        auto held = co_await std::move(writing);
        EXPECT_EQ(lock.holders(), (std::pair<std::size_t, bool>{0, true}));
        held->push_back("written");
        seen.push_back("w");
      },
      asio::detached);
  context.run();
  EXPECT_EQ(most_readers, 3u);
  // Three readers push two entries each and the writer one: 3 * 2 + 1 = 7.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.back(), "w");  // after every reader let go
  EXPECT_EQ(lock.holders(), (std::pair<std::size_t, bool>{0, false}));
}

TEST(AsyncRwLock, AReaderArrivingAfterAWaitingWriterWaitsBehindIt) {
  asio::io_context context;
  AsyncRwLock<int> lock(0);
  std::vector<std::string> order;
  auto first = [&]() -> asio::awaitable<void> {
    auto reading = lock.read();
    auto held = co_await std::move(reading);
    order.push_back("reader 1");
    // Three turns keep the first guard held until the writer has queued and the second reader,
    // which yields once, has asked behind it. Were that reader let in beside the first, it would
    // see 0 instead of 7.
    co_await yield_once();
    co_await yield_once();
    co_await yield_once();
  };
  auto writer = [&]() -> asio::awaitable<void> {
    auto writing = lock.write();
    auto held = co_await std::move(writing);
    *held = 7;
    order.push_back("writer");
  };
  auto second = [&]() -> asio::awaitable<void> {
    co_await yield_once();
    auto reading = lock.read();
    auto held = co_await std::move(reading);
    order.push_back("reader 2 saw " + std::to_string(*held));
  };
  // The coroutines reach their captures through these named lambdas, which must therefore live
  // until run returns.
  asio::co_spawn(context, first(), asio::detached);
  asio::co_spawn(context, writer(), asio::detached);
  asio::co_spawn(context, second(), asio::detached);
  context.run();
  EXPECT_EQ(order, (std::vector<std::string>{"reader 1", "writer", "reader 2 saw 7"}));
}

TEST(AsyncRwLock, WritersExcludeEachOtherAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncRwLock<int> lock(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> done{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          if (i % 3 == 0) {
            auto writing = lock.write();
            auto held = co_await std::move(writing);
            // fetch_add returns the earlier value, so anything but 0 means another writer is
            // inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            // A plain int, protected by the lock alone: lost increments would show in the final
            // sum.
            ++*held;
            inside.fetch_sub(1);
          } else {
            auto reading = lock.read();
            auto held = co_await std::move(reading);
            if (lock.holders().second) overlapped = true;
          }
          done.fetch_add(1);
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_FALSE(overlapped.load());
  auto check = [&]() -> asio::awaitable<int> {
    auto reading = lock.read();
    auto held = co_await std::move(reading);
    co_return *held;
  };
  asio::io_context context;
  int value = -1;
  asio::co_spawn(context, check(), [&](std::exception_ptr, int v) { value = v; });
  context.run();
  // Writers are the multiples of 3 from 0 to 198, so the sum is 200 / 3 rounded up: (200 + 2) / 3
  // = 67.
  EXPECT_EQ(value, (kTasks + 2) / 3);
}

}  // namespace
}  // namespace vantor_gateway
