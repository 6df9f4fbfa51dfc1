#include "tessnet_monitor/runtime/vendor_gates.hpp"

#include "tessnet/v2/runtime.hpp"

namespace tessnet_monitor::runtime {

bool session_supports_vendor(const model::TessnetMonitorInner& inner, const model::ConnectionContext& connection,
                             std::uint16_t minimum_minor) {
    const auto& runtime = inner.resources.runtime;
    return runtime && runtime->session_supports_profile(connection.peer, connection.session_id, kVendorNamespace, 2,
                                                        minimum_minor);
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
    return l.state == "CONTROLLER" && !l.pending && !l.requires_revalidation && l.expires_at > now;
}

}  // namespace tessnet_monitor::runtime
