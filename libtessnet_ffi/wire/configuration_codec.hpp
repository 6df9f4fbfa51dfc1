#pragma once

// Readers and writers of the tagged value and of the shared configuration records. A
// writer reports only through the writer's ok flag; a reader returns false (null output,
// short input, a byte out of range, a non-finite double, a list over 256) and the caller
// abandons the decode.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libtessnet_ffi/wire/configuration_buffer.hpp"
#include "libtessnet_ffi/wire/configuration_values.hpp"

namespace tessnet::configuration_codec {

// NaN and the infinities; -0.0 and subnormals are finite.
bool is_finite(double value) noexcept;

// A bool byte: 0 or 1 when read, anything else fails.
void write_bool(BufferWriter& writer, bool value);
bool read_bool(BufferReader& reader, bool* out);

// Over 256 elements: nothing is written, not even the count, and ok is cleared. An element
// that breaks its own limit clears ok and is left out.
template <typename T, typename ElementWriter>
void write_vector(BufferWriter& writer, const std::vector<T>& items, ElementWriter write_element) {
    if (items.size() > kMaxConfigListEntries) {
        writer.ok = false;
        return;
    }
    writer.write_u16(static_cast<std::uint16_t>(items.size()));
    for (const T& item : items) write_element(writer, item);
}

// Replaces the output with the elements read; a count over 256 fails however many bytes
// follow, and so does the first element that fails.
template <typename T, typename ElementReader>
bool read_vector(BufferReader& reader, std::vector<T>* out, ElementReader read_element) {
    std::uint16_t count = 0;
    if (out == nullptr || !reader.read_u16(&count) || count > kMaxConfigListEntries) return false;
    out->clear();
    out->reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        T element{};
        if (!read_element(reader, &element)) return false;
        out->push_back(std::move(element));
    }
    return true;
}

void write_strings(BufferWriter& writer, const std::vector<std::string>& items);
bool read_strings(BufferReader& reader, std::vector<std::string>* out);

void write_value(BufferWriter& writer, const ConfigValue& value);
bool read_value(BufferReader& reader, ConfigValue* out);

void write_choice(BufferWriter& writer, const ConfigChoice& choice);
bool read_choice(BufferReader& reader, ConfigChoice* out);
void write_field_value(BufferWriter& writer, const ConfigFieldValue& field);
bool read_field_value(BufferReader& reader, ConfigFieldValue* out);
void write_error(BufferWriter& writer, const ConfigFieldError& error);
bool read_error(BufferReader& reader, ConfigFieldError* out);
void write_snapshot(BufferWriter& writer, const ConfigSnapshot& snapshot);
bool read_snapshot(BufferReader& reader, ConfigSnapshot* out);
void write_descriptor(BufferWriter& writer, const ConfigResourceDescriptor& descriptor);
bool read_descriptor(BufferReader& reader, ConfigResourceDescriptor* out);
void write_effects(BufferWriter& writer, const ConfigEffects& effects);
bool read_effects(BufferReader& reader, ConfigEffects* out);
void write_schema(BufferWriter& writer, const ConfigFieldSchema& schema);
bool read_schema(BufferReader& reader, ConfigFieldSchema* out);

}  // namespace tessnet::configuration_codec
