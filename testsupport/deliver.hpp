#pragma once

// Hands the result of a coroutine to a promise, so that a test thread can wait for what a
// task on an io_context returns.

#include <future>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace vantor::testing {

template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) {
  done->set_value(co_await std::move(task));
}

}  // namespace vantor::testing
