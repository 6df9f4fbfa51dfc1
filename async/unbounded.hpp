#pragma once

// An unbounded many-to-one channel: senders on any thread never wait, the one receiver
// takes values in arrival order. The receiver's owner is told of every new value and of the
// channel's end through a waker it sets, and does its own waiting (the BLE worker rings
// a doorbell on its executor). Sending fails once the receiver is gone; values still queued
// then are dropped, so a one-shot reply inside one wakes its waiter with `closed`. The
// channel ends when the last sender (copies included) is destroyed.
//
// No Asio here.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "async/recv_result.hpp"

namespace vantor::async {

template <class T>
class UnboundedSender;
template <class T>
class UnboundedReceiver;
template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded();

namespace detail {

template <class T>
struct UnboundedState {
    std::mutex mutex;
    std::deque<T> values;
    std::size_t senders = 0;
    bool receiver_gone = false;
    std::shared_ptr<const std::function<void()>> waker;

    // Runs the waker outside the lock.
    void ring(std::unique_lock<std::mutex>& lock) {
        auto wake = waker;
        lock.unlock();
        if (wake && *wake) (*wake)();
    }
};

}  // namespace detail

template <class T>
class UnboundedSender {
public:
    UnboundedSender(const UnboundedSender& other) : state_(other.state_) { add(); }
    UnboundedSender(UnboundedSender&& other) noexcept : state_(std::move(other.state_)) {}
    UnboundedSender& operator=(UnboundedSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~UnboundedSender() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) state_->ring(lock);
    }

    // False when the receiver is gone; the value is then destroyed here.
    bool send(T value) const {
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_gone) {
            lock.unlock();
            return false;
        }
        state_->values.push_back(std::move(value));
        state_->ring(lock);
        return true;
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded<T>();
    explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state) : state_(std::move(state)) { add(); }
    void add() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
class UnboundedReceiver {
public:
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() {
        if (!state_) return;
        std::deque<T> dropped;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->waker.reset();
        dropped.swap(state_->values);
    }

    // The next value; `closed` once every sender is gone and nothing is left; else `empty`.
    RecvResult<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (!state_->values.empty()) {
            RecvResult<T> out = RecvResult<T>::of(std::move(state_->values.front()));
            state_->values.pop_front();
            return out;
        }
        return state_->senders == 0 ? RecvResult<T>::closed() : RecvResult<T>::empty();
    }

    // Called on the sender's thread, outside the channel's lock, after every value sent and
    // when the last sender goes; it must not block. Called at once when something is
    // already waiting or the channel has ended, so no ring is missed.
    void set_waker(std::function<void()> waker) {
        std::unique_lock lock(state_->mutex);
        state_->waker = std::make_shared<const std::function<void()>>(std::move(waker));
        if (!state_->values.empty() || state_->senders == 0) {
            state_->ring(lock);
        }
    }

private:
    friend std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded<T>();
    explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded() {
    auto state = std::make_shared<detail::UnboundedState<T>>();
    return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace vantor::async
