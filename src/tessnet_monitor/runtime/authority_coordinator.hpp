#pragma once

// The authority coordinator: once a second (1 s after the previous pass ended) it lists
// the leases of attached vehicles on ACTIVE links that fall due for a claim or a renewal,
// requests each in turn and backs a lease off after a failure.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "async/executor.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::authority_coordinator {

struct DueRequest {
    std::string vehicle_key;
    std::string scope;
    std::uint8_t action = 0;           // 1 claim, 2 renew
    std::uint64_t failures_before = 0;  // the lease's `failures_counted` when listed

    bool operator==(const DueRequest&) const = default;
};

// In vehicle-key order, then scope order. Only leases that exist are considered: the
// primary scope's lease, and other leases while they are held.
std::vector<DueRequest> due_requests(const model::TessnetMonitorInner& inner,
                                     std::chrono::steady_clock::time_point now);

// 2 s, 5 s, 10 s, 20 s, then 30 s by the new failure count; 30 s for reason code 11.
std::chrono::milliseconds retry_delay(std::uint32_t failure_count, std::uint16_t reason_code);

// Records a failed request: one failure counted per request (the reply handler or the time-out
// may have counted it already), the back-off, the detail, the vehicle's authority state
// for its primary scope and the monitor's note.
void record_failure(model::TessnetMonitorInner& inner, const DueRequest& request, const std::string& error);

// Spawns the loop ("tessnet-authority") and returns its stop flag.
model::StopFlag spawn_authority_coordinator(const model::SharedMonitorState& state,
                                            vantor::async::Executor& executor);

}  // namespace tessnet_monitor::runtime::authority_coordinator
