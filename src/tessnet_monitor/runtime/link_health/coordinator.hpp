#pragma once

// The link-health loop: one liveness pass every 250 ms on the executor ("tessnet-link-health"),
// reading the monitor clock. A pass ends unanswered probe waits, interrupts connections
// silent for 2.5 s, ends interruption windows that ran out and sends entity-directory
// probes (at most one outstanding per connection, at least 1 s apart). The loop ends at its
// next check once its stop flag is set.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "async/executor.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::link_health {

inline constexpr std::chrono::milliseconds kPassPause{250};
inline constexpr std::chrono::milliseconds kInboundSilence{2500};
inline constexpr std::chrono::milliseconds kProbeWait{2500};
inline constexpr std::chrono::milliseconds kProbeSpacing{1000};
inline constexpr const char* kTaskName = "tessnet-link-health";

inline constexpr std::string_view kProbeTimeoutReason = "Bridge 目录探测响应超时";
inline constexpr std::string_view kProbeSendFailurePrefix = "Bridge 存活探测发送失败：";

// Called after each pass, once the next pass's time is fixed: tests advance the clock only
// then, so every pass falls exactly 250 ms after the one before.
using PassObserver = std::function<void()>;

// Spawns the loop (its first pass at once) and returns its stop flag. Also makes every
// snapshot end the interruption windows that ran out (`install_snapshot_expiry`).
model::StopFlag spawn(const model::SharedMonitorState& state, vantor::async::Executor& executor,
                      PassObserver after_pass = {});

// One liveness pass; takes the monitor lock itself (a poisoned lock throws).
void tick(model::MonitorState& state);

// Sets the state's interruption-window expiry (its place in the snapshot's list).
void install_snapshot_expiry(model::TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::runtime::link_health
