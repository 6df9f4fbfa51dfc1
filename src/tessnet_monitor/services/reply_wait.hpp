#pragma once

// The wait of the team and endpoint services: publish through a runtime publisher that
// takes the lock itself, wait for the reply on the monitor clock (8 s), and on time-out
// remove the record. Unlike the runtime's round trip, a poisoned lock is answered with the
// text "monitor state poisoned", never by stopping the task: these services stay usable
// for their callers' error paths.

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/oneshot.hpp"
#include "async/wait_clock.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::services {

// `publish(completion)` returns Published<Key>; `remove(inner, key)` drops the record.
template <class T, class Publish, class Remove>
boost::asio::awaitable<runtime::RoundTripOutcome<T>> wait_reply(model::MonitorState& state, Publish publish,
                                                                Remove remove,
                                                                std::chrono::milliseconds limit = runtime::kRequestWait) {
    runtime::RoundTripOutcome<T> outcome;
    auto clock = model::try_with_monitor_state(state, [](model::TessnetMonitorInner& inner) { return inner.clock.waits(); });
    if (auto* poisoned = std::get_if<model::ReplyError>(&clock)) {
        outcome.error = std::move(poisoned->text);
        co_return outcome;
    }
    const vantor::async::WaitClock waits = std::get<vantor::async::WaitClock>(std::move(clock));
    const auto deadline = vantor::async::clock_now(waits) + limit;
    auto [completion, reply] = vantor::async::oneshot<model::ReplyOr<T>>();
    auto published = publish(std::move(completion));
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
                outcome.end = runtime::RoundTripEnd::replied;
                outcome.value = std::move(std::get<T>(*received.value));
            }
            co_return outcome;
        case RecvStatus::closed:
        case RecvStatus::lagged:
            outcome.end = runtime::RoundTripEnd::cancelled;
            co_return outcome;
        case RecvStatus::empty:
        case RecvStatus::cancelled:
            break;
    }
    const auto key = *published;
    auto removed = model::try_with_monitor_state(state, [&](model::TessnetMonitorInner& inner) { return remove(inner, key); });
    if (auto* poisoned = std::get_if<model::ReplyError>(&removed)) {
        outcome.end = runtime::RoundTripEnd::failed;
        outcome.error = std::move(poisoned->text);
        co_return outcome;
    }
    outcome.end = received.status == RecvStatus::empty ? runtime::RoundTripEnd::timed_out
                                                       : runtime::RoundTripEnd::abandoned;
    outcome.record_found = std::get<bool>(removed);
    co_return outcome;
}

}  // namespace tessnet_monitor::services
