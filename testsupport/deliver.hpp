#pragma once

// Hands the result of a coroutine to a promise, so that a test thread can wait for what a
// task on an io_context returns; `run_on` does both and waits.

#include <future>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

namespace vantor::testing {

template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) {
  done->set_value(co_await std::move(task));
}

// Runs `task` on `executor` and returns what it returns, on the calling thread.
template <class T>
T run_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  boost::asio::co_spawn(executor, deliver(std::move(task), done), boost::asio::detached);
  return result.get();
}
inline void run_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future).get();
}

}  // namespace vantor::testing
