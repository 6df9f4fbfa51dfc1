/*
 * Holds the data that passes between the configuration messages and their codec. ConfigValue is
 * the common currency: a field value pairs it with a path, a choice pairs it with a label, and a
 * schema may carry one as its default. Snapshots then gather field values under a resource and its
 * revisions. The enum numbers are wire bytes, so renumbering one changes the payload format. The
 * defaulted comparisons cover every member of a struct, which lets a decoded record be checked
 * against an expected one in a single step.
 */
#pragma once

// The records the twenty configuration messages are made of. Plain values; every text
// and list is owned.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessnet::configuration {

// Carries no data, so two of them always compare equal. A default-constructed ConfigValue is not
// Unset: it holds the first alternative, bool false.
struct Unset {
    friend bool operator==(const Unset&, const Unset&) = default;
};

// One typed value. The alternatives are in tag order: the wire tag is index() + 1
// (1 Bool, 2 Int64, 3 Double, 4 Text, 5 TextList, 6 DoubleList, 7 Unset).
using ConfigValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>,
                                 std::vector<double>, Unset>;

// The value type of a field: the value tags without Unset.
enum class ConfigValueType : std::uint8_t {
    Bool = 1,
    Int64 = 2,
    Double = 3,
    Text = 4,
    TextList = 5,
    DoubleList = 6,
};

// Values 1 to 4 have the same names and numbers as in ConfigRequirement, but 0 differs in meaning
// and 5 has no counterpart there, so a plain cast between the two does not work for every value.
enum class ConfigUpdatePolicy : std::uint8_t {
    HotReload = 0,
    ComponentRestart = 1,
    EndpointRestart = 2,
    DeviceReboot = 3,
    Manual = 4,
    RebuildRequired = 5,
};

enum class ConfigRequirement : std::uint8_t {
    None = 0,
    ComponentRestart = 1,
    EndpointRestart = 2,
    DeviceReboot = 3,
    Manual = 4,
};

// The vehicle's verdict at the head of every response, with its message text.
enum class ConfigStatus : std::uint8_t {
    Ok = 0,
    NotFound = 1,
    Unsupported = 2,
    Unauthenticated = 3,
    Unauthorized = 4,
    Conflict = 5,
    Invalid = 6,
    UnsafeState = 7,
    InternalError = 8,
};

// Numbering starts at 1, so a zeroed byte is not a valid outcome.
enum class ConfigApplyOutcome : std::uint8_t {
    Applied = 1,
    RestartScheduled = 2,
    ManualActionRequired = 3,
    Failed = 4,
};

enum class ConfigVariantSource : std::uint8_t {
    Default = 1,
    Active = 2,
};

struct ConfigFieldValue {
    std::string path;
    ConfigValue value;
    friend bool operator==(const ConfigFieldValue&, const ConfigFieldValue&) = default;
};

struct ConfigFieldError {
    std::string path;
    std::string code;
    std::string message;
    friend bool operator==(const ConfigFieldError&, const ConfigFieldError&) = default;
};

struct ConfigChoice {
    ConfigValue value;
    std::string label;
    friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

// The tests fill this struct by position, so reordering the four adjacent flags would still
// compile and silently change their meaning.
struct ConfigResourceDescriptor {
    std::string id;
    std::string title;
    std::string description;
    bool readable = false;
    bool writable = false;
    bool apply_supported = false;
    bool variants_supported = false;
    friend bool operator==(const ConfigResourceDescriptor&, const ConfigResourceDescriptor&) = default;
};

struct ConfigFieldSchema {
    std::string path;
    std::string title;
    std::string description;
    ConfigValueType value_type = ConfigValueType::Text;
    bool required = false;
    bool read_only = false;
    bool sensitive = false;
    // An absent bound is distinct from a bound of 0.0.
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::string validation_pattern;
    std::vector<ConfigChoice> choices;
    std::string group_path;
    ConfigUpdatePolicy update_policy = ConfigUpdatePolicy::Manual;
    std::string unit;
    // Two kinds of emptiness are possible: no default at all, or a default that is present and
    // holds Unset.
    std::optional<ConfigValue> default_value;
    bool advanced = false;
    friend bool operator==(const ConfigFieldSchema&, const ConfigFieldSchema&) = default;
};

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

struct ConfigVariantDescriptor {
    std::string id;
    std::string title;
    std::string revision;
    std::uint64_t modified_at_ns = 0;
    bool active = false;
    bool mutable_variant = true;
    friend bool operator==(const ConfigVariantDescriptor&, const ConfigVariantDescriptor&) = default;
};

struct ConfigEffects {
    ConfigRequirement requirement = ConfigRequirement::None;
    std::vector<std::string> affected_components;
    bool reconnect_expected = false;
    friend bool operator==(const ConfigEffects&, const ConfigEffects&) = default;
};

}  // namespace tessnet::configuration
