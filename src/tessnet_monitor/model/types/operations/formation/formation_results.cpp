/*
 * Holds the writer instantiations for the three result records, matching the extern declarations
 * in their header; a record added there needs its line here too.
 */
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationTaskEpoch);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationOperationResult);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationStateSnapshot);
