#pragma once

// The authority state text a vehicle shows after an authority reply: the aggregate of its
// lease for the vehicle's primary scope. The inbound authority handler stores it in the
// vehicle context; snapshots report what is stored.

#include <chrono>
#include <string_view>

#include "tessnet_monitor/model/state/vehicle_context.hpp"

namespace tessnet_monitor::model {

// The first that matches: "WAIT" without a primary-scope lease; "CONTROLLER" for a trusted
// controller lease that expires after `reply_at`; "CONFLICT" for reason code 11; "EXPIRED";
// for a release, "RELEASED" with reason code 0 and "RECOVERING" otherwise; "RECOVERING".
std::string_view aggregate_authority_state(const VehicleContext& vehicle,
                                           std::chrono::steady_clock::time_point reply_at);

}  // namespace tessnet_monitor::model
