/*
 * Finds the lease for the primary scope of the vehicle's kind and reduces it to one text by early
 * returns, so the order of the checks decides the result.
 */
#include "tessnet_monitor/model/snapshot/authority_state.hpp"

#include <string>

#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::model {

namespace {
constexpr std::uint16_t conflict_reason_code = 11;
}  // namespace

std::string_view aggregate_authority_state(const VehicleContext& vehicle,
                                           std::chrono::steady_clock::time_point reply_at) {
    const auto scope = primary_authority_scope(VehicleKind::parse(vehicle.agent_type));
    if (!scope) return "WAIT";
    const auto found = vehicle.authority_leases.find(std::string(*scope));
    if (found == vehicle.authority_leases.end()) return "WAIT";
    const AuthorityLease& lease = found->second;
    // The comparison is strict: a lease that expires exactly at reply_at no longer counts as held
    // and falls through to the checks below.
    if (lease.state == "CONTROLLER" && !lease.requires_revalidation && lease.expires_at > reply_at) {
        return "CONTROLLER";
    }
    // Tested before "EXPIRED", so a conflict still shows after the lease has run out.
    if (lease.reason_code == conflict_reason_code) return "CONFLICT";
    if (lease.state == "EXPIRED") return "EXPIRED";
    if (lease.last_operation == "release") return lease.reason_code == 0 ? "RELEASED" : "RECOVERING";
    return "RECOVERING";
}

}  // namespace tessnet_monitor::model
