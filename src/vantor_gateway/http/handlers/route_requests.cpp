/*
 * Expands the reader instantiation for the four shared request records, matching the extern lines
 * at the header's end.
 */
#include "vantor_gateway/http/handlers/route_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::VehicleRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ConnectionRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::EndpointConnectRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::SelectDeviceRequest);
