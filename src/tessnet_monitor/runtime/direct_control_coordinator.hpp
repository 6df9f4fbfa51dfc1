#pragma once

// The direct-control coordinator: every 50 ms (after the previous pass ended) it re-sends
// each vehicle's continuous control that has fallen due (every 200 ms), and drops, with a
// log line, a control whose vehicle, link, lease or console is no longer fit for it. A
// control whose console fell silent is also ended on the vehicle at once: its cancel (UAV
// direct control, gimbal rate) or a hold (UGV velocity lease).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/executor.hpp"
#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::direct_control_coordinator {

inline constexpr std::chrono::milliseconds kPause{50};
inline constexpr std::chrono::milliseconds kLeaseMargin{15000};

struct DueRefresh {
    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    tessnet::v2::TypeRef type_ref;
    std::vector<std::uint8_t> payload;
    std::uint64_t action_id = 0;
};

struct Stop {
    std::string vehicle_key;
    std::uint64_t action_id = 0;
    std::string reason;
};

struct Decisions {
    std::vector<DueRefresh> due;
    std::vector<Stop> stops;
};

// The stop reason of one vehicle's control at (now, now_ms), or none while it stays fit.
std::optional<std::string> stop_reason(const model::TessnetMonitorInner& inner, const model::VehicleContext& vehicle,
                                       std::chrono::steady_clock::time_point now, std::uint64_t now_ms);

// In vehicle-key order.
Decisions decide(const model::TessnetMonitorInner& inner, std::chrono::steady_clock::time_point now,
                 std::uint64_t now_ms);

// One pass: decide and stop under one hold of the lock, then send the dead-man stops and
// the re-sends outside it.
void tick(model::MonitorState& state);

// Spawns the loop ("tessnet-direct-control") and returns its stop flag.
model::StopFlag spawn_direct_control_coordinator(const model::SharedMonitorState& state,
                                                 vantor::async::Executor& executor);

}  // namespace tessnet_monitor::runtime::direct_control_coordinator
