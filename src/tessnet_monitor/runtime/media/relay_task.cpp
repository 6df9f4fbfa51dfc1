/*
 * Runs a coroutine as a background task on its own strand and reports how it ended. The handle and
 * the completion handler share one state: when the body ends, the handler logs a real failure,
 * marks the state done and closes a channel that wakes the waiters. An abort is only a request,
 * sent through the strand as a cancellation, and the resulting `operation_aborted` does not count
 * as a failure.
 */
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
#include <boost/system/system_error.hpp>

#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/runtime/media/relay_source.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

namespace asio = boost::asio;


std::optional<std::string> task_failure_text(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        // `system_error` is caught ahead of its base `std::exception`, otherwise an ordinary abort
        // would be reported as a failure.
        if (failure.code() == asio::error::operation_aborted) return std::nullopt;
        return std::string(failure.what());
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return std::string("unknown exception");
    }
}

// The result tells whether the task failed, not whether a line was written: it is true even when
// error events are switched off.
bool log_task_failure(std::string_view stage, const std::exception_ptr& error) {
    using vantor::diagnostics::Level;
    const auto text = task_failure_text(error);
    if (!text) return false;
    if (vantor::diagnostics::event_enabled(Level::error)) {
        vantor::diagnostics::log_event(Level::error, relay_log_target,
                                       {{"message", "live relay task failed"},
                                        {"event", "media.live.relay.failed"},
                                        {"stage", std::string(stage)},
                                        {"error", rtsp::redact_rtsp_url(vantor::diagnostics::sanitize_text(*text))}});
    }
    return true;
}

struct RelayTaskHandle::State {
    // `ended` is built from `strand`, so `strand` must stay declared before it.
    explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), ended(strand, 1) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal abort_signal;  // touched on the strand only
    // Atomic because `is_done` and `wait_done` read it without going through the strand.
    std::atomic<bool> done{false};
    // Closed when the task ends: every waiter wakes.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
};

RelayTaskHandle RelayTaskHandle::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    auto state = std::make_shared<State>(executor);
    // The handler's copy of `state` keeps the signal and the channel alive until the task ends,
    // even if the handles are gone.
    asio::co_spawn(state->strand, std::move(body),
                   asio::bind_cancellation_slot(state->abort_signal.slot(), [state](std::exception_ptr error) {
                       (void)log_task_failure("relay_task", error);
                       // Set before the close, so a woken waiter already sees the task as done.
                       state->done.store(true);
                       state->ended.close();
                   }));
    return RelayTaskHandle(std::move(state));
}

bool RelayTaskHandle::is_done() const noexcept { return state_->done.load(); }

asio::awaitable<void> RelayTaskHandle::wait_done() const {
    // The local copy keeps the channel alive if the handle goes away during the wait.
    auto state = state_;
    if (state->done.load()) co_return;
    // `as_tuple` turns the closed channel's error into a value, so the wait returns instead of
    // throwing. A cancelled wait returns the same way.
    co_await state->ended.async_receive(asio::as_tuple(asio::use_awaitable));
}

void RelayTaskHandle::abort() const {
    // Emitting on the strand keeps the signal from racing with the task. `abort` returns at once;
    // `wait_done` is the way to learn that the task has ended.
    asio::post(state_->strand, [state = state_] {
        if (!state->done.load()) state->abort_signal.emit(asio::cancellation_type::terminal);
    });
}

}  // namespace tessnet_monitor::runtime::media_supervisor
