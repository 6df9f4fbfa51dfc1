#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::model {

void stop_on_poisoned_monitor_state(const char* text) { throw MonitorStatePoisoned(text); }

MonitorState::MonitorState(MonitorStateOptions options)
    : inner_(monitor_state_poisoned_fatal_text, std::move(options.clock)), poster_(std::move(options.poster)) {
    // Made beside the state and never replaced, so it is set before anyone can lock.
    inner_.lock_ignoring_poison()->resources.live_relay = std::move(options.live_relay);
}

void MonitorState::post(std::vector<DeferredCompletions::Action> ready) {
    for (auto& action : ready) {
        if (poster_) {
            poster_(std::move(action));
        } else {
            action();
        }
    }
}

SharedMonitorState create_tessnet_monitor_state(MonitorStateOptions options) {
    return std::make_shared<MonitorState>(std::move(options));
}

}  // namespace tessnet_monitor::model
