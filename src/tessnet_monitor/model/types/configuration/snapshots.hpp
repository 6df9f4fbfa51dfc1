#pragma once

// What the monitor keeps of a connection's configuration exchange and shows in its
// snapshots: reported values, stored variants, effects and field errors. All only written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"

namespace tessnet_monitor::model::types::configuration {

// The values of one resource, current (empty variant id) or of one stored variant.
struct TessnetConfigSnapshot {
    std::string resource_id;
    std::string revision;  // what a patch names as its expected revision
    std::string applied_revision;
    std::string variant_id;
    std::string active_variant_id;
    std::vector<TessnetConfigFieldValue> values;
    std::vector<std::string> user_overridden_paths;

    bool operator==(const TessnetConfigSnapshot&) const = default;
};

struct TessnetConfigVariant {
    std::string id;
    std::string title;
    std::string revision;
    std::uint64_t modified_at_ns = 0;  // a JSON number exact to 64 bits, not a text
    bool active = false;
    bool mutable_variant = false;

    bool operator==(const TessnetConfigVariant&) const = default;
};

struct TessnetConfigVariantDirectory {
    std::string resource_id;
    std::string active_variant_id;
    std::vector<TessnetConfigVariant> variants;

    bool operator==(const TessnetConfigVariantDirectory&) const = default;
};

struct TessnetConfigEffects {
    // "none", "componentRestart", "endpointRestart", "deviceReboot" or "manual".
    std::string requirement;
    std::vector<std::string> affected_components;
    bool reconnect_expected = false;

    bool operator==(const TessnetConfigEffects&) const = default;
};

struct TessnetConfigFieldError {
    std::string path;
    std::string code;  // the console knows "unknown_field", "invalid_value", "read_only"
    std::string message;

    bool operator==(const TessnetConfigFieldError&) const = default;
};

// The key of a snapshot in a connection's snapshot maps: the resource id, U+001F and the
// variant id. The separator sorts below every printable character, so a resource's
// snapshots stay together, "ab" comes before "abc", and the current values come first.
std::string snapshot_key(std::string_view resource_id, std::string_view variant_id);

constexpr auto describe(vantor::record::type_tag<TessnetConfigSnapshot>) {
    using R = TessnetConfigSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigSnapshot", field("resourceId", &R::resource_id),
        field("revision", &R::revision), field("appliedRevision", &R::applied_revision),
        field("variantId", &R::variant_id), field("activeVariantId", &R::active_variant_id),
        field("values", &R::values), field("userOverriddenPaths", &R::user_overridden_paths));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigVariant>) {
    using R = TessnetConfigVariant;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariant", field("id", &R::id), field("title", &R::title),
        field("revision", &R::revision), field("modifiedAtNs", &R::modified_at_ns),
        field("active", &R::active), field("mutableVariant", &R::mutable_variant));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigVariantDirectory>) {
    using R = TessnetConfigVariantDirectory;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigVariantDirectory", field("resourceId", &R::resource_id),
        field("activeVariantId", &R::active_variant_id), field("variants", &R::variants));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigEffects>) {
    using R = TessnetConfigEffects;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetConfigEffects", field("requirement", &R::requirement),
                                     field("affectedComponents", &R::affected_components),
                                     field("reconnectExpected", &R::reconnect_expected));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigFieldError>) {
    using R = TessnetConfigFieldError;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetConfigFieldError", field("path", &R::path),
                                     field("code", &R::code), field("message", &R::message));
}

}  // namespace tessnet_monitor::model::types::configuration

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigVariant);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigVariantDirectory);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigEffects);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigFieldError);
