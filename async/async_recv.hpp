#pragma once

// Asynchronous receive for the broadcast channel and the one-shot, on Boost.Asio:
//
//     auto r = co_await vantor::async::async_recv(receiver, asio::use_awaitable);
//     auto r = co_await vantor::async::async_recv_until(receiver, deadline, asio::use_awaitable);
//
// A loop that waits on one receiver again and again with a deadline that changes seldom
// (a periodic tick) keeps one timer for all its waits instead of one per wait:
//
//     vantor::async::RecvDeadline tick(receiver, co_await asio::this_coro::executor);
//     auto r = co_await vantor::async::async_recv_until(receiver, tick, next_tick, asio::use_awaitable);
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
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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

// What a kept deadline shares with its timer's handler: the deadline armed, whether it has
// passed, and the wait parked now (0 for none).
template <class Receiver>
struct KeptDeadline : std::enable_shared_from_this<KeptDeadline<Receiver>> {
    using Result = typename Receiver::Result;
    using Unparker = decltype(std::declval<const Receiver&>().unparker());

    KeptDeadline(Unparker u, boost::asio::any_io_executor executor)
        : unpark(std::move(u)), timer(std::move(executor)) {}

    const Unparker unpark;
    std::mutex mutex;
    boost::asio::steady_timer timer;
    std::optional<std::chrono::steady_clock::time_point> armed;
    bool passed = false;
    std::uint64_t generation = 0;
    std::uint64_t parked_id = 0;

    // Caller holds the lock; the timer is armed anew only when the deadline changed.
    void arm(std::chrono::steady_clock::time_point deadline) {
        if (armed == deadline) return;
        armed = deadline;
        passed = false;
        const std::uint64_t armed_generation = ++generation;
        timer.expires_at(deadline);  // cancels the wait for the previous deadline
        timer.async_wait([weak = this->weak_from_this(), armed_generation](const boost::system::error_code& ec) {
            if (ec) return;
            const auto kept = weak.lock();
            if (!kept) return;
            std::uint64_t id = 0;
            {
                std::lock_guard lock(kept->mutex);
                if (kept->generation != armed_generation) return;
                kept->passed = true;
                id = std::exchange(kept->parked_id, 0);
            }
            if (id == 0) return;
            if (auto waiter = kept->unpark(id)) waiter->complete(Result::empty());
        });
    }
};

// A wait whose time-out, if any, is not its own timer's: its cancellation slot armed, handed
// to its context and parked under `id`. False when a ready result completed it at once.
template <class Result, class Receiver, class Handler, class Unparker>
bool park_untimed(Receiver& receiver, Handler handler, const Unparker& unpark, std::uint64_t id) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([unpark, id](boost::asio::cancellation_type) {
            if (auto waiter = unpark(id)) waiter->complete(Result::cancelled());
        });
    }
    // Owned by the handler's execution context, like every parked wait.
    const auto executor =
        boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    std::unique_ptr<Waiter<Result>> waiter = park_in_context<Result>(
        executor, std::make_unique<AsioWaiter<Result, Handler>>(std::move(handler), nullptr));
    if (std::optional<Result> ready = receiver.park(waiter, id)) {
        waiter->complete(std::move(*ready));
        return false;
    }
    return true;
}

template <class Result, class Receiver, class Handler>
void start_kept_wait(Receiver& receiver, KeptDeadline<Receiver>* kept, Handler handler,
                     std::chrono::steady_clock::time_point deadline) {
    const std::uint64_t id = next_waiter_id();
    if (!park_untimed<Result>(receiver, std::move(handler), kept->unpark, id)) return;
    // Parked: the timer learns which wait to end, unless its deadline has passed already.
    bool passed = false;
    {
        std::lock_guard lock(kept->mutex);
        kept->arm(deadline);
        passed = kept->passed;
        if (!passed) kept->parked_id = id;
    }
    if (passed) {
        if (auto parked = kept->unpark(id)) parked->complete(Result::empty());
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

template <class Result, class Receiver, class Token>
auto initiate_kept_recv(Receiver& receiver, KeptDeadline<Receiver>* kept,
                        std::chrono::steady_clock::time_point deadline, Token&& token) {
    // The kept deadline outlives every wait's start, which is all that reads it here.
    return boost::asio::async_initiate<Token, void(Result)>(
        [](auto handler, Receiver* rx, KeptDeadline<Receiver>* k,
           std::chrono::steady_clock::time_point at) { start_kept_wait<Result>(*rx, k, std::move(handler), at); },
        token, &receiver, kept, deadline);
}

}  // namespace detail

// One deadline timer for the timed waits of one loop on `receiver` (one wait at a time): it
// is armed when a wait's deadline differs from the last one, and a wait that a value ends
// leaves it armed for the next. The waits end as async_recv_until's do.
template <class Receiver>
class RecvDeadline {
public:
    RecvDeadline(const Receiver& receiver, boost::asio::any_io_executor executor)
        : kept_(std::make_shared<detail::KeptDeadline<Receiver>>(receiver.unparker(), std::move(executor))) {}
    RecvDeadline(const RecvDeadline&) = delete;
    RecvDeadline& operator=(const RecvDeadline&) = delete;

    detail::KeptDeadline<Receiver>* kept() const { return kept_.get(); }

private:
    std::shared_ptr<detail::KeptDeadline<Receiver>> kept_;
};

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

// As async_recv_until, with the timer `kept` holds (made for this receiver).
template <class T, class Token>
auto async_recv_until(BroadcastReceiver<T>& receiver, const RecvDeadline<BroadcastReceiver<T>>& kept,
                      std::chrono::steady_clock::time_point deadline, Token&& token) {
    return detail::initiate_kept_recv<typename BroadcastReceiver<T>::Result>(receiver, kept.kept(), deadline,
                                                                               std::forward<Token>(token));
}

}  // namespace vantor::async
