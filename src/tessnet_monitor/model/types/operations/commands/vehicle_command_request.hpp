#pragma once

// The body of the gateway's generic command route (and the two arguments of the
// send-command desktop command): a vehicle's key and the command for it.

#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

namespace tessnet_monitor::model::types::operations {

struct VehicleCommandRequest {
    std::string vehicle_key;
    TessnetMonitorCommand command;
    bool operator==(const VehicleCommandRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<VehicleCommandRequest>) {
    using R = VehicleCommandRequest;
    using vantor::record::field;
    return vantor::record::record<R>("VehicleCommandRequest", field("vehicleKey", &R::vehicle_key),
                                     field("command", &R::command));
}

}  // namespace tessnet_monitor::model::types::operations

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::VehicleCommandRequest);
