/*
 * Walks a payload once against a message descriptor and stops at the first error, without building
 * a message. check_wire starts message() at depth 0; each key it reads leads to known_field when
 * the descriptor has the number, and to skip otherwise. A sub-message is walked through a reader
 * split off by its length, so it cannot run into its parent's bytes, while a group shares its
 * parent's reader and runs until its end key. On failure, each message level whose known field
 * failed adds its step while the calls return, so the path is built innermost first.
 */
#include "tessnet-profiles/codec/wire_check.hpp"

#include <string>

#include "tessnet-profiles/codec/wire_format.hpp"
#include "text/utf8.hpp"

namespace tessnet::profiles::detail {
namespace {

namespace pb = google::protobuf;
using wire::Reader;
using wire::WireType;

using MaybeError = std::optional<DecodeError>;

// For a repeated field this is the wire type of a single element, not of a packed run; known_field
// uses it for both forms. The default takes in the integers, bool, enums and the zigzag types.
WireType native_wire_type(const pb::FieldDescriptor& field) {
    switch (field.type()) {
        case pb::FieldDescriptor::TYPE_DOUBLE:
        case pb::FieldDescriptor::TYPE_FIXED64:
        case pb::FieldDescriptor::TYPE_SFIXED64:
            return WireType::sixty_four_bit;
        case pb::FieldDescriptor::TYPE_FLOAT:
        case pb::FieldDescriptor::TYPE_FIXED32:
        case pb::FieldDescriptor::TYPE_SFIXED32:
            return WireType::thirty_two_bit;
        case pb::FieldDescriptor::TYPE_STRING:
        case pb::FieldDescriptor::TYPE_BYTES:
        case pb::FieldDescriptor::TYPE_MESSAGE:
            return WireType::length_delimited;
        case pb::FieldDescriptor::TYPE_GROUP:
            return WireType::start_group;
        default:
            return WireType::varint;
    }
}

// The name a decode error shows for a field: a oneof member stands for its group.
const std::string& path_name(const pb::FieldDescriptor& field) {
    // The real oneof leaves out the synthetic one that protobuf makes for a proto3 optional field,
    // so such a field keeps its own name.
    const pb::OneofDescriptor* oneof = field.real_containing_oneof();
    return oneof != nullptr ? oneof->name() : field.name();
}

// Keys and lengths are 32-bit quantities: at most five varint bytes.
std::optional<std::uint64_t> read_short_varint(Reader& in) {
    // The bytes used are counted, because the value alone does not show an overlong form: 88 80 80
    // 80 80 00 decodes to 8 but takes six bytes and is refused. Five bytes can still carry 35
    // bits, so read_key checks the 32-bit range itself.
    const std::size_t before = in.remaining();
    auto value = in.varint();
    if (!value || before - in.remaining() > 5) return std::nullopt;
    return value;
}

class WireCheck {
  public:
    // The reader is taken by value: a sub-message's body was already split off from the parent's
    // reader, which stands behind it. An empty body is valid.
    MaybeError message(const pb::Descriptor& descriptor, Reader in, int depth) {
        while (!in.done()) {
            std::uint32_t number = 0;
            WireType type{};
            if (auto error = read_key(in, number, type)) return error;
            // A group's own end key is consumed inside skip, so one that turns up here has no
            // opener.
            if (type == WireType::end_group) return DecodeError("unexpected end group tag");
            const pb::FieldDescriptor* field =
                descriptor.FindFieldByNumber(static_cast<int>(number));
            if (field == nullptr) {
                // Set before skipping, so it holds even if the unknown field turns out to be
                // malformed. Errors from skip or read_key get no step at this level, only from the
                // levels above.
                saw_unknown_fields = true;
                if (auto error = skip(type, number, in, depth)) return error;
                continue;
            }
            if (auto error = known_field(*field, type, in, depth)) {
                error->push(descriptor.name(), path_name(*field));
                return error;
            }
        }
        return std::nullopt;
    }

    bool saw_unknown_fields = false;

  private:
    static MaybeError read_key(Reader& in, std::uint32_t& number, WireType& type) {
        const auto key = read_short_varint(in);
        if (!key) return DecodeError("invalid varint");
        if (*key > 0xFFFFFFFFu) return DecodeError("invalid key value: " + std::to_string(*key));
        // The low three bits are the wire type and the rest is the number: 0x0F is 15, so type 7
        // of field 1, which is refused. This test comes before the one for number 0, so key 07 is
        // reported as a bad wire type.
        const auto wire_type = static_cast<std::uint32_t>(*key & 7);
        if (wire_type > 5) {
            return DecodeError("invalid wire type value: " + std::to_string(wire_type));
        }
        number = static_cast<std::uint32_t>(*key >> 3);
        type = static_cast<WireType>(wire_type);
        if (number == 0) return DecodeError("invalid tag value: 0");
        return std::nullopt;
    }

