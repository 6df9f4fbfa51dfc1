#pragma once

// Completions that a holder of the monitor lock has decided on but that must not be sent
// under it: a waiter that wakes and at once builds a snapshot would otherwise meet the lock
// it is still held by. The lock's accessor takes them out when the holder is done and
// hands them to the state's poster after the lock is released.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "async/oneshot.hpp"

namespace tessnet_monitor::model {

class DeferredCompletions {
  public:
    using Action = std::function<void()>;

    template <class T>
    void send(vantor::async::OneshotSender<T> sender, T value) {
        struct Pending {
            vantor::async::OneshotSender<T> sender;
            T value;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(sender), std::move(value)});
        actions_.push_back([pending] { pending->sender.send(std::move(pending->value)); });
    }

    std::vector<Action> take() noexcept { return std::exchange(actions_, {}); }
    bool empty() const noexcept { return actions_.empty(); }

  private:
    std::vector<Action> actions_;
};

}  // namespace tessnet_monitor::model
