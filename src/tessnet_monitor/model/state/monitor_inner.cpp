/*
 * Looks up connections in the shared state and appends to its two bounded histories, events and
 * logs. A lookup answers null both for an unknown id and for a connection that fails its
 * condition, so callers handle one case. A push numbers its entry from a running counter, then
 * trims from the front.
 */
#include "tessnet_monitor/model/state/monitor_inner.hpp"

#include <utility>

namespace tessnet_monitor::model {

namespace {

// Drops the oldest entries in one go once the list has grown past its bound.
template <class Entry>
void keep_newest(std::vector<Entry>& entries, std::size_t bound) {
    if (entries.size() <= bound) return;
    // The early return keeps this subtraction from wrapping below zero; 201 entries with a bound
    // of 200 lose exactly the first.
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - bound));
}

}  // namespace

TessnetMonitorInner::TessnetMonitorInner(MonitorClock monitor_clock)
    : config(build_tessnet_monitor_defaults()), clock(std::move(monitor_clock)) {}

const ConnectionContext* TessnetMonitorInner::active_connection(const std::string& connection_id) const {
    const auto found = connections.find(connection_id);
    if (found == connections.end() || !found->second.is_active()) return nullptr;
    return &found->second;
}

ConnectionContext* TessnetMonitorInner::active_connection(const std::string& connection_id) {
    // The cast is sound because this object is not const here, so neither is the map's element.
    return const_cast<ConnectionContext*>(std::as_const(*this).active_connection(connection_id));
}

ConnectionContext* TessnetMonitorInner::connection_for_session_mut(const std::string& connection_id,
                                                                   std::uint64_t session_id) {
    const auto found = connections.find(connection_id);
    if (found == connections.end() || found->second.session_id != session_id) return nullptr;
    return &found->second;
}

void push_event(TessnetMonitorInner& inner, TessnetMonitorEventEntry entry) {
    // Overwrites whatever id the caller set. The counter is independent of the list's size, so
    // trimming never leads to a reused id.
    entry.id = inner.next_event_id++;
    inner.events.push_back(std::move(entry));
    keep_newest(inner.events, TessnetMonitorInner::max_events);
}

void push_log(TessnetMonitorInner& inner, std::string level, std::string source, std::string message) {
    TessnetMonitorLogEntry entry;
    entry.id = inner.next_log_id++;
    entry.level = std::move(level);
    entry.source = std::move(source);
    entry.message = std::move(message);
    entry.timestamp_ms = inner.now_ms();
    inner.logs.push_back(std::move(entry));
    keep_newest(inner.logs, TessnetMonitorInner::max_logs);
}

}  // namespace tessnet_monitor::model
