/*
 * Instantiates the JSON readers of the camera request and the writers of the operation result,
 * paired with the extern lines in the header.
 */
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetCameraRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetCameraOperationResult);
