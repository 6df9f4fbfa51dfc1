#pragma once

// The handle of a relay source's one task: whether it has ended, a wait for its end, and
// an abort that cancels whatever the task is waiting on. The task runs on a strand of the
// executor it is given, so an abort never races the task's own steps.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor {

// The tracing log's target of the relay's events.
inline constexpr std::string_view relay_log_target = "vantor_gcs::tessnet_monitor::runtime::media_supervisor";

// The text of a failed task's exception, or none when the task was only cancelled (an
// abort, or an operation cancelled under it).
std::optional<std::string> task_failure_text(const std::exception_ptr& error);
// Logs a relay task's exception as one error event "media.live.relay.failed" of `stage`
// (its text redacted, any camera URL cut); a cancellation is not logged. True when logged.
bool log_task_failure(std::string_view stage, const std::exception_ptr& error);

class RelayTaskHandle {
  public:
    // Starts `body`; an exception that escapes it is logged, never rethrown.
    static RelayTaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

    bool is_done() const noexcept;
    // Completes once the task has ended (at once when it has); cancellable.
    boost::asio::awaitable<void> wait_done() const;
    // Terminal cancellation of the task's current and every later wait.
    void abort() const;

  private:
    struct State;
    explicit RelayTaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
