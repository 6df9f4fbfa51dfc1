#pragma once

// The gateway's vehicle command body reduced to what reading the command needs, for the
// command's tests and fuzz target: the command under the key "command".

#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

namespace tessnet_monitor::model::types::operations::testing {

struct CommandBody {
    std::string vehicle_key;
    TessnetMonitorCommand command;
    bool operator==(const CommandBody&) const = default;
};

constexpr auto describe(vantor::record::type_tag<CommandBody>) {
    using vantor::record::field;
    return vantor::record::record<CommandBody>("VehicleCommandRequest",
                                               field("vehicleKey", &CommandBody::vehicle_key),
                                               field("command", &CommandBody::command));
}

}  // namespace tessnet_monitor::model::types::operations::testing
