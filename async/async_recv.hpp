#pragma once

// Asynchronous receive for the broadcast channel and the one-shot, on Boost.Asio:
//
//     auto r = co_await vantor::async::async_recv(receiver, asio::use_awaitable);
//     auto r = co_await vantor::async::async_recv_until(receiver, deadline, asio::use_awaitable);
//
// Completion signature void(RecvResult<T>): errors are statuses, nothing is thrown. The
// completion always runs through the handler's associated executor (posted, never inline
// from a sender, never under a channel lock), and a pending wait keeps that executor's
// work count up.
//
// Whether a wait ends with a value, a time-out (RecvStatus::empty) or a cancellation
// (RecvStatus::cancelled, from the handler's cancellation slot) is decided once, under the
// channel's lock, so a value is either delivered to this wait or stays in the channel.
// Prefer async_recv_until to racing async_recv against a timer with an awaitable `||`:
// that operator drops the losing branch's result, and a value can be lost that way.
//
// One wait per receiver at a time.
//
// A parked wait belongs to its executor's execution context (detail/parked_waits.hpp):
// destroying an io_context destroys the waits parked on it, handler and coroutine frame
// included, and a channel that closes afterwards posts nothing. So the io_context and the
// channels may go in either order.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include "async/broadcast.hpp"
#include "async/detail/parked_waits.hpp"
#include "async/detail/waiter.hpp"
#include "async/oneshot.hpp"
#include "async/recv_result.hpp"

namespace vantor::async {

namespace detail {

template <class Handler>
using HandlerExecutor = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;

template <class Handler>
using DeadlineTimer = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
    HandlerExecutor<Handler>>;

template <class Result, class Handler>
class AsioWaiter final : public Waiter<Result> {
public:
    AsioWaiter(Handler handler, std::unique_ptr<DeadlineTimer<Handler>> timer)
        : work_(boost::asio::make_work_guard(
              boost::asio::get_associated_executor(handler, boost::asio::system_executor()))),
          handler_(std::move(handler)),
          timer_(std::move(timer)) {}

    void complete(Result result) override {
        auto executor = work_.get_executor();
        boost::asio::post(executor, [handler = std::move(handler_), result = std::move(result),
                                     timer = std::move(timer_),
                                     work = std::move(work_)]() mutable {
            if (timer) timer->cancel();
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            std::move(handler)(std::move(result));
        });
    }

private:
    boost::asio::executor_work_guard<HandlerExecutor<Handler>> work_;
    Handler handler_;
    std::unique_ptr<DeadlineTimer<Handler>> timer_;
};

template <class Result, class Receiver, class Handler>
void start_wait(Receiver& receiver, Handler handler,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::uint64_t id = next_waiter_id();
    auto unpark = receiver.unparker();
    // Slot and timer are armed before the waiter becomes visible to senders; whichever of
    // value, time-out and cancellation unparks the waiter first owns its completion.
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([unpark, id](boost::asio::cancellation_type) {
            if (auto waiter = unpark(id)) waiter->complete(Result::cancelled());
        });
    }
    std::unique_ptr<DeadlineTimer<Handler>> timer;
    if (deadline) {
        timer = std::make_unique<DeadlineTimer<Handler>>(
            boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
            *deadline);
        timer->async_wait([unpark, id](const boost::system::error_code&) {
            if (auto waiter = unpark(id)) waiter->complete(Result::empty());
        });
    }
    const auto executor =
        boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    std::unique_ptr<Waiter<Result>> waiter = park_in_context<Result>(
        executor, std::make_unique<AsioWaiter<Result, Handler>>(std::move(handler), std::move(timer)));
    if (std::optional<Result> ready = receiver.park(waiter, id)) {
        waiter->complete(std::move(*ready));
    }
}

template <class Result, class Receiver, class Token>
auto initiate_recv(Receiver& receiver,
                   std::optional<std::chrono::steady_clock::time_point> deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(Result)>(
        [](auto handler, Receiver* rx, std::optional<std::chrono::steady_clock::time_point> at) {
            start_wait<Result>(*rx, std::move(handler), at);
        },
        token, &receiver, deadline);
}

}  // namespace detail

// Completes with RecvResult<SharedValue<T>>: the value all receivers share.
template <class T, class Token>
auto async_recv(BroadcastReceiver<T>& receiver, Token&& token) {
    return detail::initiate_recv<typename BroadcastReceiver<T>::Result>(receiver, std::nullopt,
                                                                          std::forward<Token>(token));
}

template <class T, class Token>
auto async_recv(OneshotReceiver<T>& receiver, Token&& token) {
    return detail::initiate_recv<RecvResult<T>>(receiver, std::nullopt, std::forward<Token>(token));
}

// Completes with RecvStatus::empty when nothing arrived before the deadline.
template <class T, class Token>
auto async_recv_until(BroadcastReceiver<T>& receiver, std::chrono::steady_clock::time_point deadline,
                      Token&& token) {
    return detail::initiate_recv<typename BroadcastReceiver<T>::Result>(receiver, deadline,
                                                                          std::forward<Token>(token));
}

template <class T, class Token>
auto async_recv_until(OneshotReceiver<T>& receiver, std::chrono::steady_clock::time_point deadline,
                      Token&& token) {
    return detail::initiate_recv<RecvResult<T>>(receiver, deadline, std::forward<Token>(token));
}

}  // namespace vantor::async
