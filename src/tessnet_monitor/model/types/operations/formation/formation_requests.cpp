/*
 * Instantiates the readers of the three formation requests and of the pose, matching the extern
 * declarations in the header. The pose alone also gets writers, so it can be written as well as
 * read.
 */
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationSetRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationLeaderTargetRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationStopRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationPose);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationPose);
