#pragma once

// Drives a relay on a single-threaded io_context in simulated time: spawn a coroutine,
// run what is ready, move the clock.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"

namespace tessnet_monitor::runtime::media_supervisor::testing {

// The result of a spawned coroutine once it has completed.
template <class T>
struct Pending {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    bool ready() const { return *done; }
    T& value() const { return **result; }
};

class SimulatedRelay {
  public:
    boost::asio::io_context io;
    std::shared_ptr<ManualRelayClock> clock = std::make_shared<ManualRelayClock>();
    std::shared_ptr<H264LiveRelay> relay = H264LiveRelay::create(io.get_executor(), clock);

    // A grace task still sleeping on the manual clock holds the relay, which holds the
    // clock: the waits go first, as a real timer's go with its io_context.
    ~SimulatedRelay() { clock->abandon_sleepers(); }

    // Runs every ready handler.
    void run() {
        io.restart();
        io.poll();
    }
    void advance(std::chrono::steady_clock::duration by) {
        clock->advance(by);
        run();
    }

    template <class T>
    Pending<T> spawn(boost::asio::awaitable<T> work) {
        Pending<T> pending;
        boost::asio::co_spawn(io, std::move(work), [pending](std::exception_ptr error, T value) {
            if (error) std::rethrow_exception(error);
            *pending.result = std::move(value);
            *pending.done = true;
        });
        run();
        return pending;
    }

    Pending<bool> spawn(boost::asio::awaitable<void> work) {
        Pending<bool> pending;
        boost::asio::co_spawn(io, std::move(work), [pending](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
            *pending.result = true;
            *pending.done = true;
        });
        run();
        return pending;
    }
};

}  // namespace tessnet_monitor::runtime::media_supervisor::testing
