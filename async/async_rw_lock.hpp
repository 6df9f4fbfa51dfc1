#pragma once

// A reader-writer lock for one value that tasks await instead of blocking their thread:
// readers share it, a writer holds it alone. Waiters are served in the order they asked, so
// a steady stream of readers never starves a writer: a reader that arrives behind a waiting
// writer waits too, and a release wakes the front writer alone or every reader at the front.
// Resumptions are posted to each waiter's own executor, never run inside a release. Any
// thread may lock and release.
//
//     AsyncRwLock<Table> table;
//     { auto read = co_await table.read();   /* read->find(...) */ }
//     { auto write = co_await table.write(); /* write->erase(...) */ }
//
// A wait still parked when its io_context is destroyed is dropped with the lock.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
class AsyncRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ~ReadGuard() { unlock(); }

        const T* operator->() const { return &lock_->value_; }
        const T& operator*() const { return lock_->value_; }
        void unlock() {
            if (auto* l = std::exchange(lock_, nullptr)) l->release_read();
        }

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        ~WriteGuard() { unlock(); }

        T* operator->() const { return &lock_->value_; }
        T& operator*() const { return lock_->value_; }
        void unlock() {
            if (auto* l = std::exchange(lock_, nullptr)) l->release_write();
        }

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_;
    };

    template <class... Args>
    explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    boost::asio::awaitable<ReadGuard> read() {
        // The initiation captures only a plain pointer (see ble/central/queue.hpp on gcc 12).
        AsyncRwLock* self = this;
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [self](auto handler) { self->enqueue(false, std::move(handler)); }, boost::asio::use_awaitable);
        co_return ReadGuard(this);
    }

    boost::asio::awaitable<WriteGuard> write() {
        AsyncRwLock* self = this;
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [self](auto handler) { self->enqueue(true, std::move(handler)); }, boost::asio::use_awaitable);
        co_return WriteGuard(this);
    }

    // Shared access now, or nothing while a writer holds or waits.
    std::optional<ReadGuard> try_read() {
        std::lock_guard lock(mutex_);
        if (writer_ || !waiters_.empty()) return std::nullopt;
        ++readers_;
        return ReadGuard(this);
    }

    // Sole access now, or nothing while anyone holds or waits.
    std::optional<WriteGuard> try_write() {
        std::lock_guard lock(mutex_);
        if (writer_ || readers_ != 0 || !waiters_.empty()) return std::nullopt;
        writer_ = true;
        return WriteGuard(this);
    }

private:
    struct Waiting {
        bool writer = false;
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> handler;
    };

    template <class Handler>
    void enqueue(bool writer, Handler handler) {
        boost::asio::any_io_executor executor =
            boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        std::unique_lock lock(mutex_);
        // Nobody queued ahead: a reader joins the readers, a writer takes a free lock.
        const bool granted = waiters_.empty() && !writer_ && (!writer || readers_ == 0);
        if (!granted) {
            waiters_.push_back(Waiting{writer, std::move(executor), std::move(handler)});
            return;
        }
        if (writer) {
            writer_ = true;
        } else {
            ++readers_;
        }
        lock.unlock();
        resume(Waiting{writer, std::move(executor), std::move(handler)});
    }

    void release_read() {
        std::unique_lock lock(mutex_);
        --readers_;
        wake(std::move(lock));
    }

    void release_write() {
        std::unique_lock lock(mutex_);
        writer_ = false;
        wake(std::move(lock));
    }

    // Grants the lock to the front of the queue: one writer once the readers are gone, or
    // every reader up to the next writer.
    void wake(std::unique_lock<std::mutex> lock) {
        std::vector<Waiting> granted;
        if (!writer_ && !waiters_.empty()) {
            if (waiters_.front().writer) {
                if (readers_ == 0) {
                    writer_ = true;
                    granted.push_back(std::move(waiters_.front()));
                    waiters_.pop_front();
                }
            } else {
                while (!waiters_.empty() && !waiters_.front().writer) {
                    ++readers_;
                    granted.push_back(std::move(waiters_.front()));
                    waiters_.pop_front();
                }
            }
        }
        lock.unlock();
        for (auto& waiting : granted) resume(std::move(waiting));
    }

    static void resume(Waiting waiting) {
        boost::asio::post(waiting.executor, [held = std::move(waiting.handler)]() mutable { std::move(held)(); });
    }

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiting> waiters_;
    T value_;
};

}  // namespace vantor::async
