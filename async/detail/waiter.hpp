#pragma once

// A parked asynchronous receive, as a channel sees it. The channel takes the waiter out
// under its lock and completes it after unlocking; completing only schedules the caller's
// continuation on the caller's executor, it never runs it inline.

#include <atomic>
#include <cstdint>

namespace vantor::async::detail {

template <class Result>
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void complete(Result result) = 0;
};

// Ids are process-wide so that a late cancellation can never hit a newer wait.
inline std::uint64_t next_waiter_id() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vantor::async::detail
