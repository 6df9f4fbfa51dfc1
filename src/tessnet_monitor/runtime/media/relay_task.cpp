#include "tessnet_monitor/runtime/media/relay_task.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor {

namespace asio = boost::asio;

struct RelayTaskHandle::State {
    explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), ended(strand, 1) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal abort_signal;  // touched on the strand only
    std::atomic<bool> done{false};
    // Closed when the task ends: every waiter wakes.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
};

RelayTaskHandle RelayTaskHandle::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    auto state = std::make_shared<State>(executor);
    asio::co_spawn(state->strand, std::move(body),
                   asio::bind_cancellation_slot(state->abort_signal.slot(), [state](std::exception_ptr) {
                       state->done.store(true);
                       state->ended.close();
                   }));
    return RelayTaskHandle(std::move(state));
}

bool RelayTaskHandle::is_done() const noexcept { return state_->done.load(); }

asio::awaitable<void> RelayTaskHandle::wait_done() const {
    auto state = state_;
    if (state->done.load()) co_return;
    co_await state->ended.async_receive(asio::as_tuple(asio::use_awaitable));
}

void RelayTaskHandle::abort() const {
    asio::post(state_->strand, [state = state_] {
        if (!state->done.load()) state->abort_signal.emit(asio::cancellation_type::terminal);
    });
}

}  // namespace tessnet_monitor::runtime::media_supervisor
