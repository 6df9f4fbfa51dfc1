/*
 * Builds the map key of a snapshot and instantiates the record writers of the types declared in
 * the header.
 */
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"

namespace tessnet_monitor::model::types::configuration {

std::string snapshot_key(std::string_view resource_id, std::string_view variant_id) {
    std::string key;
    // Room for both ids and the separator: "net" and "alpha" need 3 + 1 + 5 = 9 bytes. Different
    // pairs give different keys as long as no id contains U+001F.
    key.reserve(resource_id.size() + 1 + variant_id.size());
    key += resource_id;
    key += '\x1f';
    key += variant_id;
    return key;
}

}  // namespace tessnet_monitor::model::types::configuration

// Writers only, as these types are not read. The list matches the VANTOR_RECORD_EXTERN_WRITERS
// lines of the header; keep both in step.
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariant);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantDirectory);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigEffects);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigFieldError);
