#pragma once

// Where a task's timed waits take their time from: the steady clock, or a steady clock a
// test moves by hand. A wait on the manual clock ends when the clock is advanced past its
// deadline, so a test of an 8 s time-out takes no real time at all.
//
//     WaitClock clock = manual;  // or nullptr for the steady clock
//     auto r = co_await async_recv_until(rx, clock, clock_now(clock) + 8s, asio::use_awaitable);
//     co_await async_sleep_until(clock, clock_now(clock) + 250ms);
//
// The time-out of a manual wait is decided under the channel's lock, like every other end
// of a wait, so a value that arrives as the clock passes the deadline is never lost.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/manual_steady_clock.hpp"

namespace vantor::async {

namespace detail {

template <class Result, class Receiver, class Handler>
void start_manual_wait(Receiver& receiver, Handler handler, ManualSteadyClock& clock,
                       SteadyTime deadline) {
    const std::uint64_t id = next_waiter_id();
    auto unpark = receiver.unparker();
    if (!park_untimed<Result>(receiver, std::move(handler), unpark, id)) return;
    // Armed after parking: a deadline already passed unparks the waiter at once. A wait
    // that a value or a cancellation ends first leaves the alarm to fire for nothing, and
    // the clock no longer counts it as pending.
    clock.at(
        deadline,
        [unpark, id] {
            if (auto parked = unpark(id)) parked->complete(Result::empty());
        },
        [parked = receiver.parked_probe(), id] { return parked(id); });
}

template <class Result, class Receiver, class Token>
auto initiate_clocked_recv(Receiver& receiver, const WaitClock& clock, SteadyTime deadline,
                           Token&& token) {
    return boost::asio::async_initiate<Token, void(Result)>(
        [](auto handler, Receiver* rx, WaitClock c, SteadyTime at) {
            if (c) {
                start_manual_wait<Result>(*rx, std::move(handler), *c, at);
            } else {
                start_wait<Result>(*rx, std::move(handler), std::optional<SteadyTime>(at));
            }
        },
        token, &receiver, clock, deadline);
}

template <class Result, class Receiver, class Token>
auto initiate_clocked_kept_recv(Receiver& receiver, const WaitClock& clock,
                                KeptDeadline<Receiver>* kept, SteadyTime deadline,
                                Token&& token) {
    return boost::asio::async_initiate<Token, void(Result)>(
        [](auto handler, Receiver* rx, WaitClock c, KeptDeadline<Receiver>* k, SteadyTime at) {
            if (c) {
                start_manual_wait<Result>(*rx, std::move(handler), *c, at);
            } else {
                start_kept_wait<Result>(*rx, k, std::move(handler), at);
            }
        },
        token, &receiver, clock, kept, deadline);
}

}  // namespace detail

// As async_recv_until, with the deadline read on `clock`.
template <class T, class Token>
auto async_recv_until(BroadcastReceiver<T>& receiver, const WaitClock& clock, SteadyTime deadline,
                      Token&& token) {
    return detail::initiate_clocked_recv<typename BroadcastReceiver<T>::Result>(
        receiver, clock, deadline, std::forward<Token>(token));
}

template <class T, class Token>
auto async_recv_until(OneshotReceiver<T>& receiver, const WaitClock& clock, SteadyTime deadline,
                      Token&& token) {
    return detail::initiate_clocked_recv<RecvResult<T>>(receiver, clock, deadline,
                                                        std::forward<Token>(token));
}

// As async_recv_until with `clock`; on the steady clock the waits share the timer `kept` holds.
template <class T, class Token>
auto async_recv_until(BroadcastReceiver<T>& receiver, const WaitClock& clock,
                      const RecvDeadline<BroadcastReceiver<T>>& kept, SteadyTime deadline, Token&& token) {
    return detail::initiate_clocked_kept_recv<typename BroadcastReceiver<T>::Result>(
        receiver, clock, kept.kept(), deadline, std::forward<Token>(token));
}

// Suspends the task until `clock` reaches `deadline`; false when the wait was cancelled
// first.
inline boost::asio::awaitable<bool> async_sleep_until(WaitClock clock, SteadyTime deadline) {
    auto [keep_open, never] = oneshot<bool>();
    auto r = co_await async_recv_until(never, clock, deadline, boost::asio::use_awaitable);
    co_return r.status == RecvStatus::empty;
}

}  // namespace vantor::async
