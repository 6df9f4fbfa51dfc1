#pragma once

// A steady clock that a test moves by hand, and the clock a task's timed waits read: null
// for the steady clock. No Asio here; the waits themselves are in async/wait_clock.hpp.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace vantor::async {

using SteadyTime = std::chrono::steady_clock::time_point;

class ManualSteadyClock {
public:
    explicit ManualSteadyClock(SteadyTime start = SteadyTime(std::chrono::seconds(1'000'000)))
        : now_(start) {}

    SteadyTime now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Moves the clock and runs every alarm that fell due, in deadline order, on the
    // calling thread and outside the clock's lock.
    void advance(std::chrono::steady_clock::duration by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            auto split = std::stable_partition(alarms_.begin(), alarms_.end(),
                                               [&](const Alarm& a) { return a.deadline > now_; });
            std::vector<Alarm> fired(std::make_move_iterator(split), std::make_move_iterator(alarms_.end()));
            alarms_.erase(split, alarms_.end());
            std::stable_sort(fired.begin(), fired.end(),
                             [](const Alarm& a, const Alarm& b) { return a.deadline < b.deadline; });
            for (auto& a : fired) due.push_back(std::move(a.fire));
        }
        for (auto& fire : due) fire();
    }

    // `fire` runs once, when the clock reaches `deadline`; at once on this thread if it has.
    // `armed`, when given, tells whether the alarm still has a wait to end.
    void at(SteadyTime deadline, std::function<void()> fire, std::function<bool()> armed = {}) {
        {
            std::lock_guard lock(mutex_);
            if (deadline > now_) {
                alarms_.push_back({deadline, std::move(fire), std::move(armed)});
                return;
            }
        }
        fire();
    }

    // Alarms not yet due that still have a wait to end: tests see from it that a task has
    // reached its wait. An alarm whose wait ended otherwise (a value came first) stays
    // until it falls due but is not counted.
    std::size_t pending_alarms() const {
        std::vector<std::function<bool()>> probes;
        {
            std::lock_guard lock(mutex_);
            for (const Alarm& a : alarms_) probes.push_back(a.armed);
        }
        // Outside the clock's lock: a probe takes its channel's lock.
        return static_cast<std::size_t>(
            std::count_if(probes.begin(), probes.end(), [](const auto& armed) { return !armed || armed(); }));
    }

private:
    struct Alarm {
        SteadyTime deadline;
        std::function<void()> fire;
        std::function<bool()> armed;
    };

    mutable std::mutex mutex_;
    SteadyTime now_;
    std::vector<Alarm> alarms_;
};

// The clock of a task's waits; null is the steady clock.
using WaitClock = std::shared_ptr<ManualSteadyClock>;

inline SteadyTime clock_now(const WaitClock& clock) {
    return clock ? clock->now() : std::chrono::steady_clock::now();
}

}  // namespace vantor::async
