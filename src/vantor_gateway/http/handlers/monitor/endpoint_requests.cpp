/*
 * Expands the reader instantiation for both request records declared in the header.
 */
#include "vantor_gateway/http/handlers/monitor/endpoint_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::FeatureDetailRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ConfigurationResourceRequest);
