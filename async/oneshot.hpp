#pragma once

// A one-shot completion: one sender, one receiver, at most one value. A receiver whose
// sender goes away without sending sees RecvStatus::closed, so a dropped pending request
// wakes its waiter instead of leaving it hanging. Sending never blocks and may happen on
// any thread.
//
// Asynchronous receive lives in async/async_recv.hpp.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/detail/waiter.hpp"
#include "async/recv_result.hpp"

namespace vantor::async {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {

template <class T>
struct OneshotState {
    using Result = RecvResult<T>;

    // Caller holds the lock.
    Result take() {
        if (value) {
            Result r = Result::of(std::move(*value));
            value.reset();
            taken = true;
            return r;
        }
        return (sender_gone || taken) ? Result::closed() : Result::empty();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool taken = false;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::unique_ptr<Waiter<Result>> waiter;
    std::uint64_t waiter_id = 0;
};

}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { drop(); }

    // Delivers the value; false (and the value is dropped) when the receiver is gone or a
    // value was already sent.
    bool send(T value) {
        if (!state_) return false;
        std::unique_ptr<detail::Waiter<RecvResult<T>>> waiter;
        RecvResult<T> result;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone || state_->value || state_->taken) return false;
            state_->value = std::move(value);
            if (state_->waiter) {
                waiter = std::move(state_->waiter);
                state_->waiter_id = 0;
                result = state_->take();
            }
        }
        state_->changed.notify_all();
        if (waiter) waiter->complete(std::move(result));
        return true;
    }

    // True once the receiver is gone: nobody waits for the value any more.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();

    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        std::unique_ptr<detail::Waiter<RecvResult<T>>> waiter;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
            if (!state_->value) {
                waiter = std::move(state_->waiter);
                state_->waiter_id = 0;
            }
        }
        state_->changed.notify_all();
        if (waiter) waiter->complete(RecvResult<T>::closed());
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    using Result = RecvResult<T>;

    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { leave(); }

    // The value, closed (sender gone, or the value already taken), or empty.
    Result try_recv() {
        std::lock_guard lock(state_->mutex);
        return state_->take();
    }

    // Blocks this thread for at most `timeout`; empty when it ran out.
    Result recv_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [this] {
            return state_->value || state_->sender_gone || state_->taken;
        });
        return state_->take();
    }

    // Used by async_recv; see BroadcastReceiver::park.
    std::optional<Result> park(std::unique_ptr<detail::Waiter<Result>>& waiter, std::uint64_t id) {
        std::lock_guard lock(state_->mutex);
        Result r = state_->take();
        if (r.status != RecvStatus::empty) return r;
        state_->waiter = std::move(waiter);
        state_->waiter_id = id;
        return std::nullopt;
    }

    auto unparker() const {
        return [state = state_](std::uint64_t id) -> std::unique_ptr<detail::Waiter<Result>> {
            std::lock_guard lock(state->mutex);
            if (state->waiter_id != id) return nullptr;
            state->waiter_id = 0;
            return std::move(state->waiter);
        };
    }

    // A function that tells whether the waiter parked under an id is still parked.
    auto parked_probe() const {
        return [state = state_](std::uint64_t id) {
            std::lock_guard lock(state->mutex);
            return state->waiter_id == id;
        };
    }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();

    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    void leave() {
        if (!state_) return;
        std::unique_ptr<detail::Waiter<Result>> waiter;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->value.reset();
            waiter = std::move(state_->waiter);
            state_->waiter_id = 0;
        }
        if (waiter) waiter->complete(Result::cancelled());
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace vantor::async
