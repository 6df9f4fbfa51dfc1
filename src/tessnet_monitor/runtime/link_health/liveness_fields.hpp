#pragma once

// What every liveness log line and transition shares: the log target, the ages and rates
// the lines carry, and saturating counters. The caller holds the monitor lock.

#include <chrono>
#include <cstdint>
#include <optional>

#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::runtime::link_health {

using Instant = std::chrono::steady_clock::time_point;
using Json = nlohmann::ordered_json;
using vantor::diagnostics::Level;

inline constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::runtime::link_health";

// Whole milliseconds from `from` to `to`; 0 when `to` is earlier.
std::uint64_t elapsed_ms(Instant from, Instant to) noexcept;

std::uint32_t saturating_increment(std::uint32_t value) noexcept;
std::uint64_t saturating_increment(std::uint64_t value) noexcept;

// The smallest age of the discovery records of the connection's endpoint at its address.
std::optional<std::uint64_t> discovery_age_ms(const model::TessnetMonitorInner& inner,
                                              const model::ConnectionContext& connection, std::uint64_t now_ms);

// Adds `key` only when the value is present.
void put_optional(Json& fields, const char* key, const std::optional<std::uint64_t>& value);

void log(Level level, const Json& fields);

}  // namespace tessnet_monitor::runtime::link_health
