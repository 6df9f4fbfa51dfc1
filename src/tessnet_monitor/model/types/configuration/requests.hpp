#pragma once

// The two requests that change a resource's values on a vehicle: a patch of field values
// (or only their validation) and the apply step that makes staged values effective. Both
// carry the revision the caller last saw, so the vehicle can refuse a stale change. Only read.

#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"

namespace tessnet_monitor::model::types::configuration {

struct TessnetConfigPatchRequest {
    std::string connection_id;  // selects the connection; never sent to the vehicle
    std::string resource_id;
    std::string variant_id;  // empty patches the current values
    std::string expected_revision;
    std::vector<TessnetConfigFieldValue> updates;  // an unset value resets its field
    bool validate_only = false;

    bool operator==(const TessnetConfigPatchRequest&) const = default;
};

struct TessnetConfigApplyRequest {
    std::string connection_id;
    std::string resource_id;
    std::string expected_revision;

    bool operator==(const TessnetConfigApplyRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetConfigPatchRequest>) {
    using R = TessnetConfigPatchRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigPatchRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id),
        field("variantId", &R::variant_id).or_default([] { return std::string(); }),
        field("expectedRevision", &R::expected_revision), field("updates", &R::updates),
        field("validateOnly", &R::validate_only))
        .counting_values_present();
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigApplyRequest>) {
    using R = TessnetConfigApplyRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigApplyRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id), field("expectedRevision", &R::expected_revision));
}

}  // namespace tessnet_monitor::model::types::configuration

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigPatchRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigApplyRequest);
