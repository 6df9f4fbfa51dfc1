#pragma once

// Entity-directory messages: a directory reply turns each listed entity into a vehicle of
// its connection; an attachment reply completes the pending attach or detach, moves the
// vehicles' attached state and starts the follow-up work (standard-stream subscriptions of
// attached vehicles, closing the live video of detached ones, a catalog refresh) through
// the runtime hooks, after the lock is released.

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::directory_handler {

// "online", "degraded", "offline", else "unknown".
const char* availability_text(std::uint8_t code);

void process_directory(model::MonitorState& state, const tessnet::v2::Message& message);

}  // namespace tessnet_monitor::runtime::directory_handler
