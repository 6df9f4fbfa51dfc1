/*
 * Instantiates the record readers of both request types, matching the VANTOR_RECORD_EXTERN_READERS
 * lines in the header.
 */
#include "tessnet_monitor/model/types/configuration/requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigPatchRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigApplyRequest);
