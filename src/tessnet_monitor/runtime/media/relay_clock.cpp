/*
 * Backs the relay's clock interface with the process's steady clock and Asio timers, handing the
 * same shared instance to each caller.
 */
#include "tessnet_monitor/runtime/media/relay_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

class SystemRelayClock final : public RelayClock {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }

    boost::asio::awaitable<bool> sleep_until(Instant deadline) override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        // as_tuple returns a cancelled wait as an error code instead of throwing, which lets
        // cancellation come out as false.
        auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !error;
    }
};

}  // namespace

std::shared_ptr<RelayClock> system_relay_clock() {
    static const auto clock = std::make_shared<SystemRelayClock>();
    return clock;
}

}  // namespace tessnet_monitor::runtime::media_supervisor
