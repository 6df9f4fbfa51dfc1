#pragma once

// Entity-directory messages: a directory reply turns each listed entity into a vehicle of
// its connection; an attachment reply completes the pending attach or detach, moves the
// vehicles' attached state and starts the follow-up work (standard-stream subscriptions of
// attached vehicles, closing the live video of detached ones, a catalog refresh) through
// the runtime hooks, after the lock is released.
//
// A connection holds at most kVehiclesPerConnection vehicles: the first ones its directory
// lists; the rest are refused with one warning until a directory fits again. A vehicle the
// directory no longer lists is removed unless it is still attached or holds a lease.

#include <cstddef>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::directory_handler {

inline constexpr std::size_t kVehiclesPerConnection = 256;

// "online", "degraded", "offline", else "unknown".
const char* availability_text(std::uint8_t code);

void process_directory(model::MonitorState& state, const tessnet::v2::Message& message);

}  // namespace tessnet_monitor::runtime::directory_handler
