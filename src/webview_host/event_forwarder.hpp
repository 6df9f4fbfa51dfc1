#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

#include "async/async_recv.hpp"
#include "async/broadcast.hpp"
#include "webview_host/application.hpp"

namespace vantor::webview_host {

// Re-emits every value of `receiver` to all windows as `event`, converted by `to_json`, from
// a task on the application's executor. A receiver that fell behind skips what it missed;
// the task ends when the channel closes. Returns at once.
template <class T, class ToJson>
void start_event_forwarder(Application& app, async::BroadcastReceiver<T> receiver, std::string event, ToJson to_json) {
  auto loop = [](Application& target, async::BroadcastReceiver<T> rx, std::string name,
                 ToJson convert) -> boost::asio::awaitable<void> {
    for (;;) {
      auto received = co_await async::async_recv(rx, boost::asio::use_awaitable);
      if (received.status == async::RecvStatus::lagged) continue;
      if (!received) co_return;
      target.emit(name, convert(**received.value));
    }
  };
  boost::asio::co_spawn(app.executor(), loop(app, std::move(receiver), std::move(event), std::move(to_json)),
                        boost::asio::detached);
}

}  // namespace vantor::webview_host
