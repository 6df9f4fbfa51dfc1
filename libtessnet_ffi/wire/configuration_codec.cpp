/*
 * Translates configuration values, schemas and records to and from bytes on top of the buffer's
 * reader and writer. Larger records are built from smaller ones: a schema holds choices, a choice
 * holds a tagged value, and lists go through the two vector templates. No field names travel, so
 * each read function has to follow the order of its write function exactly. Writers carry on after
 * a refusal, so ok has to be checked at the end. Readers stop at the first failure and may leave
 * the output partly overwritten, so it has to be thrown away.
 */
#include "libtessnet_ffi/wire/configuration_codec.hpp"

#include <cmath>

namespace tessnet::configuration_codec {
namespace {

constexpr std::uint8_t kFirstValueTag = 1;
constexpr std::uint8_t kLastValueTag = 7;
// A field's declared type stops at 6: a value may be unset, tag 7, but a schema may not declare
// that as its type.
constexpr std::uint8_t kFirstFieldType = 1;
constexpr std::uint8_t kLastFieldType = 6;
// Zero is valid for the policy and the requirement, so only an upper bound is kept.
constexpr std::uint8_t kLastUpdatePolicy = 5;
constexpr std::uint8_t kLastRequirement = 4;

void write_finite_double(BufferWriter& writer, double value) {
    // Nothing is appended on refusal, which leaves the record eight bytes short; the cleared ok is
    // what tells the caller.
    if (!is_finite(value)) {
        writer.ok = false;
        return;
    }
    writer.write_double(value);
}

bool read_finite_double(BufferReader& reader, double* out) {
    // Read into a local so that a NaN or infinity does not reach the output, although its eight
    // bytes are consumed.
    double value = 0.0;
    if (out == nullptr || !reader.read_double(&value) || !is_finite(value)) return false;
    *out = value;
    return true;
}

void write_int64(BufferWriter& writer, std::int64_t value) {
    // Two's complement bits: -2 goes out as FE followed by seven FF.
    writer.write_u64(static_cast<std::uint64_t>(value));
}

// Expects a non-null output; its one caller, read_value, passes the address of a member.
bool read_int64(BufferReader& reader, std::int64_t* out) {
    std::uint64_t bits = 0;
    if (!reader.read_u64(&bits)) return false;
    *out = static_cast<std::int64_t>(bits);
    return true;
}

// The byte is stored before it is compared, so a value over the limit still lands in the output.
// Callers pass a local and convert it only after a true result, which keeps out-of-range numbers
// out of the enumerations.
bool read_u8_at_most(BufferReader& reader, std::uint8_t last, std::uint8_t* out) {
    return reader.read_u8(out) && *out <= last;
}

}  // namespace

bool is_finite(double value) noexcept {
    return std::isfinite(value);
}

void write_bool(BufferWriter& writer, bool value) {
    writer.write_u8(value ? 1 : 0);
}

bool read_bool(BufferReader& reader, bool* out) {
    std::uint8_t byte = 0;
    if (out == nullptr || !read_u8_at_most(reader, 1, &byte)) return false;
    *out = byte == 1;
    return true;
}

void write_strings(BufferWriter& writer, const std::vector<std::string>& items) {
    write_vector(writer, items,
                 [](BufferWriter& w, const std::string& item) { w.write_string(item); });
}

bool read_strings(BufferReader& reader, std::vector<std::string>* out) {
    return read_vector(reader, out,
                       [](BufferReader& r, std::string* item) { return r.read_string(item); });
}

// Only the member that kind selects is written; content held in the others is dropped without
// clearing ok. The tag goes first because the reader needs it to choose the payload: int64 1 is
// 02, 01 and seven zero bytes.
void write_value(BufferWriter& writer, const ConfigValue& value) {
    writer.write_u8(static_cast<std::uint8_t>(value.kind));
    switch (value.kind) {
        case ConfigValueType::boolean:
            write_bool(writer, value.bool_value);
            break;
        case ConfigValueType::int64:
            write_int64(writer, value.int_value);
            break;
        case ConfigValueType::float64:
            write_finite_double(writer, value.double_value);
            break;
        case ConfigValueType::text:
            writer.write_string(value.text_value);
            break;
        case ConfigValueType::text_list:
            write_strings(writer, value.text_values);
            break;
        case ConfigValueType::float64_list:
            write_vector(writer, value.double_values, write_finite_double);
            break;
        case ConfigValueType::unset:
            break;
    }
}

bool read_value(BufferReader& reader, ConfigValue* out) {
    std::uint8_t tag = 0;
    // A bad tag fails before the reset and leaves the output untouched; a failure in the payload
    // leaves it reset, with the new kind set.
    if (out == nullptr || !reader.read_u8(&tag) || tag < kFirstValueTag || tag > kLastValueTag) {
        return false;
    }
    // Nothing of an earlier content may survive into the value read.
    *out = ConfigValue{};
    out->kind = static_cast<ConfigValueType>(tag);
    switch (out->kind) {
        case ConfigValueType::boolean:
            return read_bool(reader, &out->bool_value);
        case ConfigValueType::int64:
            return read_int64(reader, &out->int_value);
        case ConfigValueType::float64:
            return read_finite_double(reader, &out->double_value);
        case ConfigValueType::text:
            return reader.read_string(&out->text_value);
        case ConfigValueType::text_list:
            return read_strings(reader, &out->text_values);
        case ConfigValueType::float64_list:
            return read_vector(reader, &out->double_values, read_finite_double);
        case ConfigValueType::unset:
            return true;
    }
    // Reached only if a tag within the range has no case above.
    return false;
}

// Value first, then label, whereas a field value leads with its path. An unset value labelled "c"
// is 07 01 00 'c'.
void write_choice(BufferWriter& writer, const ConfigChoice& choice) {
    write_value(writer, choice.value);
    writer.write_string(choice.label);
}

bool read_choice(BufferReader& reader, ConfigChoice* out) {
    return out != nullptr && read_value(reader, &out->value) && reader.read_string(&out->label);
}

// Path "a" with int64 1 takes 3 bytes for the path and 9 for the value, 12 in all.
void write_field_value(BufferWriter& writer, const ConfigFieldValue& field) {
    writer.write_string(field.path);
    write_value(writer, field.value);
}

bool read_field_value(BufferReader& reader, ConfigFieldValue* out) {
    return out != nullptr && reader.read_string(&out->path) && read_value(reader, &out->value);
}

// The code is a text like the other two, so exchanging two of these lines would still decode, with
// the contents swapped.
void write_error(BufferWriter& writer, const ConfigFieldError& error) {
    writer.write_string(error.path);
    writer.write_string(error.code);
    writer.write_string(error.message);
}

bool read_error(BufferReader& reader, ConfigFieldError* out) {
    return out != nullptr && reader.read_string(&out->path) && reader.read_string(&out->code) &&
           reader.read_string(&out->message);
}

void write_snapshot(BufferWriter& writer, const ConfigSnapshot& snapshot) {
    writer.write_string(snapshot.resource_id);
    writer.write_string(snapshot.revision);
    writer.write_string(snapshot.applied_revision);
    writer.write_string(snapshot.variant_id);
    writer.write_string(snapshot.active_variant_id);
    // Each list carries its own 16-bit count, so a snapshot with everything empty is 5 * 2 + 2 + 2
    // = 14 bytes.
    write_vector(writer, snapshot.values, write_field_value);
    write_strings(writer, snapshot.user_overridden_paths);
}

bool read_snapshot(BufferReader& reader, ConfigSnapshot* out) {
    // The && chain runs left to right, which ties the reads to the wire order. Fields read before
    // a failure keep their new content.
    return out != nullptr && reader.read_string(&out->resource_id) &&
           reader.read_string(&out->revision) && reader.read_string(&out->applied_revision) &&
           reader.read_string(&out->variant_id) && reader.read_string(&out->active_variant_id) &&
           read_vector(reader, &out->values, read_field_value) &&
           read_strings(reader, &out->user_overridden_paths);
}

void write_descriptor(BufferWriter& writer, const ConfigResourceDescriptor& descriptor) {
    writer.write_string(descriptor.id);
    writer.write_string(descriptor.title);
    writer.write_string(descriptor.description);
    // Four unlabelled bytes: reordering them on one side only would decode without an error and
    // mix up the flags.
    write_bool(writer, descriptor.readable);
    write_bool(writer, descriptor.writable);
    write_bool(writer, descriptor.apply_supported);
    write_bool(writer, descriptor.variants_supported);
}

bool read_descriptor(BufferReader& reader, ConfigResourceDescriptor* out) {
    return out != nullptr && reader.read_string(&out->id) && reader.read_string(&out->title) &&
           reader.read_string(&out->description) && read_bool(reader, &out->readable) &&
           read_bool(reader, &out->writable) && read_bool(reader, &out->apply_supported) &&
           read_bool(reader, &out->variants_supported);
}

void write_effects(BufferWriter& writer, const ConfigEffects& effects) {
    writer.write_u8(static_cast<std::uint8_t>(effects.requirement));
    write_strings(writer, effects.affected_components);
    write_bool(writer, effects.reconnect_expected);
}

bool read_effects(BufferReader& reader, ConfigEffects* out) {
    std::uint8_t requirement = 0;
    if (out == nullptr || !read_u8_at_most(reader, kLastRequirement, &requirement)) return false;
    out->requirement = static_cast<ConfigRequirement>(requirement);
    return read_strings(reader, &out->affected_components) &&
           read_bool(reader, &out->reconnect_expected);
}

// Both bounds are written even when their flags are false, so they must be finite then too; only
// default_value is left out when its flag is false. With empty texts, no choices and no default
// the record is 39 bytes.
void write_schema(BufferWriter& writer, const ConfigFieldSchema& schema) {
    writer.write_string(schema.path);
    writer.write_string(schema.title);
    writer.write_string(schema.description);
    writer.write_u8(static_cast<std::uint8_t>(schema.value_type));
    write_bool(writer, schema.required);
    write_bool(writer, schema.read_only);
    write_bool(writer, schema.sensitive);
    write_bool(writer, schema.has_minimum);
    write_finite_double(writer, schema.minimum);
    write_bool(writer, schema.has_maximum);
    write_finite_double(writer, schema.maximum);
    writer.write_string(schema.validation_pattern);
    write_vector(writer, schema.choices, write_choice);
    writer.write_string(schema.group_path);
    writer.write_u8(static_cast<std::uint8_t>(schema.update_policy));
    writer.write_string(schema.unit);
    write_bool(writer, schema.has_default_value);
    if (schema.has_default_value) write_value(writer, schema.default_value);
    write_bool(writer, schema.advanced);
}

bool read_schema(BufferReader& reader, ConfigFieldSchema* out) {
    if (out == nullptr || !reader.read_string(&out->path) || !reader.read_string(&out->title) ||
        !reader.read_string(&out->description)) {
        return false;
    }
    std::uint8_t value_type = 0;
    if (!reader.read_u8(&value_type) || value_type < kFirstFieldType ||
        value_type > kLastFieldType) {
        return false;
    }
    out->value_type = static_cast<ConfigValueType>(value_type);
    // The bounds are read whatever their flags say, which keeps the position in step with the
    // writer.
    if (!read_bool(reader, &out->required) || !read_bool(reader, &out->read_only) ||
        !read_bool(reader, &out->sensitive) || !read_bool(reader, &out->has_minimum) ||
        !read_finite_double(reader, &out->minimum) || !read_bool(reader, &out->has_maximum) ||
        !read_finite_double(reader, &out->maximum) ||
        !reader.read_string(&out->validation_pattern) ||
        !read_vector(reader, &out->choices, read_choice) || !reader.read_string(&out->group_path)) {
        return false;
    }
    std::uint8_t policy = 0;
    if (!read_u8_at_most(reader, kLastUpdatePolicy, &policy)) return false;
    out->update_policy = static_cast<ConfigUpdatePolicy>(policy);
    if (!reader.read_string(&out->unit) || !read_bool(reader, &out->has_default_value)) {
        return false;
    }
    // A reused output may still hold a default from an earlier read, so it is cleared when none is
    // on the wire.
    if (!out->has_default_value) {
        out->default_value = ConfigValue{};
    } else if (!read_value(reader, &out->default_value)) {
        return false;
    }
    return read_bool(reader, &out->advanced);
}

}  // namespace tessnet::configuration_codec
