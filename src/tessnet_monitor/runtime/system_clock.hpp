#pragma once

// Setting a connected endpoint's clock to the ground station's wall clock: one
// ClockSyncRequest of the system profile 1.1, a 4 s wait for its answer, the outcome kept
// in the connection's clock-sync status. The endpoint applies the time and reports what it
// did; the station checks that report and computes nothing of its own.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::system_clock {

inline constexpr std::chrono::milliseconds kClockSyncWait{4000};
inline constexpr std::uint32_t kClockSyncTtlMs = 4000;

// The monitor's wall clock in Unix ms, or "地面站系统时间不可信，请先校准本机时间" outside
// 2024-01-01 .. 2100-01-01.
Published<std::uint64_t> local_unix_time_ms(const TessnetMonitorInner& inner);

// Nothing, or the operator text of the failure; the connection's status says the same.
boost::asio::awaitable<Published<void>> synchronize(model::MonitorState& state, std::string connection_id);

// Completes the pending clock request an RPC reply answers; ignores every other event.
void process_response(model::MonitorState& state, const tessnet::v2::Event& event);

}  // namespace tessnet_monitor::runtime::system_clock
