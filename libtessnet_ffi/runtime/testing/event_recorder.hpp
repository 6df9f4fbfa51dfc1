#pragma once

// Records every event a runtime hands to its subscribers, with the producing thread, so
// that tests wait for what they expect with a deadline instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/runtime.hpp"

namespace tessnet::v2::testing {

using namespace std::chrono_literals;

struct RecordedEvent {
    RuntimeEvent event;
    std::thread::id thread;
};

using EventMatch = std::function<bool(const RuntimeEvent&)>;

class EventRecorder {
public:
    // Subscribes at once; unsubscribes when destroyed, so it must not outlive the runtime.
    explicit EventRecorder(Runtime& runtime);
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<RecordedEvent> all() const;
    std::size_t count(const EventMatch& match) const;
    // The first recorded event that matches, waiting until the deadline for it.
    std::optional<RecordedEvent> wait_for(const EventMatch& match,
                                          std::chrono::milliseconds timeout = 5s) const;
    // Waits until at least `n` recorded events match.
    bool wait_for_count(const EventMatch& match, std::size_t n,
                        std::chrono::milliseconds timeout = 5s) const;

private:
    Runtime& runtime_;
    std::uint64_t subscription_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

// Matchers for the common cases.
EventMatch link_event(bool up);
EventMatch link_event(bool up, const std::string& peer_id);
EventMatch error_event(std::uint16_t code);
EventMatch error_text_event(const std::string& text_prefix);
EventMatch message_event(const std::string& type_name);
EventMatch session_event(SessionState state);
EventMatch any_event();

// Polls a condition of the system under test until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

}  // namespace tessnet::v2::testing
