#pragma once

// A bounded broadcast channel: every value sent reaches each receiver that exists at that
// moment, as one immutable value that all of them share (SharedValue<T>): a payload of
// many MiB is never copied per receiver, however many there are or however far behind. The channel keeps the newest `capacity` values; a receiver that falls further
// behind loses the oldest ones and is told how many (RecvStatus::lagged) before it goes on.
// A value sent while no receiver exists is dropped. Senders never block; they may be
// called from any thread, including threads that belong to no executor (a C library's
// callback threads), and take no lock but the channel's own.
//
// Asynchronous receive lives in async/async_recv.hpp, so this header stays free of Asio.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/detail/waiter.hpp"
#include "async/recv_result.hpp"

namespace vantor::async {

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

// What every receiver of a broadcast gets: the one value sent, shared and read-only.
template <class T>
using SharedValue = std::shared_ptr<const T>;

namespace detail {

template <class T>
struct BroadcastState {
    using Result = RecvResult<SharedValue<T>>;

    struct Slot {
        SharedValue<T> value;
        std::size_t remaining = 0;  // receivers that have yet to read it
    };

    struct Cursor {
        std::uint64_t next = 0;
        std::unique_ptr<Waiter<Result>> waiter;
        std::uint64_t waiter_id = 0;
    };

    explicit BroadcastState(std::size_t capacity) : slots(std::max<std::size_t>(capacity, 1)) {}

    std::uint64_t oldest() const noexcept {
        return head > slots.size() ? head - slots.size() : 0;
    }

    // Caller holds the lock.
    Result take(Cursor& c) {
        if (c.next == head) return senders == 0 ? Result::closed() : Result::empty();
        if (c.next < oldest()) {
            const std::uint64_t missed = oldest() - c.next;
            c.next = oldest();
            return Result::lagged(missed);
        }
        Slot& slot = slots[c.next % slots.size()];
        ++c.next;
        Result r = Result::of(slot.value);
        // Once the last reader has it, nothing of it stays behind in the ring.
        if (--slot.remaining == 0) slot.value.reset();
        return r;
    }

    // Caller holds the lock: the cursor goes away with values it never read.
    void release(Cursor& c) {
        for (std::uint64_t seq = std::max(c.next, oldest()); seq < head; ++seq) {
            Slot& slot = slots[seq % slots.size()];
            if (--slot.remaining == 0) slot.value.reset();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::uint64_t head = 0;  // sequence number of the next value sent
    std::list<Cursor> cursors;
    std::size_t senders = 0;
};

}  // namespace detail

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity);

template <class T>
class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { drop(); }

    // Hands the value to every current receiver; returns how many there were. With none,
    // the value is dropped and 0 returned. Parked receivers are woken after the lock is
    // released, through their own executors.
    std::size_t send(T value) {
        if (!state_) return 0;
        using Result = typename detail::BroadcastState<T>::Result;
        std::vector<std::pair<std::unique_ptr<detail::Waiter<Result>>, Result>> wake;
        std::size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            receivers = state_->cursors.size();
            if (receivers == 0) return 0;
            auto& slot = state_->slots[state_->head % state_->slots.size()];
            // Made under the lock only once a receiver is known to exist.
            slot.value = std::make_shared<const T>(std::move(value));
            slot.remaining = receivers;
            ++state_->head;
            for (auto& cursor : state_->cursors) {
                if (!cursor.waiter) continue;
                wake.emplace_back(std::move(cursor.waiter), state_->take(cursor));
                cursor.waiter_id = 0;
            }
        }
        state_->changed.notify_all();
        for (auto& [waiter, result] : wake) waiter->complete(std::move(result));
        return receivers;
    }

    // A new receiver; it sees only values sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->cursors.size();
    }

private:
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);

    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    // The last sender closes the channel: parked receivers learn it at once, the others
    // after draining what is left.
    void drop() {
        if (!state_) return;
        std::vector<std::unique_ptr<detail::Waiter<typename detail::BroadcastState<T>::Result>>> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                for (auto& cursor : state_->cursors) {
                    if (!cursor.waiter) continue;
                    wake.push_back(std::move(cursor.waiter));
                    cursor.waiter_id = 0;
                }
            }
        }
        state_->changed.notify_all();
        for (auto& waiter : wake) waiter->complete(detail::BroadcastState<T>::Result::closed());
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
public:
    using Result = typename detail::BroadcastState<T>::Result;

    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), cursor_(other.cursor_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
            cursor_ = other.cursor_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { leave(); }

    // The next value, a lag report, closed, or empty when nothing is there yet.
    Result try_recv() {
        std::lock_guard lock(state_->mutex);
        return state_->take(*cursor_);
    }

    // Blocks this thread for at most `timeout`; empty when it ran out. Meant for threads
    // outside the executor; tasks use async_recv.
    Result recv_for(std::chrono::steady_clock::duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(state_->mutex);
        for (;;) {
            Result r = state_->take(*cursor_);
            if (r.status != RecvStatus::empty) return r;
            if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                return state_->take(*cursor_);
            }
        }
    }

    // Used by async_recv: either a ready result (the waiter is left untouched) or the
    // waiter parked under `id`.
    std::optional<Result> park(std::unique_ptr<detail::Waiter<Result>>& waiter, std::uint64_t id) {
        std::lock_guard lock(state_->mutex);
        Result r = state_->take(*cursor_);
        if (r.status != RecvStatus::empty) return r;
        cursor_->waiter = std::move(waiter);
        cursor_->waiter_id = id;
        return std::nullopt;
    }

    // A function that takes the waiter parked under an id back, if it is still parked. It
    // holds the channel, not the receiver, so it is safe after the receiver is gone.
    auto unparker() const {
        return [state = state_](std::uint64_t id) -> std::unique_ptr<detail::Waiter<Result>> {
            std::lock_guard lock(state->mutex);
            for (auto& cursor : state->cursors) {
                if (cursor.waiter_id != id) continue;
                cursor.waiter_id = 0;
                return std::move(cursor.waiter);
            }
            return nullptr;
        };
    }

    // A function that tells whether the waiter parked under an id is still parked.
    auto parked_probe() const {
        return [state = state_](std::uint64_t id) {
            std::lock_guard lock(state->mutex);
            return std::any_of(state->cursors.begin(), state->cursors.end(),
                               [id](const auto& cursor) { return cursor.waiter_id == id; });
        };
    }

private:
    friend class BroadcastSender<T>;
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        state_->cursors.push_back({state_->head, nullptr, 0});
        cursor_ = std::prev(state_->cursors.end());
    }

    void leave() {
        if (!state_) return;
        std::unique_ptr<detail::Waiter<Result>> waiter;
        {
            std::lock_guard lock(state_->mutex);
            waiter = std::move(cursor_->waiter);
            state_->release(*cursor_);
            state_->cursors.erase(cursor_);
        }
        if (waiter) waiter->complete(Result::cancelled());
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    typename std::list<typename detail::BroadcastState<T>::Cursor>::iterator cursor_;
};

// A channel that keeps `capacity` values (at least 1). The first receiver may simply be
// dropped; more come from BroadcastSender::subscribe.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
    BroadcastSender<T> sender(state);
    BroadcastReceiver<T> receiver(state);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace vantor::async
