#pragma once

// The handle of a relay source's one task: whether it has ended, a wait for its end, and
// an abort that cancels whatever the task is waiting on. The task runs on a strand of the
// executor it is given, so an abort never races the task's own steps.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor {

class RelayTaskHandle {
  public:
    // Starts `body`; its outcome (an exception included) is ignored.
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
