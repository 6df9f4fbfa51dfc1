/*
 * Pairs each request struct with a constexpr describe overload that ties JSON keys to members,
 * which is what the record readers work from. The overloads stand in the same namespace as the
 * types, where argument-dependent lookup through type_tag can find them. Member order serves brace
 * initialisation and field order serves the array form, so the two are kept alike. The extern
 * lines at the end go with the instantiations in variant_requests.cpp.
 */
#pragma once

// The requests that manage a resource's stored variants: list, create, save the values in
// effect, activate and delete. Every key is required and every revision is what the
// caller last saw; the vehicle judges them, the monitor only carries them. Only read.

#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::configuration {

// What a new variant starts from; sent to the vehicle as its position plus one (1, 2).
enum class TessnetConfigVariantSource { default_values, active };

struct TessnetConfigVariantRequest {
    std::string connection_id;  // selects the connection; never sent to the vehicle
    std::string resource_id;

    bool operator==(const TessnetConfigVariantRequest&) const = default;
};

struct TessnetConfigVariantCreateRequest {
    std::string connection_id;
    std::string resource_id;
    std::string variant_id;
    // The key is required, so this initial value does not stand in for a missing `source`; it
    // gives a default-built request a defined state.
    TessnetConfigVariantSource source = TessnetConfigVariantSource::default_values;
    std::string expected_active_revision;

    bool operator==(const TessnetConfigVariantCreateRequest&) const = default;
};

// Carries two revisions, the stored variant's and the active one's. Both are plain strings, so the
// compiler would not notice if they were exchanged.
struct TessnetConfigVariantSaveCurrentRequest {
    std::string connection_id;
    std::string resource_id;
    std::string variant_id;
    std::string expected_variant_revision;
    std::string expected_active_revision;

    bool operator==(const TessnetConfigVariantSaveCurrentRequest&) const = default;
};

// An empty `variant_id` is a real value here, but its key must still be present.
struct TessnetConfigVariantActivateRequest {
    std::string connection_id;
    std::string resource_id;
    std::string variant_id;  // empty when the operator clears the active variant
    std::string expected_active_revision;

    bool operator==(const TessnetConfigVariantActivateRequest&) const = default;
};

struct TessnetConfigVariantDeleteRequest {
    std::string connection_id;
    std::string resource_id;
    std::string variant_id;
    std::string expected_revision;  // of the variant's directory entry

    bool operator==(const TessnetConfigVariantDeleteRequest&) const = default;
};

// Names are paired with enumerators by position: `default` with default_values, `active` with
// active. A new enumerator needs its name at the same place. The closing call concerns values of
// the wrong type: a source of 2 is refused with `expected enum TessnetConfigVariantSource`.
constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantSource>) {
    return vantor::record::enumeration<TessnetConfigVariantSource>("TessnetConfigVariantSource",
                                                                   "default", "active")
        .naming_itself_when_mistyped();
}

// The order of the fields is also the order of the array form: `["c","r"]` fills connection_id,
// then resource_id. When several keys are missing, the first in this order is the one named.
constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantRequest>) {
    using R = TessnetConfigVariantRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetConfigVariantRequest",
                                     field("connectionId", &R::connection_id),
                                     field("resourceId", &R::resource_id));
}

// `source` is the fourth of five, so `["c","r","v","active","3"]` is a full request, and an array
// of four is refused with its length.
constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantCreateRequest>) {
    using R = TessnetConfigVariantCreateRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariantCreateRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id), field("variantId", &R::variant_id),
        field("source", &R::source), field("expectedActiveRevision", &R::expected_active_revision));
}

// In `["c","r","v","8","3"]` the 8 is the variant's revision and the 3 the active one. Exchanging
// these two fields would still compile and would silently change what arrays mean.
constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantSaveCurrentRequest>) {
    using R = TessnetConfigVariantSaveCurrentRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariantSaveCurrentRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id), field("variantId", &R::variant_id),
        field("expectedVariantRevision", &R::expected_variant_revision),
        field("expectedActiveRevision", &R::expected_active_revision));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantActivateRequest>) {
    using R = TessnetConfigVariantActivateRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariantActivateRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id), field("variantId", &R::variant_id),
        field("expectedActiveRevision", &R::expected_active_revision));
}

// The last key is the short `expectedRevision`, not the `expectedVariantRevision` of the save
// request.
constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantDeleteRequest>) {
    using R = TessnetConfigVariantDeleteRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariantDeleteRequest", field("connectionId", &R::connection_id),
        field("resourceId", &R::resource_id), field("variantId", &R::variant_id),
        field("expectedRevision", &R::expected_revision));
}

}  // namespace tessnet_monitor::model::types::configuration

// Add or remove these lines together with their counterparts in variant_requests.cpp. The source
// enumeration has no line of its own, as it is read as a field of the create request.
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantCreateRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantSaveCurrentRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantActivateRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantDeleteRequest);
