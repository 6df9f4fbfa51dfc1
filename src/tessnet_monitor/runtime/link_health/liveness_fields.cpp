/*
 * Small helpers shared by the liveness transitions and their log lines: ages that clamp at zero,
 * counters that stop at their maximum, and optional fields that are left out rather than written
 * as null.
 */
#include "tessnet_monitor/runtime/link_health/liveness_fields.hpp"

#include <limits>

#include "tessnet_monitor/model/freshness.hpp"

namespace tessnet_monitor::runtime::link_health {

std::uint64_t elapsed_ms(Instant from, Instant to) noexcept {
    // Without this check a negative difference would turn into a huge age in the unsigned cast.
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::uint32_t saturating_increment(std::uint32_t value) noexcept {
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

std::uint64_t saturating_increment(std::uint64_t value) noexcept {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::optional<std::uint64_t> discovery_age_ms(const model::TessnetMonitorInner& inner,
                                              const model::ConnectionContext& connection, std::uint64_t now_ms) {
    std::optional<std::uint64_t> youngest;
    // Several records may describe the same endpoint at the same address; the freshest one counts,
    // so ages of 400 and 90 give 90. No match gives nullopt, not 0.
    for (const auto& [id, device] : inner.discovered_devices) {
        if (device.endpoint_id != connection.endpoint_uid || device.source_ip != connection.remote_ip) continue;
        const std::uint64_t age = model::age_at(device.last_seen_ms, now_ms);
        if (!youngest || age < *youngest) youngest = age;
    }
    return youngest;
}

void put_optional(Json& fields, const char* key, const std::optional<std::uint64_t>& value) {
    if (value) fields[key] = *value;
}

void log(Level level, const Json& fields) { vantor::diagnostics::log_event(level, kLogTarget, fields); }

}  // namespace tessnet_monitor::runtime::link_health
