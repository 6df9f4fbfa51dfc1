/*
 * Instantiates the record readers for the five variant requests, one for each extern line at the
 * end of the header. A request type added there needs its line here too.
 */
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantCreateRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantSaveCurrentRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantActivateRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantDeleteRequest);
