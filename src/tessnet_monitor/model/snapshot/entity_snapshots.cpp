/*
 * Builds the record of one managed entity and of one authority lease from the monitor's state,
 * along with two small derivations: the agent id from the attributes and the odometry rate from
 * receive stamps. The functions read only their arguments and return new values, so they need no
 * particular order of calls. Unusable input gives a neutral value such as 0 or "unknown" instead
 * of an error.
 */
#include <limits>

#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/types/team/team_identity.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::model {
namespace {

// No default case, so a compiler that checks enum switches can point out a kind added later; until
// it gets a case, such a kind falls through to "unknown".
std::string_view kind_text(VehicleKind kind) noexcept {
    switch (kind) {
        case VehicleKind::uav: return "uav";
        case VehicleKind::ugv: return "ugv";
        case VehicleKind::unknown: break;
    }
    return "unknown";
}

}  // namespace

std::uint32_t agent_id_from_attributes(const EntityAttributes& attributes) noexcept {
    const auto found = attributes.find("vantor.agent_id");
    if (found == attributes.end()) return 0;
    // A text that does not parse or does not fit 32 bits counts as missing: "4294967296" gives 0.
    return unsigned_decimal<std::uint32_t>(found->second).value_or(0);
}

// Average rate over the kept stamps, oldest first. There is one interval fewer than there are
// stamps: 11 stamps spanning 1000 ms give 10 * 1000 / 1000 = 10 Hz.
float local_odom_rate_hz(const std::deque<std::uint64_t>& received_at_ms) noexcept {
    if (received_at_ms.size() < 2) return 0;
    const std::uint64_t oldest = received_at_ms.front();
    const std::uint64_t newest = received_at_ms.back();
    // Prevents a division by zero for equal stamps and an unsigned wrap when the newest lies
    // before the oldest.
    if (newest <= oldest) return 0;
    return static_cast<float>(received_at_ms.size() - 1) * 1000.0f / static_cast<float>(newest - oldest);
}

TessnetManagedEntitySnapshot managed_entity_snapshot(const VehicleContext& vehicle) {
    TessnetManagedEntitySnapshot out;
    out.vehicle_key = vehicle.vehicle_key;
    out.connection_id = vehicle.connection_id;
    out.entity_uid = vehicle.entity_uid;
    out.agent_type = vehicle.agent_type;
    out.vehicle_kind = std::string(kind_text(VehicleKind::parse(vehicle.agent_type)));
    out.agent_id = agent_id_from_attributes(vehicle.attributes);
    out.team = types::team::team_identity(vehicle.attributes, vehicle.agent_type);
    out.display_name = vehicle.display_name;
    out.hardware_id = vehicle.hardware_id;
    out.airframe_display_name = airframe_display_name_from_attributes(vehicle.attributes);
    out.attributes = vehicle.attributes;
    out.system_mode = system_mode_from_attributes(vehicle.attributes);
    out.swarm_mode = swarm_mode_from_attributes(vehicle.attributes);
    out.capabilities = vehicle.capabilities;
    out.flight_capabilities = vehicle.flight_capabilities;
    out.ugv_capabilities = TessnetUgvCapabilitiesSnapshot::from_capabilities(vehicle.capabilities);
    out.availability = vehicle.availability;
    out.attached = vehicle.attached;
    return out;
}

TessnetAuthorityLeaseSnapshot authority_lease_snapshot(const AuthorityLease& lease,
                                                       std::chrono::steady_clock::time_point now) {
    TessnetAuthorityLeaseSnapshot out;
    out.scope = lease.scope;
    out.state = lease.state;
    out.lease_ttl_ms = lease.lease_ttl_ms;
    // Tested before the cast, since a negative difference would wrap in the unsigned field; at or
    // after expiry the default of 0 stays.
    if (lease.expires_at > now) {
        out.remaining_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(lease.expires_at - now).count());
    }
    out.renew_at_ms = lease.renew_at_ms;
    out.expires_at_ms = lease.expires_at_ms;
    out.reason_code = lease.reason_code;
    out.detail = lease.detail;
    out.last_operation = lease.last_operation;
    out.last_correlation_id = lease.last_correlation_id;
    out.failure_count = lease.failure_count;
    out.pending = lease.pending;
    out.requires_revalidation = lease.requires_revalidation;
    return out;
}

}  // namespace tessnet_monitor::model
