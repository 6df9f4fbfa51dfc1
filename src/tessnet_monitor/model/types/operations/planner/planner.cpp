/*
 * Holds the one instantiation of the request's readers and the result's writers that the header
 * declares extern.
 */
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetPlannerSetHomeRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::TessnetPlannerOperationResult);
