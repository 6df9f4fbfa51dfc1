#pragma once

// Time for the BLE layer: the steady clock of the process, or a manual clock that tests and
// benches advance by hand so that seconds of link time pass without sleeping. Everything
// runs on one executor (the BLE executor); none of this is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vantor::ble::central {

using TimePoint = std::chrono::steady_clock::time_point;
using Executor = boost::asio::any_io_executor;

// A scheduled call; cancelling it before it fires keeps it from running.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void cancel() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Posts `fire` to the executor once `deadline` has come.
    virtual std::shared_ptr<ClockTimer> at(TimePoint deadline, std::function<void()> fire) = 0;
    virtual Executor executor() const = 0;

    // now + seconds, or none when that would overflow the clock (no deadline at all).
    std::optional<TimePoint> deadline_after_s(std::uint64_t seconds) const;
};

std::shared_ptr<Clock> steady_clock(Executor executor);

class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
public:
    explicit ManualClock(Executor executor) : executor_(std::move(executor)) {}

    TimePoint now() const override { return now_; }
    std::shared_ptr<ClockTimer> at(TimePoint deadline, std::function<void()> fire) override;
    Executor executor() const override { return executor_; }

    // Moves to the earliest pending deadline and posts what is due then; false when
    // nothing is pending.
    bool advance_to_next();
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
    }

private:
    struct Entry;
    Executor executor_;
    TimePoint now_{};
    std::multimap<TimePoint, std::shared_ptr<Entry>> pending_;
};

// Runs the context until `done` holds, moving the manual clock on whenever nothing else is
// ready; false when it ran out of work and timers first.
bool run_until(boost::asio::io_context& context, ManualClock& clock, const std::function<bool()>& done);

}  // namespace vantor::ble::central
