/*
 * Instantiates the record readers of the five UGV requests, matching the extern declarations in
 * the header. A request added to that extern list needs its instantiation here too, or its users
 * will not link.
 */
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetUgvMovePointRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetUgvVelocityRequest);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::operations::TessnetUgvHoldRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetUgvNavGoalRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetCancelUgvActionRequest);
