#pragma once

// One task per connected session keeps its lossy lane (the second TCP connection that
// carries the droppable visual samples) bound: every second it asks the library whether
// the lane is there and mirrors the answer in the connection's `visual_lane_ready`; while
// the lane is missing and the connection is ACTIVE it binds it on the blocking pool, and
// after a failed bind it waits 2 s, then 30 s after every further failure. The task holds
// the runtime only weakly and ends once the runtime, the connection or its session is
// gone, or the connection is closing, DISCONNECTED, INVALID or LOST; an INTERRUPTED
// connection is waited out, also when the interruption began during a bind, so its lane
// is bound again once it recovers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "async/executor.hpp"
#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet::v2 {
class Runtime;
}

namespace tessnet_monitor::runtime::visual_lane {

inline constexpr const char* kTaskName = "tessnet-visual-lane";
inline constexpr std::chrono::milliseconds kCheckPeriod{1000};
inline constexpr std::chrono::milliseconds kFirstRetry{2000};
inline constexpr std::chrono::milliseconds kLaterRetry{30000};

// What the task is about to do, told before it does it, so that a test moves the monitor
// clock only once the next deadline is fixed.
enum class Step { waiting, binding, ended };
struct Pass {
    Step step = Step::waiting;
    std::chrono::milliseconds wait{0};  // the sleep that follows a `waiting` pass
    std::uint32_t failures = 0;         // consecutive failed binds so far
};
using Observer = std::function<void(const std::string& connection_id, const Pass& pass)>;

// Starts the task of one session on `executor` and detaches it; keeps only a weak
// reference to `runtime`.
void spawn(model::SharedMonitorState state, vantor::async::Executor& executor,
           std::shared_ptr<tessnet::v2::Runtime> runtime, std::string connection_id, tessnet::v2::Peer peer,
           std::uint64_t session_id, Observer observer = {});

// Monitor start: the seam through which a connection that became ACTIVE gets its task.
void install(const model::SharedMonitorState& state, vantor::async::Executor& executor, Observer observer = {});

// Monitor stop, under the lock: running tasks end at their next pass.
void uninstall(model::TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::runtime::visual_lane
