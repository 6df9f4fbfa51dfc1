/*
 * Encodes messages through protobuf reflection in two passes and decodes them behind a wire check.
 * The sizing pass computes the body size and records the length of each sub-message and packed
 * run; the writing pass then consumes those lengths in the same order to fill a buffer allocated
 * once. Both passes choose their fields through one shared function and must branch alike on field
 * kinds, or the recorded lengths go to the wrong fields. Decoding checks the raw bytes against the
 * descriptor before the generated parser touches the message.
 */
#include "tessnet-profiles/codec/exact_codec.hpp"

#include <google/protobuf/descriptor.pb.h>

#include <bit>
#include <climits>
#include <cstdlib>
#include <string>

#include "tessnet-profiles/codec/wire_check.hpp"
#include "tessnet-profiles/codec/wire_format.hpp"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;
using wire::WireType;
using FieldList = std::vector<const pb::FieldDescriptor*>;

// Gives the wire type of one element. A packed sequence still travels as length-delimited, which
// the repeated() methods handle themselves.
WireType scalar_wire_type(const pb::FieldDescriptor& field) {
    switch (field.type()) {
        case pb::FieldDescriptor::TYPE_DOUBLE:
        case pb::FieldDescriptor::TYPE_FIXED64:
        case pb::FieldDescriptor::TYPE_SFIXED64:
            return WireType::sixty_four_bit;
        case pb::FieldDescriptor::TYPE_FLOAT:
        case pb::FieldDescriptor::TYPE_FIXED32:
        case pb::FieldDescriptor::TYPE_SFIXED32:
            return WireType::thirty_two_bit;
        default:
            // Plain and zigzag integers, bool and enum all go out as varints; scalar_bits() has
            // already put them in varint form.
            return WireType::varint;
    }
}

// Judges the element type only, so a packed run of numbers is not length-delimited by this test.
bool is_length_delimited(const pb::FieldDescriptor& field) {
    const auto type = field.type();
    return type == pb::FieldDescriptor::TYPE_STRING || type == pb::FieldDescriptor::TYPE_BYTES ||
           type == pb::FieldDescriptor::TYPE_MESSAGE;
}

// A scalar element as it goes on the wire: the varint value, or the bits of a fixed width.
// `index` < 0 reads the singular field.
std::uint64_t scalar_bits(const pb::Message& m, const pb::Reflection& r,
                          const pb::FieldDescriptor& f, int index) {
    const bool rep = index >= 0;
    // Negative int32 and enum values are widened with their sign, as protobuf requires: -1 becomes
    // 64 one-bits and takes ten varint bytes, not five.
    const auto sign_extended = [](std::int32_t v) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    };
    switch (f.type()) {
        case pb::FieldDescriptor::TYPE_DOUBLE:
            return std::bit_cast<std::uint64_t>(rep ? r.GetRepeatedDouble(m, &f, index)
                                                    : r.GetDouble(m, &f));
        case pb::FieldDescriptor::TYPE_FLOAT:
            // The 32 bits are zero-extended into the 64-bit result; Encoder::scalar() narrows them
            // again without loss.
            return std::bit_cast<std::uint32_t>(rep ? r.GetRepeatedFloat(m, &f, index)
                                                    : r.GetFloat(m, &f));
        case pb::FieldDescriptor::TYPE_INT64:
        case pb::FieldDescriptor::TYPE_SFIXED64:
            return static_cast<std::uint64_t>(rep ? r.GetRepeatedInt64(m, &f, index)
                                                  : r.GetInt64(m, &f));
        case pb::FieldDescriptor::TYPE_SINT64:
            return wire::zigzag64(rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f));
        case pb::FieldDescriptor::TYPE_UINT64:
        case pb::FieldDescriptor::TYPE_FIXED64:
            return rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f);
        case pb::FieldDescriptor::TYPE_INT32:
            return sign_extended(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
        case pb::FieldDescriptor::TYPE_SFIXED32:
            // Going through uint32 avoids sign extension, since a fixed-width field carries just
            // its 32 bits: -2 gives FFFFFFFE.
            return static_cast<std::uint32_t>(rep ? r.GetRepeatedInt32(m, &f, index)
                                                  : r.GetInt32(m, &f));
        case pb::FieldDescriptor::TYPE_SINT32:
            return wire::zigzag32(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
        case pb::FieldDescriptor::TYPE_UINT32:
        case pb::FieldDescriptor::TYPE_FIXED32:
            return rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f);
        case pb::FieldDescriptor::TYPE_BOOL:
            return (rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? 1 : 0;
        case pb::FieldDescriptor::TYPE_ENUM:
            return sign_extended(rep ? r.GetRepeatedEnumValue(m, &f, index)
                                     : r.GetEnumValue(m, &f));
        // String, bytes and message fields have no scalar bits; the callers branch them off before
        // asking.
        default:
            return 0;
    }
}

