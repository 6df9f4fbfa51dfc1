/*
 * Gives the telemetry records their writers in this one translation unit. Each of the four types
 * with an EXTERN_WRITERS line in vehicle_state_records.hpp has its INSTANTIATE_WRITERS line here,
 * so the two lists have to be kept in step. The other six types come from the odometry, planning
 * and status summary headers included beside it.
 */
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetQuaternion);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetLocalOdomSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetVehicleTelemetry);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetFlightControlStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetUavControlStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetUgvControlStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetGimbalStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetUavPlanningStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetUgvPlanningStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetStatusSummarySnapshot);
