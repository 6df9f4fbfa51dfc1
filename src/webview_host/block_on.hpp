#pragma once

// Running asynchronous work from the main thread, and main-thread work from a task. Include
// only where needed: these pull in Asio's coroutine machinery.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <type_traits>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"
#include "webview_host/application.hpp"
#include "webview_host/host_core.hpp"

namespace vantor::webview_host {

// Runs `work` on the application's executor and blocks the calling thread until it has
// completed; an exception of the work is rethrown here. While the main thread waits it
// handles no window events, so the work must not wait for the main thread itself.
template <class T>
T block_on(Application& app, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(app.executor(), std::move(work), boost::asio::use_future).get();
}

// From a task: runs `work(app)` on the main thread and yields its result; absent when the
// application went away before the work could run.
template <class F, class R = std::invoke_result_t<F, Application&>>
boost::asio::awaitable<std::optional<R>> run_on_main(Application& app, F work) {
  auto [sender, receiver] = async::oneshot<R>();
  host_core(app).on_main([sender = std::make_shared<async::OneshotSender<R>>(std::move(sender)),
                          work = std::move(work)](Application& main_app) mutable { sender->send(work(main_app)); });
  auto received = co_await async::async_recv(receiver, boost::asio::use_awaitable);
  if (!received) co_return std::nullopt;
  co_return std::move(*received.value);
}

}  // namespace vantor::webview_host