// Only a varint's size depends on the value; fixed widths cost the same for zero as for the
// largest number.
std::size_t scalar_size(WireType type, std::uint64_t bits) {
    switch (type) {
        case WireType::sixty_four_bit:
            return 8;
        case WireType::thirty_two_bit:
            return 4;
        default:
            return wire::varint_size(bits);
    }
}

// Reads the field as a singular one, so it must not be called on a repeated field.
bool singular_holds_default(const pb::Message& m, const pb::Reflection& r,
                            const pb::FieldDescriptor& f) {
    switch (f.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            // Comparison by value makes -0.0 count as default, while NaN equals nothing and is
            // therefore written.
            return r.GetDouble(m, &f) == 0.0;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            return r.GetFloat(m, &f) == 0.0f;
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            return r.GetStringReference(m, &f, &scratch).empty();
        }
        // Presence decides for a message, not content: a present but empty sub-message is not a
        // default.
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            return !r.HasField(m, &f);
        default:
            // Integers, bool and enums are default exactly when their wire bits are zero, and
            // zigzag also maps 0 to 0.
            return scalar_bits(m, r, f, -1) == 0;
    }
}

// What is written, ascending by number: the fields reflection reports as set, less the
// floating-point scalars outside a oneof that compare equal to zero (reflection tells
// presence by bits and would keep -0.0). Map entries track presence by has-bits; they
// follow the value rule of every other message instead.
void written_fields(const pb::Message& m, const pb::Reflection& r, FieldList& fields) {
    const pb::Descriptor& d = *m.GetDescriptor();
    if (d.options().map_entry()) {
        fields.clear();
        // The key is field 1 and the value field 2 of a map entry, so this order keeps the numbers
        // ascending.
        for (const pb::FieldDescriptor* f : {d.map_key(), d.map_value()}) {
            if (!singular_holds_default(m, r, *f)) fields.push_back(f);
        }
        return;
    }
    r.ListFields(m, &fields);
    // Sequences stay even if every element is zero, and a oneof member stays because its presence
    // records the choice.
    std::erase_if(fields, [&](const pb::FieldDescriptor* f) {
        if (f->is_repeated() || f->real_containing_oneof() != nullptr) return false;
        const auto type = f->cpp_type();
        return (type == pb::FieldDescriptor::CPPTYPE_DOUBLE ||
                type == pb::FieldDescriptor::CPPTYPE_FLOAT) &&
               singular_holds_default(m, r, *f);
    });
}

// The key holds the field number shifted left by three bits plus the wire type, so it grows with
// the number: field 15 still fits one byte, field 16 gives at least 128 and needs two.
std::size_t key_size(const pb::FieldDescriptor& f, WireType type) {
    return wire::varint_size(wire::make_key(static_cast<std::uint32_t>(f.number()), type));
}

// The first pass: the body size of a message, recording the length of every
// length-delimited run (sub-messages and packed sequences) in the order the writer meets
// them.
class Sizer {
  public:
    explicit Sizer(std::vector<std::size_t>& lengths) : lengths_(lengths) {}

