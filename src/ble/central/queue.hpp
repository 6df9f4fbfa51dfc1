#pragma once

// A queue of values handed from the BLE back end to one waiting task: notifications of a
// peripheral, events of an adapter. One waiter at a time; the wait ends with a value, the
// queue's end, a deadline of the layer's clock, or a wake-up from outside (a scan's
// cancellation signal). Wake-ups are posted, never run inside `push`. Single executor.

#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ble/central/clock.hpp"

namespace vantor::ble::central {

enum class PopStatus { value, closed, timed_out, woken };

template <class T>
struct Pop {
    PopStatus status = PopStatus::closed;
    std::optional<T> value;
};

template <class T>
class AsyncQueue : public std::enable_shared_from_this<AsyncQueue<T>> {
public:
    explicit AsyncQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    void push(T value) {
        if (closed_) return;
        if (limit_ && items_.size() >= *limit_) {
            items_.pop_front();  // the oldest goes first
            ++dropped_;
        }
        items_.push_back(std::move(value));
        if (waiter_) finish(PopStatus::value);
    }
    // The end of the stream: what is queued can still be taken, then every wait says closed.
    void close() {
        closed_ = true;
        if (waiter_ && items_.empty()) finish(PopStatus::closed);
    }
    // Ends the current wait with `woken`; nothing when no task waits.
    void wake() {
        if (waiter_) finish(PopStatus::woken);
    }

    // Drops a waiting task without resuming it (its frames are destroyed): for teardown of
    // a wait that can never end.
    void abandon() {
        waiter_.reset();
        if (timer_) timer_->cancel();
        timer_.reset();
    }

    // At most this many values queue; a push beyond drops the oldest. No limit by default.
    void limit(std::size_t max_items) {
        limit_ = max_items == 0 ? 1 : max_items;
        while (items_.size() > *limit_) {
            items_.pop_front();
            ++dropped_;
        }
    }
    std::size_t dropped() const noexcept { return dropped_; }

    bool is_closed() const noexcept { return closed_; }
    std::size_t size() const noexcept { return items_.size(); }

    std::optional<T> try_pop() {
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // The next value; without a deadline the wait is unbounded.
    boost::asio::awaitable<Pop<T>> pop_until(std::optional<TimePoint> deadline) {
        Pop<T> out;
        out.value = try_pop();
        if (out.value) {
            out.status = PopStatus::value;
            co_return out;
        }
        if (closed_) co_return out;
        if (deadline && *deadline <= clock_->now()) {
            out.status = PopStatus::timed_out;
            co_return out;
        }
        // `self` keeps the queue alive while the task waits. The initiation captures only
        // trivial values: gcc 12 destroys a temporary in a co_await operand twice, which
        // for a captured shared pointer would drop a reference it never held.
        auto self = this->shared_from_this();
        AsyncQueue* queue = this;
        const PopStatus status = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                                      void(PopStatus)>(
            [queue, deadline](auto handler) { queue->park(std::move(handler), deadline); }, boost::asio::use_awaitable);
        out.status = status;
        if (status == PopStatus::value) out.value = try_pop();
        co_return out;
    }

private:
    template <class Handler>
    void park(Handler handler, std::optional<TimePoint> deadline) {
        waiter_.emplace(std::move(handler));
        if (!deadline) return;
        std::weak_ptr<AsyncQueue> weak = this->shared_from_this();
        const std::uint64_t wait = ++wait_id_;
        timer_ = clock_->at(*deadline, [weak, wait] {
            auto queue = weak.lock();
            if (queue && queue->waiter_ && queue->wait_id_ == wait) queue->finish(PopStatus::timed_out);
        });
    }

    void finish(PopStatus status) {
        auto handler = std::move(*waiter_);
        waiter_.reset();
        ++wait_id_;
        if (timer_) timer_->cancel();
        timer_.reset();
        boost::asio::post(clock_->executor(), [handler = std::move(handler), status]() mutable {
            std::move(handler)(status);
        });
    }

    std::shared_ptr<Clock> clock_;
    std::deque<T> items_;
    std::optional<std::size_t> limit_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
    std::optional<boost::asio::any_completion_handler<void(PopStatus)>> waiter_;
    std::shared_ptr<ClockTimer> timer_;
    std::uint64_t wait_id_ = 0;
};

// Suspends the task until the clock reaches `deadline`.
inline boost::asio::awaitable<void> sleep_until(std::shared_ptr<Clock> clock, TimePoint deadline) {
    auto queue = std::make_shared<AsyncQueue<bool>>(clock);
    co_await queue->pop_until(deadline);
}

// The operation's result, or none when the deadline came first; the operation then runs on
// in the background and its result is dropped. No deadline: the operation's result.
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::shared_ptr<Clock> clock, std::optional<TimePoint> deadline,
                                                boost::asio::awaitable<T> operation) {
    if (!deadline) co_return co_await std::move(operation);
    auto result = std::make_shared<AsyncQueue<T>>(clock);
    boost::asio::co_spawn(
        clock->executor(),
        [result, operation = std::move(operation)]() mutable -> boost::asio::awaitable<void> {
            result->push(co_await std::move(operation));
        },
        boost::asio::detached);
    auto pop = co_await result->pop_until(deadline);
    if (pop.status == PopStatus::value) co_return std::move(pop.value);
    co_return std::nullopt;
}

}  // namespace vantor::ble::central
