#pragma once

// Configuration values and what a vehicle says about its resources and their fields. The
// value and the field value are read (patch requests) and written (snapshots); the
// schema, the choice and the resource descriptor are only written.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::configuration {

// A typed value, {"kind":"int64","value":5}; unset carries nothing and writes {"kind":"unset"}.
// The alternatives are in the order of the configuration payload's tags 1 to 7.
struct TessnetConfigValue {
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>,
                 std::vector<double>, std::monostate>
        value;

    bool operator==(const TessnetConfigValue&) const = default;
};

// The type of a field's values: the value alternatives without unset.
enum class TessnetConfigValueType { bool_, int64, double_, string, string_list, double_list };

// How a change to a field takes effect on the vehicle.
enum class TessnetConfigUpdatePolicy {
    hot_reload,
    component_restart,
    endpoint_restart,
    device_reboot,
    manual,
    rebuild_required,
};

struct TessnetConfigFieldValue {
    std::string path;  // links the value to its schema
    TessnetConfigValue value;

    bool operator==(const TessnetConfigFieldValue&) const = default;
};

// One permitted value of an enumerated field.
struct TessnetConfigChoice {
    TessnetConfigValue value;
    std::string label;

    bool operator==(const TessnetConfigChoice&) const = default;
};

struct TessnetConfigFieldSchema {
    std::string path;
    std::string group_path;  // the console falls back to "general" for an empty one
    std::string title;
    std::string description;
    TessnetConfigValueType value_type = TessnetConfigValueType::string;
    bool required = false;
    bool read_only = false;
    bool sensitive = false;  // never logged in the clear: see masking.hpp
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::string validation_pattern;
    std::vector<TessnetConfigChoice> choices;
    TessnetConfigUpdatePolicy update_policy = TessnetConfigUpdatePolicy::manual;
    std::string unit;
    std::optional<TessnetConfigValue> default_value;  // key left out when absent
    bool advanced = false;

    bool operator==(const TessnetConfigFieldSchema&) const = default;
};

struct TessnetConfigResource {
    std::string id;  // the "resourceId" of every configuration request
    std::string title;
    std::string description;
    bool readable = false;
    bool writable = false;
    bool apply_supported = false;
    bool variants_supported = false;

    bool operator==(const TessnetConfigResource&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetConfigValue>) {
    using vantor::record::payload;
    return vantor::record::adjacently_tagged(
        "TessnetConfigValue", "kind", "value", &TessnetConfigValue::value,
        payload<bool>("bool", "Bool"), payload<std::int64_t>("int64", "Int64"),
        payload<double>("double", "Double"), payload<std::string>("string", "String"),
        payload<std::vector<std::string>>("stringList", "StringList"),
        payload<std::vector<double>>("doubleList", "DoubleList"),
        vantor::record::unit_payload<std::monostate>("unset", "Unset"));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigValueType>) {
    return vantor::record::enumeration<TessnetConfigValueType>(
        "TessnetConfigValueType", "bool", "int64", "double", "string", "stringList", "doubleList");
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigUpdatePolicy>) {
    return vantor::record::enumeration<TessnetConfigUpdatePolicy>(
        "TessnetConfigUpdatePolicy", "hotReload", "componentRestart", "endpointRestart",
        "deviceReboot", "manual", "rebuildRequired");
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigFieldValue>) {
    using R = TessnetConfigFieldValue;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetConfigFieldValue", field("path", &R::path),
                                     field("value", &R::value));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigChoice>) {
    using R = TessnetConfigChoice;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetConfigChoice", field("value", &R::value),
                                     field("label", &R::label));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigFieldSchema>) {
    using R = TessnetConfigFieldSchema;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigFieldSchema", field("path", &R::path), field("groupPath", &R::group_path),
        field("title", &R::title), field("description", &R::description),
        field("valueType", &R::value_type), field("required", &R::required),
        field("readOnly", &R::read_only), field("sensitive", &R::sensitive),
        field("minimum", &R::minimum), field("maximum", &R::maximum),
        field("validationPattern", &R::validation_pattern), field("choices", &R::choices),
        field("updatePolicy", &R::update_policy), field("unit", &R::unit),
        field("defaultValue", &R::default_value).omitted_when_none(),
        field("advanced", &R::advanced));
}

constexpr auto describe(vantor::record::type_tag<TessnetConfigResource>) {
    using R = TessnetConfigResource;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetConfigResource", field("id", &R::id), field("title", &R::title),
        field("description", &R::description), field("readable", &R::readable),
        field("writable", &R::writable), field("applySupported", &R::apply_supported),
        field("variantsSupported", &R::variants_supported));
}

}  // namespace tessnet_monitor::model::types::configuration

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::configuration::TessnetConfigValue);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigValue);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::configuration::TessnetConfigFieldValue);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigFieldValue);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigChoice);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::configuration::TessnetConfigFieldSchema);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::configuration::TessnetConfigResource);
