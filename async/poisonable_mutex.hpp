#pragma once

// A mutex around a value that stays poisoned once a holder failed: when a guard is
// destroyed by an exception unwinding through its scope, the value may be half-changed,
// so every later lock() refuses it. A task that meets a poisoned lock stops with the
// mutex's fatal text (PoisonedError::what()), which names the lock, for example
// "tessnet monitor state poisoned"; callers that must answer instead of stopping use
// try_lock_healthy().
//
// The lock is a plain std::mutex: never hold a guard across a co_await.

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantor::async {

class PoisonedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), uncaught_(other.uncaught_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

        // For a holder that detects on its own that it left the value inconsistent.
        void poison() noexcept { owner_->poisoned_ = true; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner) noexcept
            : owner_(owner), uncaught_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        int uncaught_;
    };

    template <class... Args>
    explicit PoisonableMutex(std::string fatal_text, Args&&... args)
        : fatal_text_(std::move(fatal_text)), value_(std::forward<Args>(args)...) {}

    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Throws PoisonedError with the fatal text when the mutex is poisoned.
    Guard lock() {
        if (auto guard = try_lock_healthy()) return std::move(*guard);
        throw PoisonedError(fatal_text_);
    }

    // Nothing when poisoned; the lock is not kept then.
    std::optional<Guard> try_lock_healthy() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    // For teardown paths that must run even after a failure (the value is then whatever
    // the failed holder left).
    Guard lock_ignoring_poison() {
        mutex_.lock();
        return Guard(this);
    }

    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

    const std::string& fatal_text() const noexcept { return fatal_text_; }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    std::string fatal_text_;
    T value_;
};

}  // namespace vantor::async