    std::size_t body(const pb::Message& m) {
        const pb::Reflection& r = *m.GetReflection();
        FieldList fields;
        written_fields(m, r, fields);
        std::size_t size = 0;
        for (const pb::FieldDescriptor* f : fields) {
            size += f->is_repeated() ? repeated(m, r, *f) : singular(m, r, *f);
        }
        return size;
    }

  private:
    // Size of a whole length-delimited field. For a field number below 16 and a length of 200 this
    // is 1 key byte, 2 length bytes and 200 content bytes, 203 in all.
    std::size_t delimited(const pb::FieldDescriptor& f, std::size_t length) {
        return key_size(f, WireType::length_delimited) + wire::varint_size(length) + length;
    }

    std::size_t sub_message(const pb::FieldDescriptor& f, const pb::Message& sub) {
        // The slot is reserved before descending because the writer needs the outer length before
        // any inner one. For A holding B the list must read A, B; appending after the recursion
        // would give B, A. An index is kept rather than a reference, since nested calls may
        // reallocate the vector.
        const std::size_t slot = lengths_.size();
        lengths_.push_back(0);
        const std::size_t length = body(sub);
        lengths_[slot] = length;
        return delimited(f, length);
    }

    std::size_t singular(const pb::Message& m, const pb::Reflection& r,
                         const pb::FieldDescriptor& f) {
        if (f.type() == pb::FieldDescriptor::TYPE_MESSAGE)
            return sub_message(f, r.GetMessage(m, &f));
        // String and bytes lengths are not recorded: the writer can read them again from the field
        // at no cost.
        if (is_length_delimited(f)) {
            std::string scratch;
            return delimited(f, r.GetStringReference(m, &f, &scratch).size());
        }
        const WireType type = scalar_wire_type(f);
        return key_size(f, type) + scalar_size(type, scalar_bits(m, r, f, -1));
    }

    std::size_t repeated(const pb::Message& m, const pb::Reflection& r,
                         const pb::FieldDescriptor& f) {
        const int count = r.FieldSize(m, &f);
        std::size_t size = 0;
        if (f.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
            for (int i = 0; i < count; ++i) size += sub_message(f, r.GetRepeatedMessage(m, &f, i));
            return size;
        }
        if (is_length_delimited(f)) {
            std::string scratch;
            for (int i = 0; i < count; ++i) {
                size += delimited(f, r.GetRepeatedStringReference(m, &f, i, &scratch).size());
            }
            return size;
        }
        const WireType type = scalar_wire_type(f);
        for (int i = 0; i < count; ++i) size += scalar_size(type, scalar_bits(m, r, f, i));
        // Unpacked elements each carry their own key. Two one-byte values under a two-byte key
        // take 2 + 2 * 2 = 6 bytes.
        if (!f.is_packed()) return size + static_cast<std::size_t>(count) * key_size(f, type);
        // A packed run gets one slot. Appending after the loop is fine here, as scalar elements
        // record no lengths of their own.
        lengths_.push_back(size);
        return delimited(f, size);
    }

    std::vector<std::size_t>& lengths_;
};

// The second pass: writes what the first one measured, taking the recorded lengths in turn.
class Encoder {
  public:
    Encoder(wire::Writer& out, const std::vector<std::size_t>& lengths)
        : out_(out), lengths_(lengths) {}

    void body(const pb::Message& m) {
        const pb::Reflection& r = *m.GetReflection();
        FieldList fields;
        written_fields(m, r, fields);
        for (const pb::FieldDescriptor* f : fields) {
            if (f->is_repeated()) {
                repeated(m, r, *f);
            } else {
                singular(m, r, *f);
            }
        }
    }

  private:
    std::uint32_t number(const pb::FieldDescriptor& f) const {
        return static_cast<std::uint32_t>(f.number());
    }

    void sub_message(const pb::FieldDescriptor& f, const pb::Message& sub) {
        out_.key(number(f), WireType::length_delimited);
        // Takes the slot Sizer::sub_message() reserved, and must do so before body() consumes the
        // slots of nested messages.
        out_.varint(lengths_[next_++]);
        body(sub);
    }

