#pragma once

// A reader-writer lock for one value that tasks await instead of blocking their thread:
// readers share it, a writer holds it alone. Waiters are served in the order they asked, a
// run of readers at the head of the queue together, so a writer is never starved by readers
// that keep arriving. A release hands the lock on and posts each resumption to the waiter's
// own executor, never inside the release. Any thread may lock and release.
//
//     AsyncRwLock<Table> table;
//     { auto seen = co_await table.read(); look(*seen); }      // shared
//     { auto held = co_await table.write(); held->insert(...); } // alone
//
// The gateway's file-token tables hold it only for one look-up, walk, insert or removal.

#include <cstddef>
#include <deque>
#include <mutex>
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

namespace vantor_gateway {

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
    // The initiation captures only a plain pointer (gcc 12 and coroutine lambdas).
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

  // How many hold it to read now, and whether a writer holds it (tests).
  std::pair<std::size_t, bool> holders() const {
    std::lock_guard lock(mutex_);
    return {readers_, writer_};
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
    // Anyone queued goes first, so a reader never overtakes a waiting writer.
    const bool free_now = waiters_.empty() && !writer_ && (!writer || readers_ == 0);
    if (!free_now) {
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
    auto next = admit_locked();
    lock.unlock();
    for (auto& w : next) resume(std::move(w));
  }

  void release_write() {
    std::unique_lock lock(mutex_);
    writer_ = false;
    auto next = admit_locked();
    lock.unlock();
    for (auto& w : next) resume(std::move(w));
  }

  // The waiters the lock now admits: one writer once nobody holds it, or the run of readers
  // at the head of the queue while no writer holds it.
  std::vector<Waiting> admit_locked() {
    std::vector<Waiting> admitted;
    if (writer_) return admitted;
    while (!waiters_.empty()) {
      Waiting& front = waiters_.front();
      if (front.writer) {
        if (readers_ == 0 && admitted.empty()) {
          writer_ = true;
          admitted.push_back(std::move(front));
          waiters_.pop_front();
        }
        break;
      }
      ++readers_;
      admitted.push_back(std::move(front));
      waiters_.pop_front();
    }
    return admitted;
  }

  static void resume(Waiting waiting) {
    boost::asio::post(waiting.executor, [held = std::move(waiting.handler)]() mutable { std::move(held)(); });
  }

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiting> waiters_;
  T value_;
};

}  // namespace vantor_gateway
