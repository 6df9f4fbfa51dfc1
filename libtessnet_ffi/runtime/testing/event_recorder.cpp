/*
 * Keeps a runtime's events in a mutex-guarded list that test threads can query or wait on. The
 * callback registered at construction appends and notifies, while the waits scan the whole list
 * again under the same mutex, so an event that came before the wait began counts too. The matcher
 * factories build the predicates for these queries, and a separate polling helper serves
 * conditions that no recorder tracks.
 */
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"

#include <algorithm>

namespace tessnet::v2::testing {

EventRecorder::EventRecorder(Runtime& runtime) : runtime_(runtime) {
    subscription_ = runtime_.subscribe([this](const RuntimeEvent& event) {
        std::lock_guard lock(mutex_);
        // The callback takes the id of the thread it runs on, so tests can check which thread
        // delivered an event.
        events_.push_back({event.owned(), std::this_thread::get_id()});
        changed_.notify_all();
    });
}

EventRecorder::~EventRecorder() { runtime_.unsubscribe(subscription_); }

std::vector<RecordedEvent> EventRecorder::all() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t EventRecorder::count(const EventMatch& match) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [&](const RecordedEvent& r) { return match(r.event); }));
}

std::optional<RecordedEvent> EventRecorder::wait_for(const EventMatch& match,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    // The predicate runs with the mutex held, first before any blocking and again after each
    // wake-up. A matcher must therefore not call back into this recorder, as the mutex is not
    // recursive.
    changed_.wait_for(lock, timeout, [&] {
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [&](const RecordedEvent& r) { return match(r.event); });
        // Copied, because a later push_back may move the elements once the lock is released.
        if (it != events_.end()) found = *it;
        return found.has_value();
    });
    return found;
}

bool EventRecorder::wait_for_count(const EventMatch& match, std::size_t n,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts from the start of the recording, not from this call: with 2 matches already stored, n
    // = 3 waits for one more, and n = 0 returns true at once.
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                      [&](const RecordedEvent& r) {
                                                          return match(r.event);
                                                      })) >= n;
    });
}

EventMatch link_event(bool up) {
    return [up](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::peer_link && e.link_up == up;
    };
}

EventMatch link_event(bool up, const std::string& peer_id) {
    return [up, peer_id](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::peer_link && e.link_up == up && e.peer.id == peer_id;
    };
}

EventMatch error_event(std::uint16_t code) {
    return [code](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::error && e.error_code == code;
    };
}

EventMatch error_text_event(const std::string& text_prefix) {
    return [text_prefix](const RuntimeEvent& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; an empty prefix accepts every error event.
        return e.kind == RuntimeEventKind::error && e.error_text.rfind(text_prefix, 0) == 0;
    };
}

EventMatch message_event(const std::string& type_name) {
    return [type_name](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::message && e.envelope.type.name == type_name;
    };
}

EventMatch session_event(SessionState state) {
    return [state](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::session && e.session.state == state;
    };
}

EventMatch any_event() {
    return [](const RuntimeEvent&) { return true; };
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace tessnet::v2::testing
