#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "libtessnet_ffi/runtime/runtime_event.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// One registered callback and the calls of it now running, so that unsubscribe can wait
// for them to end.
struct Subscriber {
    explicit Subscriber(EventCallback cb) : callback(std::move(cb)) {}

    EventCallback callback;
    std::mutex calls_mutex;
    std::condition_variable calls_done;
    std::size_t calls_running = 0;
    bool removed = false;
};

// Hands the event to every subscriber, in turn, on the calling thread. Callers must not
// hold state_mutex. A subscriber removed before its turn is skipped. An error event on a
// thread with an ErrorBudgetScope goes through that budget first.
void runtime_emit(Runtime::Impl* impl, const RuntimeEvent& event);

// The error events of one connection: the first kBurst of each interval go out in full,
// the rest are counted and reported as one summary once the interval is over. A peer that
// floods bad frames so costs every subscriber a few events a second, not one per frame.
class ErrorEventBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBurst = 16;
    static constexpr std::chrono::milliseconds kInterval{1000};
    // Before the hand-shake is through, errors and session events have a burst of this
    // many each: a whole hand-shake makes three session events before the one that passes
    // it, and a peer that has proved nothing has no more to be told of.
    static constexpr std::size_t kHandShakeBurst = 4;

    // True when the event is to go out in full; otherwise it is counted.
    bool admit(const RuntimeEvent& event, Clock::time_point now);
    // The summary of what was held back, once its interval is over (or at once when
    // `now_anyway`, as when the connection ends); nothing when nothing was held back.
    std::optional<RuntimeEvent> take_summary(Clock::time_point now, bool now_anyway = false);
    // When the held-back count is due as a summary; Clock::time_point::max() when none is.
    Clock::time_point summary_due() const;

    // Session events of a connection that has not passed its hand-shake (the flag says
    // when it has) get a burst of their own each interval; the rest are counted, and the
    // count goes out as one error event once the interval is over.
    void watch_hand_shake(const std::atomic<bool>* passed) noexcept { passed_ = passed; }
    bool in_hand_shake() const noexcept { return passed_ != nullptr && !passed_->load(); }
    bool admit_session(const RuntimeEvent& event, Clock::time_point now);

private:
    Clock::time_point window_start_{};
    std::size_t sent_in_window_ = 0;
    std::size_t held_back_ = 0;
    std::uint16_t last_code_ = 0;
    std::string last_text_;
    Peer peer_;
    const std::atomic<bool>* passed_ = nullptr;
    Clock::time_point session_window_start_{};
    std::size_t sessions_in_window_ = 0;
    std::size_t sessions_held_back_ = 0;
    Peer session_peer_;
};

// While it lives, the error events emitted on this thread go through `budget`.
class ErrorBudgetScope {
public:
    explicit ErrorBudgetScope(ErrorEventBudget& budget);
    ~ErrorBudgetScope();
    ErrorBudgetScope(const ErrorBudgetScope&) = delete;
    ErrorBudgetScope& operator=(const ErrorBudgetScope&) = delete;

private:
    ErrorEventBudget* outer_;
};

// Emits the budget's summary when one is due (see take_summary), past the budget.
void emit_error_summary(Runtime::Impl* impl, ErrorEventBudget& budget, bool now_anyway = false);

}  // namespace tessnet::v2
