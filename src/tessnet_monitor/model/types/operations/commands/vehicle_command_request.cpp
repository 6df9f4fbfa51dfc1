/*
 * Instantiates the request's readers, which its header declares extern.
 */
#include "tessnet_monitor/model/types/operations/commands/vehicle_command_request.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::operations::VehicleCommandRequest);
