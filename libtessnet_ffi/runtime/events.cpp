/*
 * Fans runtime events out to subscribers on the emitting thread, and limits the error events, and
 * the session events before the hand-shake has passed, that go out for one connection. The
 * subscriber list is copy-on-write: subscribing and unsubscribing publish a new list, while a
 * fan-out walks the one it picked up. An event enters through runtime_emit, passes the budget an
 * ErrorBudgetScope set for this thread, if there is one, and reaches the callbacks through
 * deliver. Subscribers count their running calls, which is what unsubscribe waits on.
 */
#include "libtessnet_ffi/runtime/events.hpp"

#include <algorithm>
#include <vector>

namespace tessnet::v2 {
namespace {

// The subscribers whose callbacks run on this thread right now, innermost last: a
// subscriber that unsubscribes itself must not wait for its own call.
thread_local std::vector<const Subscriber*> calls_on_this_thread;

// The budget of the connection whose receive thread this is, if it is one.
thread_local ErrorEventBudget* budget_on_this_thread = nullptr;

// Ends a call that begin_call has already counted; create it only after begin_call returned true.
// As a destructor does the work, the count also falls when a callback throws.
class RunningCall {
public:
    explicit RunningCall(Subscriber& s) : s_(s) { calls_on_this_thread.push_back(&s_); }
    ~RunningCall() {
        calls_on_this_thread.pop_back();
        std::lock_guard lock(s_.calls_mutex);
        --s_.calls_running;
        s_.calls_done.notify_all();
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    Subscriber& s_;
};

// The check and the count share one lock with the setting of `removed`, so unsubscribe either sees
// this call counted or prevents it.
bool begin_call(Subscriber& s) {
    std::lock_guard lock(s.calls_mutex);
    if (s.removed) return false;
    ++s.calls_running;
    return true;
}

void deliver(Runtime::Impl* impl, const RuntimeEvent& event) {
    std::shared_ptr<const SubscriberList> list;
    {
        std::lock_guard lock(impl->subscribers_mutex);
        // Only the pointer is taken under the lock. Callbacks then run without it, so they may
        // subscribe or unsubscribe, and a subscriber they add first sees the next event.
        list = impl->subscribers;
    }
    if (!list) return;
    for (const auto& [id, subscriber] : *list) {
        if (!begin_call(*subscriber)) continue;
        RunningCall call(*subscriber);
        subscriber->callback(event);
    }
}

}  // namespace

// A window opens with the first event after the old one has run out. Of 20 errors within one
// second after the hand-shake, 16 go out and 4 are counted.
bool ErrorEventBudget::admit(const RuntimeEvent& event, Clock::time_point now) {
    if (now - window_start_ >= kInterval) {
        window_start_ = now;
        sent_in_window_ = 0;
    }
    // The limit is chosen anew for each event: when the hand-shake passes after 4 errors, 12 more
    // fit in the same window.
    if (sent_in_window_ < (in_hand_shake() ? kHandShakeBurst : kBurst)) {
        ++sent_in_window_;
        return true;
    }
    ++held_back_;
    last_code_ = event.error_code;
    last_text_ = event.error_text;
    peer_ = event.peer;
    return false;
}

bool ErrorEventBudget::admit_session(const RuntimeEvent& event, Clock::time_point now) {
    if (now - session_window_start_ >= kInterval) {
        session_window_start_ = now;
        sessions_in_window_ = 0;
    }
    if (sessions_in_window_ < kHandShakeBurst) {
        ++sessions_in_window_;
        return true;
    }
    ++sessions_held_back_;
    session_peer_ = event.peer;
    return false;
}

// Gives one summary per call, the errors' first, and zeroes its count, so the caller must deliver
// what it gets or the count is lost.
std::optional<RuntimeEvent> ErrorEventBudget::take_summary(Clock::time_point now, bool now_anyway) {
    const bool errors_due = held_back_ > 0 && (now_anyway || now >= window_start_ + kInterval);
    const bool sessions_due =
        sessions_held_back_ > 0 && (now_anyway || now >= session_window_start_ + kInterval);
    if (!errors_due && sessions_due) {
        RuntimeEvent summary;
        summary.kind = RuntimeEventKind::error;
        summary.peer = session_peer_;
        summary.error_code = to_u16(ErrorCode::rejected);
        summary.error_text = std::to_string(sessions_held_back_) +
                             " further session events of this connection in its hand-shake not reported";
        sessions_held_back_ = 0;
        return summary;
    }
    if (!errors_due) return std::nullopt;
    RuntimeEvent summary;
    summary.kind = RuntimeEventKind::error;
    summary.peer = peer_;
    summary.error_code = last_code_;
    summary.error_text = std::to_string(held_back_) +
                         " further errors of this connection not reported one by one; the last: " +
                         last_text_;
    held_back_ = 0;
    return summary;
}

ErrorEventBudget::Clock::time_point ErrorEventBudget::summary_due() const {
    Clock::time_point due = held_back_ == 0 ? Clock::time_point::max() : window_start_ + kInterval;
    if (sessions_held_back_ > 0) due = std::min(due, session_window_start_ + kInterval);
    return due;
}

// Remembers the budget set before, so scopes may nest; they must end on the same thread in reverse
// order.
ErrorBudgetScope::ErrorBudgetScope(ErrorEventBudget& budget) : outer_(budget_on_this_thread) {
    budget_on_this_thread = &budget;
}

ErrorBudgetScope::~ErrorBudgetScope() { budget_on_this_thread = outer_; }

void emit_error_summary(Runtime::Impl* impl, ErrorEventBudget& budget, bool now_anyway) {
    // At most two: the errors' and the session events'.
    for (int i = 0; i < 2; ++i) {
        auto summary = budget.take_summary(ErrorEventBudget::Clock::now(), now_anyway);
        if (!summary) return;
        // Goes straight to deliver, because the summary is itself an error event and runtime_emit
        // would charge it to the budget.
        deliver(impl, *summary);
    }
}

void runtime_emit(Runtime::Impl* impl, const RuntimeEvent& event) {
    if (event.kind == RuntimeEventKind::session && budget_on_this_thread != nullptr &&
        budget_on_this_thread->in_hand_shake() &&
        !budget_on_this_thread->admit_session(event, ErrorEventBudget::Clock::now())) {
        return;
    }
    if (event.kind == RuntimeEventKind::error && budget_on_this_thread != nullptr) {
        ErrorEventBudget& budget = *budget_on_this_thread;
        const auto now = ErrorEventBudget::Clock::now();
        // Must come before admit, which opens a new window once the old one is over and would so
        // put off the summary by another interval. Both get the same `now` and thus agree on
        // whether the window has ended.
        if (auto summary = budget.take_summary(now)) deliver(impl, *summary);
        if (!budget.admit(event, now)) return;
    }
    deliver(impl, event);
}

std::uint64_t Runtime::subscribe(EventCallback callback) {
    if (!callback) return 0;
    auto subscriber = std::make_shared<Subscriber>(std::move(callback));
    std::lock_guard lock(impl_->subscribers_mutex);
    // Changes a copy, since a fan-out may be walking the current list without the lock.
    auto list = impl_->subscribers ? std::make_shared<SubscriberList>(*impl_->subscribers)
                                   : std::make_shared<SubscriberList>();
    const std::uint64_t id = impl_->next_subscription_id++;
    list->emplace_back(id, std::move(subscriber));
    impl_->subscribers = std::move(list);
    return id;
}

// Taking the entry off the list stops later fan-outs; `removed` stops those still walking an older
// list. An unknown or already removed id changes nothing.
void Runtime::unsubscribe(std::uint64_t subscription_id) {
    std::shared_ptr<Subscriber> subscriber;
    {
        std::lock_guard lock(impl_->subscribers_mutex);
        if (!impl_->subscribers) return;
        auto list = std::make_shared<SubscriberList>(*impl_->subscribers);
        const auto it = std::find_if(list->begin(), list->end(),
                                     [&](const auto& entry) { return entry.first == subscription_id; });
        if (it == list->end()) return;
        subscriber = std::move(it->second);
        list->erase(it);
        impl_->subscribers = std::move(list);
    }
    // The list's lock is released by now: a callback being waited for may itself need it to
    // subscribe.
    std::unique_lock lock(subscriber->calls_mutex);
    subscriber->removed = true;
    // From inside a callback it never waits: two callbacks on two threads that remove each
    // other would otherwise wait for each other for ever. No call starts after this point
    // either way; only a call already running on another thread may still be finishing.
    if (!calls_on_this_thread.empty()) return;
    subscriber->calls_done.wait(lock, [&] { return subscriber->calls_running == 0; });
}

}  // namespace tessnet::v2
