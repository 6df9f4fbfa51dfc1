#pragma once

// The tagged configuration value, the enumerations every configuration message shares and
// the records that more than one message carries. Ids and revisions are opaque texts of the
// endpoint that owns the resource; nothing here compares or interprets them.

#include <cstdint>
#include <string>
#include <vector>

namespace tessnet {

// The wire tag of a value and the value type of a field. A field's type is never unset.
enum class ConfigValueType : std::uint8_t {
    boolean = 1,
    int64 = 2,
    float64 = 3,  // finite only
    text = 4,
    text_list = 5,
    float64_list = 6,  // every element finite
    unset = 7,
};

// First byte of every configuration response.
enum class ConfigStatus : std::uint8_t {
    ok = 0,
    not_found = 1,
    unsupported = 2,
    unauthenticated = 3,
    unauthorized = 4,
    conflict = 5,
    invalid = 6,
    unsafe_state = 7,
    internal_error = 8,
};

// How a change of a field takes effect.
enum class ConfigUpdatePolicy : std::uint8_t {
    hot_reload = 0,
    component_restart = 1,
    endpoint_restart = 2,
    device_reboot = 3,
    manual = 4,
    rebuild_required = 5,
};

// What an accepted change still needs: the policy's names, with none in place of
// hot_reload and no rebuild_required.
enum class ConfigRequirement : std::uint8_t {
    none = 0,
    component_restart = 1,
    endpoint_restart = 2,
    device_reboot = 3,
    manual = 4,
};

// Only the member that kind selects is meaningful; a value read from the wire holds the
// defaults in all the others. A fresh value is an empty text, not unset.
struct ConfigValue {
    ConfigValueType kind = ConfigValueType::text;
    bool bool_value = false;
    std::int64_t int_value = 0;
    double double_value = 0.0;
    std::string text_value;
    std::vector<std::string> text_values;
    std::vector<double> double_values;

    friend bool operator==(const ConfigValue&, const ConfigValue&) = default;
};

struct ConfigChoice {
    ConfigValue value;
    std::string label;

    friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

struct ConfigFieldValue {
    std::string path;
    ConfigValue value;

    friend bool operator==(const ConfigFieldValue&, const ConfigFieldValue&) = default;
};

// Why one field of a request was refused; code is a word the endpoint chooses.
struct ConfigFieldError {
    std::string path;
    std::string code;
    std::string message;

    friend bool operator==(const ConfigFieldError&, const ConfigFieldError&) = default;
};

// The values of one resource at one revision.
struct ConfigSnapshot {
    std::string resource_id;
    std::string revision;
    std::string applied_revision;
    std::string variant_id;
    std::string active_variant_id;
    std::vector<ConfigFieldValue> values;
    std::vector<std::string> user_overridden_paths;

    friend bool operator==(const ConfigSnapshot&, const ConfigSnapshot&) = default;
};

struct ConfigResourceDescriptor {
    std::string id;
    std::string title;
    std::string description;
    bool readable = false;
    bool writable = false;
    bool apply_supported = false;
    bool variants_supported = false;

    friend bool operator==(const ConfigResourceDescriptor&,
                           const ConfigResourceDescriptor&) = default;
};

struct ConfigEffects {
    ConfigRequirement requirement = ConfigRequirement::none;
    std::vector<std::string> affected_components;
    bool reconnect_expected = false;

    friend bool operator==(const ConfigEffects&, const ConfigEffects&) = default;
};

// group_path sits after choices, not beside path. On the wire has_default_value precedes
// default_value, which is present only when the flag is set. minimum and maximum travel,
// and must be finite, whatever their has_ flags say.
struct ConfigFieldSchema {
    std::string path;
    std::string title;
    std::string description;
    ConfigValueType value_type = ConfigValueType::text;
    bool required = false;
    bool read_only = false;
    bool sensitive = false;
    bool has_minimum = false;
    double minimum = 0.0;
    bool has_maximum = false;
    double maximum = 0.0;
    std::string validation_pattern;
    std::vector<ConfigChoice> choices;
    std::string group_path;
    ConfigUpdatePolicy update_policy = ConfigUpdatePolicy::manual;
    std::string unit;
    ConfigValue default_value;
    bool has_default_value = false;
    bool advanced = false;

    friend bool operator==(const ConfigFieldSchema&, const ConfigFieldSchema&) = default;
};

}  // namespace tessnet
