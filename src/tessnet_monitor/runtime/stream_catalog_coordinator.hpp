#pragma once

// Keeps every ACTIVE connection's stream catalog current: a pass every 500 ms asks each
// connection with vehicles whose catalog has fallen due, and gives up on a request left
// unanswered for 8000 ms so that the next pass asks again.

#include <memory>
#include <string>

#include "async/broadcast.hpp"
#include "async/executor.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/runtime_resources.hpp"

namespace tessnet_monitor::runtime::stream_catalog_coordinator {

inline constexpr std::uint64_t kPassPeriodMs = 500;
inline constexpr std::uint64_t kAbandonAfterMs = 8000;

// The connection's catalog is due at the next pass.
void schedule(model::MonitorState& state, const std::string& connection_id);

// One refresh pass.
void tick(model::MonitorState& state);

// The running loop: its flag, and the wake-up whose end (the last copy dropped) ends a
// wait at once, so that a stop needs no clock to move.
struct Coordinator {
    model::StopFlag stop;
    std::shared_ptr<vantor::async::BroadcastSender<bool>> wake;
};

// The loop on `executor`, first pass at once; it ends with its flag set and woken.
Coordinator spawn(model::SharedMonitorState state, vantor::async::Executor& executor);

// Monitor start: the loop (its flag kept by the runtime resources, its wake-up by the
// seams) and the seams through which attachment replies subscribe standard streams and
// schedule catalogs.
void install(const model::SharedMonitorState& state, vantor::async::Executor& executor);

// Monitor stop, under the lock: drops the seams, which ends the loop's wait.
void uninstall(model::TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::runtime::stream_catalog_coordinator
