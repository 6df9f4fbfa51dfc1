// The vehicle command, alone and inside the gateway's command body, and the UGV motion,
// mission and planning-cancel requests on every reading path (record_paths.hpp says what
// is checked). Commands hold nested unions read from the command's buffer, where a tag
// may be a position and a unit may be {}; the requests hold the same targets read straight.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/commands/vehicle_command_request.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace operations = tessnet_monitor::model::types::operations;
    using vantor::record::fuzzing::check;
    const vantor::record::fuzzing::Input input(
        std::string_view(reinterpret_cast<const char*>(data), size));
    check<operations::VehicleCommandRequest>(input);
    check<operations::TessnetMonitorCommand>(input);
    check<operations::TessnetUgvMovePointRequest>(input);
    check<operations::TessnetUgvVelocityRequest>(input);
    check<operations::TessnetUgvHoldRequest>(input);
    check<operations::TessnetUgvNavGoalRequest>(input);
    check<operations::TessnetCancelUgvActionRequest>(input);
    check<operations::TessnetUgvWaypointMissionRequest>(input);
    check<operations::TessnetCancelUgvPlanningRequest>(input);
    return 0;
}
