/*
 * Instantiates the command readers here, matching the header's extern declaration.
 */
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::operations::TessnetMonitorCommand);