    // Checks only that the value is complete and well formed; a varint is not compared with the
    // range of the field's type.
    static MaybeError scalar(WireType type, Reader& in) {
        switch (type) {
            case WireType::varint:
                if (!in.varint()) return DecodeError("invalid varint");
                return std::nullopt;
            case WireType::sixty_four_bit:
                if (!in.skip(8)) return DecodeError("buffer underflow");
                return std::nullopt;
            case WireType::thirty_two_bit:
                if (!in.skip(4)) return DecodeError("buffer underflow");
                return std::nullopt;
            default:
                return DecodeError("invalid wire type value");
        }
    }

    static MaybeError length_delimited(Reader& in, std::optional<Reader>& body) {
        const auto length = read_short_varint(in);
        if (!length) return DecodeError("invalid varint");
        // take moves the outer reader past the whole body at once, so the caller goes on behind it
        // whether or not the body is read. With 0A 05 61, five bytes are asked for and one is
        // left, so it fails.
        body = in.take(static_cast<std::size_t>(*length));
        if (!body) return DecodeError("buffer underflow");
        return std::nullopt;
    }

    MaybeError known_field(const pb::FieldDescriptor& field, WireType type, Reader& in, int depth) {
        const WireType expected = native_wire_type(field);
        // Packed runs are accepted whatever the schema's packed option says. The is_packable test
        // keeps repeated strings, bytes and messages out, as their length-delimited form is a
        // single element.
        if (field.is_repeated() && field.is_packable() && type == WireType::length_delimited) {
            std::optional<Reader> run;
            if (auto error = length_delimited(in, run)) return error;
            // A run has to end exactly on an element: three bytes of a fixed64 sequence fail on
            // the first one. An empty run passes.
            while (!run->done()) {
                if (auto error = scalar(expected, *run)) return error;
            }
            return std::nullopt;
        }
        if (type != expected) {
            return DecodeError("invalid wire type: " + std::string(wire::wire_type_name(type)) +
                               " (expected " + std::string(wire::wire_type_name(expected)) + ")");
        }
        switch (field.type()) {
            case pb::FieldDescriptor::TYPE_MESSAGE: {
                // The root has depth 0, so a message at depth 99 may open one at 100, and that one
                // may open no more. Testing before the recursion also bounds the use of the stack.
                if (depth >= kMaxNestingDepth) return DecodeError("recursion limit reached");
                std::optional<Reader> body;
                if (auto error = length_delimited(in, body)) return error;
                return message(*field.message_type(), *body, depth + 1);
            }
            case pb::FieldDescriptor::TYPE_STRING: {
                std::optional<Reader> body;
                if (auto error = length_delimited(in, body)) return error;
                if (!vantor::text::is_valid_utf8(body->rest())) {
                    return DecodeError("invalid string value: data is not UTF-8 encoded");
                }
                return std::nullopt;
            }
            case pb::FieldDescriptor::TYPE_BYTES: {
                std::optional<Reader> body;
                return length_delimited(in, body);
            }
            case pb::FieldDescriptor::TYPE_GROUP:
                // Groups exist only in proto2 schemas; checked for shape like unknown ones.
                return skip(type, static_cast<std::uint32_t>(field.number()), in, depth);
            default:
                return scalar(type, in);
        }
    }

    MaybeError skip(WireType type, std::uint32_t number, Reader& in, int depth) {
        switch (type) {
            case WireType::length_delimited: {
                std::optional<Reader> body;
                return length_delimited(in, body);
            }
            case WireType::start_group: {
                if (depth >= kMaxNestingDepth) return DecodeError("recursion limit reached");
                // A group carries no length, so only its end key stops the loop; if the bytes run
                // out first, read_key fails with "invalid varint".
                for (;;) {
                    std::uint32_t inner_number = 0;
                    WireType inner_type{};
                    if (auto error = read_key(in, inner_number, inner_type)) return error;
                    if (inner_type == WireType::end_group) {
                        // The end key has to repeat the opening number: 1B opens group 3 and 24
                        // closes group 4, which is refused.
                        if (inner_number != number) return DecodeError("unexpected end group tag");
                        return std::nullopt;
                    }
                    if (auto error = skip(inner_type, inner_number, in, depth + 1)) return error;
                }
            }
            case WireType::end_group:
                return DecodeError("unexpected end group tag");
            default:
                return scalar(type, in);
        }
    }
};

}  // namespace

WireCheckOutcome check_wire(const pb::Descriptor& message, std::span<const std::uint8_t> bytes) {
    WireCheck check;
    WireCheckOutcome outcome;
    // Has to run before the flag is copied below. After an error the flag covers only the fields
    // reached until then.
    outcome.error = check.message(message, Reader(bytes), 0);
    outcome.saw_unknown_fields = check.saw_unknown_fields;
    return outcome;
}

}  // namespace tessnet::profiles::detail
