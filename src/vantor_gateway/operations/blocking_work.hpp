#pragma once

// File and dialog work of the gateway's operations, moved off the task threads: onto the
// executor's blocking pool, or onto a thread of its own for a gateway made on a bare io
// executor. A job that throws answers "background task failed" instead of ending the pool.

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/executor.hpp"
#include "async/oneshot.hpp"
#include "platform/or_error.hpp"

namespace vantor_gateway {

inline constexpr const char* kBackgroundTaskFailed = "background task failed";

template <class F>
auto on_blocking_pool(vantor::async::Executor* pool, F work)
    -> boost::asio::awaitable<vantor::platform::OrError<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Answer = vantor::platform::OrError<R>;
  auto guarded = [work = std::move(work)]() mutable -> std::optional<R> {
    try {
      return std::optional<R>(work());
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<R> result;
  if (pool != nullptr) {
    auto running = pool->run_blocking(std::move(guarded));
    result = co_await std::move(running);
  } else {
    auto [sender, receiver] = vantor::async::oneshot<std::optional<R>>();
    std::thread([guarded = std::move(guarded), sender = std::move(sender)]() mutable {
      sender.send(guarded());
    }).detach();
    auto receiving = vantor::async::async_recv(receiver, boost::asio::use_awaitable);
    auto received = co_await std::move(receiving);
    if (received.value) result = std::move(*received.value);
  }
  if (!result) co_return Answer::failure(kBackgroundTaskFailed);
  co_return Answer(std::move(*result));
}

}  // namespace vantor_gateway
