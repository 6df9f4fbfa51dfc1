/*
 * Sends one connection's catalog request in three steps: reserve it under the lock, publish it
 * with the lock released, and withdraw the reservation if publishing failed. Raising the in-flight
 * flag before sending is what keeps two concurrent callers from both asking; the second returns
 * success without sending anything.
 */
#include "tessnet_monitor/runtime/stream_catalog.hpp"

#include <limits>

#include "tessnet_monitor/model/saturating.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime {

Published<void> request_stream_catalog(model::MonitorState& state, const std::string& connection_id) {
    enum class Gate { unknown, in_flight, send };
    std::uint64_t now_ms = 0;
    const Gate gate = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        now_ms = inner.now_ms();
        auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return Gate::unknown;
        model::ConnectionContext& connection = found->second;
        if (connection.catalog_request_in_flight) return Gate::in_flight;
        connection.catalog_request_in_flight = true;
        connection.catalog_requested_at_ms = now_ms;
        connection.catalog_due_at_ms = saturating_add(now_ms, kCatalogRetryMs);
        return Gate::send;
    });
    if (gate == Gate::unknown) return unknown_connection(connection_id);
    if (gate == Gate::in_flight) return {};

    // Both failures, a missing endpoint uid and a refused publish, leave through one result, so a
    // single rollback below serves them.
    auto sent = [&]() -> Published<void> {
        auto uid = endpoint_uid(state, connection_id);
        if (!uid) return uid.error();
        const auto type = protocol::core_type("stream_catalog.request");
        auto handle = publish_connection(state, connection_id, 4, 1, tessnet::v2::Target::endpoint({*uid}), type, {},
                                         0, kDirectoryTtlMs, "");
        if (!handle) return handle.error();
        return {};
    }();
    if (sent) return {};
    // The connection may have gone while the lock was released, so it is looked up again. Clearing
    // the flag lets another attempt through, due 3000 ms after the time read above.
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return;
        found->second.catalog_request_in_flight = false;
        found->second.catalog_due_at_ms = saturating_add(now_ms, kCatalogRetryMs);
    });
    return sent.error();
}

}  // namespace tessnet_monitor::runtime
