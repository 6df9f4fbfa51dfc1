/*
 * Decides from the monitor's inner state whether a vendor request may go out. The profile checks
 * all end in session_supports_vendor, which asks the runtime about the peer and session recorded
 * in the connection, while the lease check reads only what is stored for the vehicle. Functions
 * given the inner state take no lock themselves, so a caller can combine them in one locked step;
 * ensure_vendor_profile locks on its own.
 */
#include "tessnet_monitor/runtime/vendor_gates.hpp"

#include "tessnet/v2/runtime.hpp"

namespace tessnet_monitor::runtime {

bool session_supports_vendor(const model::TessnetMonitorInner& inner, const model::ConnectionContext& connection,
                             std::uint16_t minimum_minor) {
    const auto& runtime = inner.resources.runtime;
    // A null runtime gives false here, so vendor_profile_refusal words a stopped runtime like an
    // unsupported profile.
    return runtime && runtime->session_supports_profile(connection.peer, connection.session_id, kVendorNamespace, 2,
                                                        minimum_minor);
}

std::optional<model::ReplyError> vendor_profile_refusal(const model::TessnetMonitorInner& inner,
                                                        const model::ConnectionContext& connection,
                                                        std::uint16_t minimum_minor) {
    if (session_supports_vendor(inner, connection, minimum_minor)) return std::nullopt;
    return model::ReplyError{std::string("connected Bridge does not support ") + kVendorNamespace + "@2." +
                             std::to_string(minimum_minor)};
}

model::ReplyOr<model::Acknowledged> ensure_vendor_profile(model::MonitorState& state, const std::string& connection_id,
                                                          std::uint16_t minimum_minor) {
    return model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) -> model::ReplyOr<model::Acknowledged> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return model::ReplyError{"unknown TessNet connection: " + connection_id};
        // The context is passed by reference into the map, which holds only because the check runs
        // inside the same locked call.
        if (auto refused = vendor_profile_refusal(inner, found->second, minimum_minor)) return std::move(*refused);
        return model::Acknowledged{};
    });
}

bool vendor_service_ready(const model::TessnetMonitorInner& inner, const std::string& connection_id,
                          std::uint16_t minimum_minor) {
    const model::ConnectionContext* connection = inner.active_connection(connection_id);
    return connection != nullptr && session_supports_vendor(inner, *connection, minimum_minor);
}

bool mobility_lease_held(const model::TessnetMonitorInner& inner, const std::string& vehicle_key,
                         std::chrono::steady_clock::time_point now) {
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return false;
    const auto lease = vehicle->second.authority_leases.find(kMobilityScope);
    if (lease == vehicle->second.authority_leases.end()) return false;
    const model::AuthorityLease& l = lease->second;
    // Finding an entry is not enough: a pending or unrevalidated lease counts as not held even
    // before its expiry.
    return l.state == "CONTROLLER" && !l.pending && !l.requires_revalidation && l.expires_at > now;
}

}  // namespace tessnet_monitor::runtime
