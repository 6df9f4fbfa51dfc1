/*
 * Decides from a vehicle's kind which scope its commands run under and which scopes it accepts.
 */
#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"

namespace tessnet_monitor::model {

std::optional<std::string_view> primary_authority_scope(VehicleKind kind) noexcept {
    switch (kind) {
        case VehicleKind::uav:
            return vantor_authority_scope;
        case VehicleKind::ugv:
            return mobility_authority_scope;
        case VehicleKind::unknown:
            break;
    }
    return std::nullopt;
}

bool authority_scope_allowed(VehicleKind kind, std::string_view scope) noexcept {
    // Tested before the kind, so an unknown vehicle, which is refused the other scopes, still
    // accepts media.
    if (scope == media_authority_scope) return true;
    switch (kind) {
        case VehicleKind::uav:
            // Mobility is accepted here although it is not a UAV's primary scope.
            return scope == vantor_authority_scope || scope == mobility_authority_scope;
        case VehicleKind::ugv:
            return scope == mobility_authority_scope;
        case VehicleKind::unknown:
            break;
    }
    return false;
}

}  // namespace tessnet_monitor::model
