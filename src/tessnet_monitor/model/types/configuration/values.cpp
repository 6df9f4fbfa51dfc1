/*
 * Instantiates the record readers and writers of the configuration value types, matching the
 * extern lines that close the header.
 */
#include "tessnet_monitor/model/types/configuration/values.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::configuration::TessnetConfigValue);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigValue);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigFieldValue);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigFieldValue);
// From here on writers only: choices, schemas and resources are sent out but not read, unlike the
// value and field value above, which also arrive in patch requests.
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigChoice);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigFieldSchema);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigResource);
