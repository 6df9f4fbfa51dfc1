/*
 * Turns decoded configuration records into the model's records and, for single values, back again.
 * The functions hold no state, change no argument and return a fresh result. schema() and
 * snapshot() run their nested values through value(), which shares the index-based copy in
 * same_kind with wire_value(). Both directions handle the unset kind apart, before that copy.
 */
#include "tessnet_monitor/services/configuration/mapping.hpp"

#include <array>
#include <string_view>
#include <variant>

namespace tessnet_monitor::services::configuration::mapping {

namespace {

// Both variants list their kinds in the payload's tag order (1 to 7), so a value moves
// to the alternative of the same index.
template <class To, class From, std::size_t... I>
To same_kind(const From& from, std::index_sequence<I...>) {
    To to;
    (void)((from.index() == I ? (to.template emplace<I>(std::get<I>(from)), true) : false) || ...);
    return to;
}

using WireUnset = wire::Unset;
// same_kind is called with indices 0 to 5, so Unset has to be the seventh wire alternative. A new
// kind, or an order that moves Unset, stops the build here.
static_assert(std::variant_size_v<wire::ConfigValue> == 7);
static_assert(std::is_same_v<std::variant_alternative_t<6, wire::ConfigValue>, WireUnset>);

}  // namespace

wire::ConfigValue wire_value(const types::TessnetConfigValue& v) {
    if (std::holds_alternative<std::monostate>(v.value)) return wire::Unset{};
    return same_kind<wire::ConfigValue>(v.value, std::make_index_sequence<6>{});
}

types::TessnetConfigValue value(const wire::ConfigValue& v) {
    types::TessnetConfigValue out;
    if (std::holds_alternative<wire::Unset>(v)) {
        out.value = std::monostate{};
        return out;
    }
    out.value = same_kind<decltype(out.value)>(v, std::make_index_sequence<6>{});
    return out;
}

types::TessnetConfigResource resource(const wire::ConfigResourceDescriptor& d) {
    // Initialised by position: the four flags at the end must keep the order of the struct's
    // members, as a swapped pair could still compile.
    return {d.id, d.title, d.description, d.readable, d.writable, d.apply_supported, d.variants_supported};
}

types::TessnetConfigFieldSchema schema(const wire::ConfigFieldSchema& s) {
    types::TessnetConfigFieldSchema out;
    out.path = s.path;
    out.group_path = s.group_path;
    out.title = s.title;
    out.description = s.description;
    // The wire numbers its value types one higher than the model does: wire 1 becomes model 0. The
    // update policy below keeps its number unchanged.
    out.value_type = static_cast<types::TessnetConfigValueType>(static_cast<int>(s.value_type) - 1);
    out.required = s.required;
    out.read_only = s.read_only;
    out.sensitive = s.sensitive;
    out.minimum = s.minimum;
    out.maximum = s.maximum;
    out.validation_pattern = s.validation_pattern;
    for (const auto& choice : s.choices) out.choices.push_back({value(choice.value), choice.label});
    out.update_policy = static_cast<types::TessnetConfigUpdatePolicy>(static_cast<int>(s.update_policy));
    out.unit = s.unit;
    // Without a default on the wire the model's default stays absent, which differs from a default
    // that is present and unset.
    if (s.default_value) out.default_value = value(*s.default_value);
    out.advanced = s.advanced;
    return out;
}

types::TessnetConfigSnapshot snapshot(const wire::ConfigSnapshot& s) {
    types::TessnetConfigSnapshot out{s.resource_id, s.revision, s.applied_revision, s.variant_id,
                                     s.active_variant_id, {}, s.user_overridden_paths};
    for (const auto& field : s.values) out.values.push_back({field.path, value(field.value)});
    return out;
}

types::TessnetConfigEffects effects(const wire::ConfigEffects& e) {
    static constexpr std::array<std::string_view, 5> kRequirements{"none", "componentRestart", "endpointRestart",
                                                                   "deviceReboot", "manual"};
    const auto index = static_cast<std::size_t>(e.requirement);
    // A requirement byte of 3 gives "deviceReboot"; 5 or more is past the table and reads as
    // "none".
    return {std::string(index < kRequirements.size() ? kRequirements[index] : "none"), e.affected_components,
            e.reconnect_expected};
}

types::TessnetConfigVariant variant(const wire::ConfigVariantDescriptor& v) {
    return {v.id, v.title, v.revision, v.modified_at_ns, v.active, v.mutable_variant};
}

types::TessnetConfigFieldError field_error(const wire::ConfigFieldError& e) { return {e.path, e.code, e.message}; }

std::string outcome(wire::ConfigApplyOutcome o) {
    switch (o) {
        case wire::ConfigApplyOutcome::Applied: return "applied";
        case wire::ConfigApplyOutcome::RestartScheduled: return "restartScheduled";
        case wire::ConfigApplyOutcome::ManualActionRequired: return "manualActionRequired";
        case wire::ConfigApplyOutcome::Failed: return "failed";
    }
    // Reached when the byte matches no enumerator, since a cast from the wire can hold such a
    // value.
    return "failed";
}

}  // namespace tessnet_monitor::services::configuration::mapping
