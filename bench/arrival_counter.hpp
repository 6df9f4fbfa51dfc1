#pragma once

// Counts the messages a receive callback takes in, for a sender that keeps a few in flight.
// The sender sleeps until they arrive instead of spinning on the count: a spinning sender's
// CPU is the bench's own and would be charged to the path it measures.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ArrivalCounter {
public:
    // On the receiving thread, once per message.
    void add() {
        {
            std::lock_guard lock(mutex_);
            count_.fetch_add(1, std::memory_order_release);
        }
        arrived_.notify_one();
    }

    // When the only waiter spins on the count (a latency probe): no lock, no wake-up.
    void add_unwatched() { count_.fetch_add(1, std::memory_order_release); }

    std::int64_t load() const { return count_.load(std::memory_order_acquire); }
    // For probes that spin on purpose (latency, where a sleeping waiter's wake-up would be timed).
    const std::atomic<std::int64_t>& atomic() const { return count_; }

    // Sleeps until the count reaches `at_least`; false when it stopped moving for `stalled`.
    bool wait_moving(std::int64_t at_least, std::chrono::nanoseconds stalled) {
        std::unique_lock lock(mutex_);
        std::int64_t seen = load();
        while (seen < at_least) {
            arrived_.wait_for(lock, stalled);
            const std::int64_t now = load();
            if (now == seen && now < at_least) return false;
            seen = now;
        }
        return true;
    }

    // Sleeps until the count reaches `at_least` or the deadline passes; false at the deadline.
    template <class Clock, class Duration>
    bool wait_until(std::int64_t at_least, std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_until(lock, deadline, [&] { return load() >= at_least; });
    }

private:
    std::atomic<std::int64_t> count_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
};
