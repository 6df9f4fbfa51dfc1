/*
 * Makes copies of configuration records in which values that may not be logged are replaced, and
 * turns such copies into log text. SensitiveFields decides by path, and the `masked` overloads
 * build on each other: one value, then a list of values, then a whole snapshot or patch request. A
 * schema carries its own sensitive flag and needs no lookup. The records passed in are left
 * unchanged.
 */
#include "tessnet_monitor/model/types/configuration/masking.hpp"

#include <variant>

#include "diagnostics/redaction.hpp"

namespace tessnet_monitor::model::types::configuration {

// Two passes are needed: in a single one, a harmless entry coming after a sensitive one for the
// same path would put the path back.
SensitiveFields::SensitiveFields(const std::vector<TessnetConfigFieldSchema>& schemas) {
    for (const TessnetConfigFieldSchema& schema : schemas) {
        if (!schema.sensitive) harmless_.insert(schema.path);
    }
    // Should a vehicle describe one path twice, sensitive wins.
    for (const TessnetConfigFieldSchema& schema : schemas) {
        if (schema.sensitive) harmless_.erase(schema.path);
    }
}

// A resource without an entry gets the default object, whose empty set masks every path.
SensitiveFields SensitiveFields::of_resource(
    const std::map<std::string, std::vector<TessnetConfigFieldSchema>>& fields,
    std::string_view resource_id) {
    const auto found = fields.find(std::string(resource_id));
    return found == fields.end() ? SensitiveFields() : SensitiveFields(found->second);
}

bool SensitiveFields::masks(std::string_view path) const {
    // The set holds what may be shown, so an unknown path counts as masked. Its transparent
    // comparison takes the string_view without making a string.
    return !harmless_.contains(path);
}

// The replacement is a string whatever type the value had, so a masked number or flag doesn't keep
// its type in the log.
TessnetConfigValue masked(const TessnetConfigValue& value) {
    if (std::holds_alternative<std::monostate>(value.value)) return value;
    return TessnetConfigValue{std::string(vantor::diagnostics::kRedacted)};
}

std::vector<TessnetConfigFieldValue> masked(const std::vector<TessnetConfigFieldValue>& values,
                                            const SensitiveFields& sensitive) {
    std::vector<TessnetConfigFieldValue> out;
    out.reserve(values.size());
    for (const TessnetConfigFieldValue& value : values) {
        // The path itself stays readable; only the value is replaced.
        out.push_back(
            {value.path, sensitive.masks(value.path) ? masked(value.value) : value.value});
    }
    return out;
}

TessnetConfigSnapshot masked(const TessnetConfigSnapshot& snapshot,
                             const SensitiveFields& sensitive) {
    // Everything outside the values is copied and logged as it is.
    TessnetConfigSnapshot out = snapshot;
    out.values = masked(snapshot.values, sensitive);
    return out;
}

TessnetConfigPatchRequest masked(const TessnetConfigPatchRequest& request,
                                 const SensitiveFields& sensitive) {
    TessnetConfigPatchRequest out = request;
    out.updates = masked(request.updates, sensitive);
    return out;
}

TessnetConfigFieldSchema masked(const TessnetConfigFieldSchema& schema) {
    TessnetConfigFieldSchema out = schema;
    if (!schema.sensitive) return out;
    if (out.default_value) out.default_value = masked(*out.default_value);
    // The choices are masked along with the default, since they list values the field can take.
    for (TessnetConfigChoice& choice : out.choices) choice.value = masked(choice.value);
    return out;
}

// Masking comes before the conversion, so the clear value never enters the text.
std::string log_text(const TessnetConfigPatchRequest& request, const SensitiveFields& sensitive) {
    return vantor::record::to_text(masked(request, sensitive));
}

std::string log_text(const TessnetConfigSnapshot& snapshot, const SensitiveFields& sensitive) {
    return vantor::record::to_text(masked(snapshot, sensitive));
}

}  // namespace tessnet_monitor::model::types::configuration
