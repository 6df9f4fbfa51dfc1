#pragma once

// A lock for one value that tasks await instead of blocking their thread, and may hold
// across `co_await` (unlike PoisonableMutex). Waiters get it in the order they asked; the
// holder's unlock hands it straight to the next one, whose resumption is posted to its own
// executor, never run inside unlock. Any thread may lock and unlock.
//
//     AsyncMutex<State> state;
//     auto held = co_await state.lock();   // held->field, released when `held` goes
//
// A wait still parked when its io_context is destroyed is dropped with the mutex.

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::async {

template <class T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        T* operator->() const { return &mutex_->value_; }
        T& operator*() const { return mutex_->value_; }
        void unlock() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->release();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    template <class... Args>
    explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        // The initiation captures only a plain pointer (see ble/central/queue.hpp on gcc 12).
        AsyncMutex* self = this;
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [self](auto handler) { self->enqueue(std::move(handler)); }, boost::asio::use_awaitable);
        co_return Guard(this);
    }

    // The lock now, or nothing when it is held.
    std::optional<Guard> try_lock() {
        std::lock_guard lock(mutex_);
        if (held_) return std::nullopt;
        held_ = true;
        return Guard(this);
    }

private:
    struct Waiting {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> handler;
    };

    template <class Handler>
    void enqueue(Handler handler) {
        boost::asio::any_io_executor executor =
            boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        std::unique_lock lock(mutex_);
        if (!held_) {
            held_ = true;
            lock.unlock();
            resume(Waiting{std::move(executor), std::move(handler)});
            return;
        }
        waiters_.push_back(Waiting{std::move(executor), std::move(handler)});
    }

    void release() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        Waiting next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        resume(std::move(next));
    }

    static void resume(Waiting waiting) {
        boost::asio::post(waiting.executor, [held = std::move(waiting.handler)]() mutable { std::move(held)(); });
    }

    std::mutex mutex_;
    bool held_ = false;
    std::deque<Waiting> waiters_;
    T value_;
};

}  // namespace vantor::async
