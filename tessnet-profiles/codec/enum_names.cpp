/*
 * Turns protobuf enum value names into the variant names used in text, and looks up numbers by
 * protobuf name. The enum type's name, put in upper snake case, gives the prefix that is dropped
 * from a value before the rest is put in camel case.
 */
#include "tessnet-profiles/codec/enum_names.hpp"

namespace tessnet::profiles {
namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char to_upper(char c) {
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// "MediaAssetKind" -> "MEDIA_ASSET_KIND"; a run of capitals is one word ("UAVMode" ->
// "UAV_MODE").
std::string upper_snake(std::string_view camel) {
    std::string out;
    for (std::size_t i = 0; i < camel.size(); ++i) {
        const char c = camel[i];
        if (i > 0 && is_upper(c)) {
            const char before = camel[i - 1];
            const bool after_word = is_lower(before) || is_digit(before);
            // Splits before the last capital of a run when a lowercase letter follows: in UAVMode
            // the break falls before M, not before A or V.
            const bool ends_capitals =
                is_upper(before) && i + 1 < camel.size() && is_lower(camel[i + 1]);
            if (after_word || ends_capitals) out += '_';
        }
        out += to_upper(c);
    }
    return out;
}

// Underscores only mark where a word starts, so SHELL_OK becomes ShellOk and doubled underscores
// leave nothing behind.
std::string upper_camel(std::string_view snake) {
    std::string out;
    bool word_start = true;
    for (const char c : snake) {
        if (c == '_') {
            word_start = true;
            continue;
        }
        out += word_start ? to_upper(c) : to_lower(c);
        word_start = false;
    }
    return out;
}

}  // namespace

std::string variant_name(const google::protobuf::EnumValueDescriptor& value) {
    std::string_view name = value.name();
    const std::string prefix = upper_snake(value.type()->name()) + "_";
    // The prefix goes only if something is left that does not start with a digit, as a variant
    // name could not. For a type Mode, MODE_FAST gives Fast but MODE_3D gives Mode3d.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        !is_digit(name[prefix.size()])) {
        name.remove_prefix(prefix.size());
    }
    return upper_camel(name);
}

std::optional<std::string> variant_name(const google::protobuf::EnumDescriptor& type,
                                        std::int32_t number) {
    const google::protobuf::EnumValueDescriptor* value = type.FindValueByNumber(number);
    // An enum field can hold a number its type does not declare, so callers must be ready for no
    // name.
    if (value == nullptr) return std::nullopt;
    return variant_name(*value);
}

// Takes the exact name from the schema, such as SHELL_OK, and not the variant name ShellOk.
std::optional<std::int32_t> number_from_protobuf_name(const google::protobuf::EnumDescriptor& type,
                                                      std::string_view name) {
    const google::protobuf::EnumValueDescriptor* value = type.FindValueByName(std::string(name));
    if (value == nullptr) return std::nullopt;
    return value->number();
}

}  // namespace tessnet::profiles
