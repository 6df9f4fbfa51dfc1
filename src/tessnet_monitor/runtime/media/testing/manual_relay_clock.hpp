#pragma once

// A relay clock that tests move by hand. Sleepers whose deadline has come are resumed by
// `advance` (posted to their executors); run the executor afterwards to let them go on.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "tessnet_monitor/runtime/media/relay_clock.hpp"

namespace tessnet_monitor::runtime::media_supervisor::testing {

class ManualRelayClock final : public RelayClock {
  public:
    Instant now() const override;
    boost::asio::awaitable<bool> sleep_until(Instant deadline) override;

    void advance(std::chrono::steady_clock::duration by);
    std::size_t sleepers() const;
    // The earliest deadline a sleeper waits for.
    std::optional<Instant> next_deadline() const;
    // Destroys the sleepers still waiting without resuming them, as an io_context destroys
    // the waits of its timers. Their coroutines often own the clock's owner; call it before
    // letting go of the executor they would resume on.
    void abandon_sleepers();

  private:
    struct Sleeper;

    mutable std::mutex mutex_;
    Instant now_{std::chrono::hours(1000)};
    std::uint64_t next_id_ = 1;
    std::multimap<Instant, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace tessnet_monitor::runtime::media_supervisor::testing
