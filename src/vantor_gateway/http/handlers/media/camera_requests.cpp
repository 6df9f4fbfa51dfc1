/*
 * Supplies the reader instantiation that the header declares for CloseLiveViewRequest.
 */
#include "vantor_gateway/http/handlers/media/camera_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::CloseLiveViewRequest);