    void text(const pb::FieldDescriptor& f, const std::string& bytes) {
        out_.key(number(f), WireType::length_delimited);
        out_.varint(bytes.size());
        out_.raw(bytes);
    }

    void scalar(WireType type, std::uint64_t bits) {
        switch (type) {
            case WireType::sixty_four_bit:
                out_.fixed64(bits);
                break;
            case WireType::thirty_two_bit:
                out_.fixed32(static_cast<std::uint32_t>(bits));
                break;
            default:
                out_.varint(bits);
                break;
        }
    }

    // Must take the same branches as Sizer::singular(); a field kind handled in one alone would
    // make size and output disagree.
    void singular(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor& f) {
        if (f.type() == pb::FieldDescriptor::TYPE_MESSAGE)
            return sub_message(f, r.GetMessage(m, &f));
        if (is_length_delimited(f)) {
            // The returned reference may point into `scratch`, which therefore has to live until
            // text() has written the bytes.
            std::string scratch;
            return text(f, r.GetStringReference(m, &f, &scratch));
        }
        const WireType type = scalar_wire_type(f);
        out_.key(number(f), type);
        scalar(type, scalar_bits(m, r, f, -1));
    }

    void repeated(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor& f) {
        const int count = r.FieldSize(m, &f);
        if (f.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
            for (int i = 0; i < count; ++i) sub_message(f, r.GetRepeatedMessage(m, &f, i));
            return;
        }
        if (is_length_delimited(f)) {
            std::string scratch;
            for (int i = 0; i < count; ++i)
                text(f, r.GetRepeatedStringReference(m, &f, i, &scratch));
            return;
        }
        const WireType type = scalar_wire_type(f);
        if (f.is_packed()) {
            out_.key(number(f), WireType::length_delimited);
            // The run's length stands in for the per-element keys, so the elements follow with
            // nothing between them.
            out_.varint(lengths_[next_++]);
            for (int i = 0; i < count; ++i) scalar(type, scalar_bits(m, r, f, i));
            return;
        }
        for (int i = 0; i < count; ++i) {
            out_.key(number(f), type);
            scalar(type, scalar_bits(m, r, f, i));
        }
    }

    wire::Writer& out_;
    const std::vector<std::size_t>& lengths_;
    // Index of the next unused length. It only moves forward, so an Encoder serves one top-level
    // body() call.
    std::size_t next_ = 0;
};

}  // namespace

// Runs the sizing pass alone and throws the recorded lengths away; encode() repeats that work, so
// calling this first saves nothing.
std::size_t encoded_size(const pb::Message& message) {
    std::vector<std::size_t> lengths;
    return Sizer(lengths).body(message);
}

Bytes encode(const pb::Message& message) {
    std::vector<std::size_t> lengths;
    const std::size_t size = Sizer(lengths).body(message);
    Bytes out(size);
    // The writer receives a start pointer and no end, so the buffer must already have its full
    // measured size.
    wire::Writer writer(out.data());
    Encoder(writer, lengths).body(message);
    // Both passes walk the same fields of an unchanged message; a mismatch is a bug here.
    if (writer.position() != out.data() + out.size()) std::abort();
    return out;
}

std::optional<DecodeError> decode(ByteSpan bytes, pb::Message* out) {
    // ParseFromArray takes its length as an int; this bound makes the cast below lossless.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return DecodeError("message too large");
    // The concrete type of *out selects the schema, so `out` must not be null. Nothing has been
    // written to *out yet, so a refusal here leaves its old content in place.
    auto outcome = detail::check_wire(*out->GetDescriptor(), bytes);
    if (outcome.error) return std::move(outcome.error);
    // The check admits only what the generated parser accepts as well (the fuzz target holds
    // it to that); should it still refuse, the message is left empty rather than partial.
    if (!out->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        out->Clear();
        return DecodeError("invalid message");
    }
    // The generated parser stores unknown fields inside the message. They are dropped on request
    // of the check's flag, which spares ordinary payloads a walk over the whole message tree.
    if (outcome.saw_unknown_fields) out->DiscardUnknownFields();
    return std::nullopt;
}

}  // namespace tessnet::profiles
