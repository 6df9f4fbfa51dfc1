#pragma once

// The telemetry blocks built from the decoded vehicle messages they stand for. Each takes
// the monitor's wall clock of the moment the sample is handled; nothing here reads a clock.
// A builder that returns nothing means the sample is dropped and the stored block stays.

#include <cstdint>
#include <optional>
#include <string_view>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"

namespace tessnet_monitor::model {

namespace vantor_v2 = com::kestrane::vantor::v2;
namespace telemetry_v1 = org::tessnet::telemetry::v1;

// The field rules alone. A received state is projected only through the accepted_ form,
// which first validates it (a percentage above 100 or an unknown controller is dropped), so
// the low-8-bit cut matters only for states built elsewhere.
TessnetFlightControlStateSnapshot flight_control_state_snapshot(const vantor_v2::FlightControlState& state,
                                                                std::uint64_t received_at_ms);
// Nothing for a state that fails its validation.
std::optional<TessnetFlightControlStateSnapshot> accepted_flight_control_state(
    const vantor_v2::FlightControlState& state, std::uint64_t received_at_ms);

TessnetUavControlStateSnapshot uav_control_state_snapshot(const vantor_v2::UavControlState& state,
                                                          std::uint64_t received_at_ms);
TessnetUgvControlStateSnapshot ugv_control_state_snapshot(const vantor_v2::UgvControlState& state,
                                                          std::uint64_t received_at_ms);

TessnetUavPlanningStateSnapshot uav_planning_state_snapshot(const vantor_v2::UavPlanningState& state,
                                                            std::uint64_t received_at_ms);
TessnetUgvPlanningStateSnapshot ugv_planning_state_snapshot(const vantor_v2::UgvPlanningState& state,
                                                            std::uint64_t received_at_ms);

TessnetUavWaypoint uav_waypoint(const vantor_v2::UavWaypoint& waypoint);
TessnetUgvWaypoint ugv_waypoint(const vantor_v2::UgvWaypoint& waypoint);

// Nothing when any angle, rate or the zoom is not finite: such a sample is ignored whole.
std::optional<TessnetGimbalStateSnapshot> gimbal_state_snapshot(const vantor_v2::GimbalParams& params,
                                                                std::uint64_t received_at_ms);

// The field rules alone; a received summary goes through the accepted_ form.
TessnetStatusSummarySnapshot status_summary_snapshot(const telemetry_v1::SummarySnapshot& summary,
                                                     std::uint64_t received_at_ms);
// Nothing for a summary that fails its validation.
std::optional<TessnetStatusSummarySnapshot> accepted_status_summary(const telemetry_v1::SummarySnapshot& summary,
                                                                    std::uint64_t received_at_ms);

std::string_view metric_quality_text(std::int32_t quality) noexcept;

}  // namespace tessnet_monitor::model
