#pragma once

// The request round trip that every request family uses, written once:
//
//   1. under the monitor lock, publish and register the pending record that holds the
//      sending half of a one-shot (the family's publisher, given as `publish`);
//   2. release the lock and wait for the reply on the receiving half, with a deadline on
//      the monitor's clock (so a test's ManualClock ends an 8 s wait at once);
//   3. on time-out, or when the waiting task is cancelled, take the lock again and remove
//      the record (`remove`), which the reply handler and the waiter race for under the
//      lock: whoever takes it first wins. A cancelled waiter (its caller went away) did not
//      time out: the record goes without a time-out recorded.
//
// A publish error comes back as `failed` with its text and registers nothing. The lock is
// never held across the wait. A poisoned lock stops the task (with_monitor_state throws,
// and the executor records the fatal stop), unless the family answers it instead
// (`OnPoisonedLock::answer`: `failed` with "monitor state poisoned", as the team and
// endpoint-business services do, whose callers stay usable for their error paths).

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/oneshot.hpp"
#include "async/wait_clock.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

inline constexpr std::chrono::milliseconds kRequestWait{8000};

enum class RoundTripEnd : std::uint8_t {
    replied,    // `value` holds the reply
    failed,     // `error` holds the publisher's or the reply's error text
    timed_out,  // the deadline passed; `record_found` says whether the record was still there
    cancelled,  // the record was dropped unanswered (connection retired, monitor stopped)
    abandoned,  // the waiting task was cancelled; the record was removed
};

enum class OnPoisonedLock : std::uint8_t { stop, answer };

template <class T>
struct RoundTripOutcome {
    RoundTripEnd end = RoundTripEnd::failed;
    std::optional<T> value;
    std::string error;
    bool record_found = false;
};

namespace detail {

// fn's result under the lock as a ReplyOr; with `stop` a poisoned lock throws instead.
template <OnPoisonedLock on_poison, class F>
auto locked(model::MonitorState& state, F&& fn) {
    if constexpr (on_poison == OnPoisonedLock::answer) {
        return model::try_with_monitor_state(state, std::forward<F>(fn));
    } else {
        using R = std::invoke_result_t<F, model::TessnetMonitorInner&>;
        return model::ReplyOr<R>(model::with_monitor_state(state, std::forward<F>(fn)));
    }
}

}  // namespace detail

// `publish(inner, completion)` returns Published<Key>: the key its record went in under.
// `remove(inner, key)`, or `remove(inner, key, end)` for a family that records its
// time-outs, returns whether a record was still there to remove; `end` is `timed_out` or
// `abandoned`, and only the first is a time-out to record.
template <class T, OnPoisonedLock on_poison = OnPoisonedLock::stop, class Publish, class Remove>
boost::asio::awaitable<RoundTripOutcome<T>> round_trip(model::MonitorState& state, Publish publish, Remove remove,
                                                       std::chrono::milliseconds limit = kRequestWait) {
    // Named halves rather than a structured binding: clang cannot capture a binding in a lambda.
    auto halves = vantor::async::oneshot<model::ReplyOr<T>>();
    auto& completion = std::get<0>(halves);
    auto& reply = std::get<1>(halves);
    vantor::async::WaitClock waits;
    std::chrono::steady_clock::time_point deadline;
    auto publishing = detail::locked<on_poison>(state, [&](model::TessnetMonitorInner& inner) {
        waits = inner.clock.waits();
        // Read with the registration, so that whoever sees the record also sees the
        // deadline already fixed.
        deadline = vantor::async::clock_now(waits) + limit;
        return publish(inner, std::move(completion));
    });
    RoundTripOutcome<T> outcome;
    if (auto* poisoned = std::get_if<model::ReplyError>(&publishing)) {
        outcome.error = std::move(poisoned->text);
        co_return outcome;
    }
    auto& published = std::get<0>(publishing);
    if (!published) {
        outcome.error = std::move(published.error());
        co_return outcome;
    }
    auto received = co_await vantor::async::async_recv_until(reply, waits, deadline, boost::asio::use_awaitable);
    using vantor::async::RecvStatus;
    switch (received.status) {
        case RecvStatus::value:
            if (auto* error = std::get_if<model::ReplyError>(&*received.value)) {
                outcome.error = std::move(error->text);
            } else {
                outcome.end = RoundTripEnd::replied;
                outcome.value = std::move(std::get<T>(*received.value));
            }
            co_return outcome;
        case RecvStatus::closed:
        case RecvStatus::lagged:
            outcome.end = RoundTripEnd::cancelled;
            co_return outcome;
        case RecvStatus::empty:
        case RecvStatus::cancelled:
            break;
    }
    const RoundTripEnd end = received.status == RecvStatus::empty ? RoundTripEnd::timed_out : RoundTripEnd::abandoned;
    const auto key = *published;
    auto removed = detail::locked<on_poison>(state, [&](model::TessnetMonitorInner& inner) {
        if constexpr (std::is_invocable_v<Remove&, model::TessnetMonitorInner&, decltype(key), RoundTripEnd>) {
            return remove(inner, key, end);
        } else {
            return remove(inner, key);
        }
    });
    if (auto* poisoned = std::get_if<model::ReplyError>(&removed)) {
        outcome.error = std::move(poisoned->text);
        co_return outcome;
    }
    outcome.end = end;
    outcome.record_found = std::get<bool>(removed);
    co_return outcome;
}

// The family's texts for the ends that are not a reply: the reply's own error text, the
// family's time-out text, or its cancelled text.
template <class T>
model::ReplyOr<T> reply_or_text(RoundTripOutcome<T> outcome, const std::string& timed_out,
                                const std::string& cancelled) {
    switch (outcome.end) {
        case RoundTripEnd::replied: return std::move(*outcome.value);
        case RoundTripEnd::failed: return model::ReplyError{std::move(outcome.error)};
        case RoundTripEnd::timed_out: return model::ReplyError{timed_out};
        case RoundTripEnd::cancelled:
        case RoundTripEnd::abandoned: return model::ReplyError{cancelled};
    }
    return model::ReplyError{cancelled};
}

// An encoded payload, or its encoder's error text, found before the lock is taken so that
// a codec failure can never throw inside a locked callable.
template <class Encoded>
Published<typename Encoded::value_type> payload_or_error(Encoded encoded) {
    if (!encoded) return std::string(describe(encoded.error()));
    return std::move(*encoded);
}

}  // namespace tessnet_monitor::runtime
