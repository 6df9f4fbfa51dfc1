#pragma once

// Where the relay reads "now" and sleeps: the system's monotonic clock, or in tests a
// clock moved by hand, so grace times and close time-outs run in simulated time.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor {

class RelayClock {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~RelayClock() = default;

    virtual Instant now() const = 0;
    // Resumes on the caller's executor at `deadline` (true), or earlier when the wait is
    // cancelled through its cancellation slot (false).
    virtual boost::asio::awaitable<bool> sleep_until(Instant deadline) = 0;

    boost::asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
        return sleep_until(now() + duration);
    }
};

std::shared_ptr<RelayClock> system_relay_clock();

}  // namespace tessnet_monitor::runtime::media_supervisor
