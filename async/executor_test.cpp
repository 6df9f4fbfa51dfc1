#include "async/executor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <boost/asio/use_awaitable.hpp>

#include "async/wait_clock.hpp"

namespace vantor::async {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> throws() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    throw std::runtime_error("tessnet monitor state poisoned");
}

boost::asio::awaitable<void> waits(OneshotReceiver<int> rx, std::shared_ptr<std::promise<int>> got) {
    auto r = co_await async_recv(rx, boost::asio::use_awaitable);
    got->set_value(r.has_value() ? *r.value : -1);
}

TEST(Executor, ATaskThatThrowsIsReportedOnceByName) {
    std::promise<std::string> reported;
    Executor executor(2, 1, [&](const std::string& task, const std::string& what) {
        reported.set_value(task + ": " + what);
    });
    executor.spawn("tessnet-ingress", throws());
    auto text = reported.get_future();
    ASSERT_EQ(text.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(text.get(), "tessnet-ingress: tessnet monitor state poisoned");
    EXPECT_TRUE(executor.tasks().wait_idle(10s));
}

TEST(Executor, TheRegistryKnowsTheRunningTasksUntilTheyEnd) {
    Executor executor(2, 1);
    auto [tx, rx] = oneshot<int>();
    auto got = std::make_shared<std::promise<int>>();
    executor.spawn("waiter", waits(std::move(rx), got));
    EXPECT_EQ(executor.tasks().count("waiter"), 1u);
    EXPECT_FALSE(executor.tasks().wait_idle(10ms));
    tx.send(4);
    EXPECT_EQ(got->get_future().get(), 4);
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

}  // namespace
}  // namespace vantor::async
