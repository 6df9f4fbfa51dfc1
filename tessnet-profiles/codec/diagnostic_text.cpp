/*
 * Walks a message by protobuf reflection and builds its text in one string that the helpers append
 * to. A message writes its name and hands its fields to append_field, which settles oneof groups
 * and sequences and passes single values to append_value. That switches on the C++ type and goes
 * back to append_message for a sub-message, so the nesting depth of the message is the recursion
 * depth here. Unset values and enum numbers without a name still get text instead of an error.
 */
#include "tessnet-profiles/codec/diagnostic_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "tessnet-profiles/codec/enum_names.hpp"
#include "text/utf8.hpp"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;

constexpr std::size_t kBytesShown = 32;

// A template so that to_chars sees the field's own type and gives the shortest digits that read
// back to it: a float 0.1 prints as 0.1, not as the longer digits of its double value.
template <typename Float>
void append_float(std::string& out, Float value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // A whole number comes out as bare digits, so 1 becomes 1.0 and still reads as a float. Text
    // such as 1e+30 already shows that by its exponent and stays as it is.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_hex_byte(std::string& out, std::uint8_t byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Quoted, with control characters escaped and bytes that are not UTF-8 shown as U+FFFD,
// so the text stays one valid line.
void append_quoted(std::string& out, std::string_view raw) {
    const std::string repaired =
        vantor::text::is_valid_utf8(raw) ? std::string(raw) : vantor::text::decode_utf8_lossy(raw);
    out += '"';
    for (const char c : repaired) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20, so UTF-8 text would be escaped. The unsigned copy lets them through.
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    append_hex_byte(out, byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_bytes(std::string& out, std::string_view bytes) {
    out += '[';
    out += std::to_string(bytes.size());
    out += " bytes";
    if (!bytes.empty()) {
        out += ": ";
        for (std::size_t i = 0; i < bytes.size() && i < kBytesShown; ++i) {
            append_hex_byte(out, static_cast<std::uint8_t>(bytes[i]));
        }
        // The limit counts bytes, not digits: 40 bytes print as 64 hex digits and then the dots.
        if (bytes.size() > kBytesShown) out += "...";
    }
    out += ']';
}

// Declared early because append_value and append_message call each other through append_field.
void append_message(std::string& out, const pb::Message& message);

// One value of a field; `index` < 0 reads the singular field.
void append_value(std::string& out, const pb::Message& m, const pb::FieldDescriptor& f, int index) {
    const pb::Reflection& r = *m.GetReflection();
    const bool rep = index >= 0;
    switch (f.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            out += std::to_string(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
            out += std::to_string(rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            out += std::to_string(rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            out += std::to_string(rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            append_float(out, rep ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            append_float(out, rep ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f));
            break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            out += (rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? "true" : "false";
            break;
        case pb::FieldDescriptor::CPPTYPE_ENUM: {
            const int number = rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f);
            const auto name = variant_name(*f.enum_type(), number);
            out += name ? *name : std::to_string(number);
            break;
        }
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            // The reference returned below may point into this string when the field is not stored
            // as a std::string, so it has to live until the text is appended.
            std::string scratch;
            const std::string& text = rep ? r.GetRepeatedStringReference(m, &f, index, &scratch)
                                          : r.GetStringReference(m, &f, &scratch);
            if (f.type() == pb::FieldDescriptor::TYPE_BYTES) {
                append_bytes(out, text);
            } else {
                append_quoted(out, text);
            }
            break;
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            // Reflection answers an unset sub-message with the default instance. Printing that
            // would hide the absence, and for a type that contains itself it would recurse without
            // end.
            if (!rep && !r.HasField(m, &f)) {
                out += "None";
            } else {
                append_message(out, rep ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f));
            }
            break;
    }
}

void append_field(std::string& out, const pb::Message& m, const pb::FieldDescriptor& f) {
    const pb::Reflection& r = *m.GetReflection();
    // This is null for the hidden group protobuf makes around a proto3 optional field, so such a
    // field prints under its own name like any other.
    if (const pb::OneofDescriptor* oneof = f.real_containing_oneof()) {
        out += oneof->name();
        out += ": ";
        const pb::FieldDescriptor* set = r.GetOneofFieldDescriptor(m, oneof);
        if (set == nullptr) {
            out += "None";
            return;
        }
        out += set->name();
        out += '(';
        // Oneof members cannot be repeated, so the singular read is the right one.
        append_value(out, m, *set, -1);
        out += ')';
        return;
    }
    out += f.name();
    out += ": ";
    if (!f.is_repeated()) {
        append_value(out, m, f, -1);
        return;
    }
    out += '[';
    const int count = r.FieldSize(m, &f);
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        append_value(out, m, f, i);
    }
    out += ']';
}

void append_message(std::string& out, const pb::Message& message) {
    const pb::Descriptor& d = *message.GetDescriptor();
    out += d.name();
    bool first = true;
    for (int i = 0; i < d.field_count(); ++i) {
        const pb::FieldDescriptor& f = *d.field(i);
        const pb::OneofDescriptor* oneof = f.real_containing_oneof();
        // A oneof group shows once, where its first member is declared.
        if (oneof != nullptr && oneof->field(0) != &f) continue;
        out += first ? " { " : ", ";
        first = false;
        append_field(out, message, f);
    }
    // If no field was printed, the opening brace is still missing, so both braces are written
    // here.
    out += first ? " {}" : " }";
}

}  // namespace

std::string diagnostic_text(const pb::Message& message) {
    std::string out;
    append_message(out, message);
    return out;
}

}  // namespace tessnet::profiles
