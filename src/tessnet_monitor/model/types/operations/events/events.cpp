/*
 * Instantiates the writers of the four event records, matching the extern declarations in the
 * header; there are no readers, since these records are only sent out.
 */
#include "tessnet_monitor/model/types/operations/events/events.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorLogEntry);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorEventEntry);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::events::TessnetActionStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::events::TessnetMonitorCommandAck);
