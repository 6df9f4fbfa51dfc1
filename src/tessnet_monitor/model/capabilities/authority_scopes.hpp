#pragma once

// Which control-authority scopes belong to each vehicle kind.

#include <optional>
#include <string_view>

#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::model {

inline constexpr std::string_view vantor_authority_scope = "com.kestrane.vantor";
inline constexpr std::string_view mobility_authority_scope = "org.tessnet.mobility";
inline constexpr std::string_view media_authority_scope = "org.tessnet.media";

// What the action layer answers when it must obtain authority over a vehicle of unknown
// kind.
inline constexpr std::string_view unsupported_vehicle_authority_text =
    "unsupported vehicle type; authority is locked";

// The scope that commands of the kind run under: the vendor scope for a UAV, mobility for
// a UGV, none for an unknown vehicle.
std::optional<std::string_view> primary_authority_scope(VehicleKind kind) noexcept;

// Whether a vehicle of the kind accepts the scope; exact comparison, case included.
bool authority_scope_allowed(VehicleKind kind, std::string_view scope) noexcept;

}  // namespace tessnet_monitor::model
