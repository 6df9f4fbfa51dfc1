// The exact codec against the stock one, over random valid messages of every profile
// message and the codec's own test shapes. They agree byte for byte (the random messages
// hold no singular -0.0, the one value they encode differently), and they decode each
// other's output, also after the wire is re-shaped with unknown fields and unpacked
// sequences, to the same message.
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tessnet-profiles/codec/diagnostic_text.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/codec/random_message.hpp"
#include "tessnet-profiles/codec/wire_format.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet/profiles/testing/codec_test.pb.h"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;
using wire::WireType;

constexpr int kMessagesPerType = 150;

// Writes seven bits at a time, lowest first, with the top bit set on all but the last byte: 300
// becomes AC 02.
void append_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::string as_string(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Top-level records of an encoding the exact encoder produced: key, wire type and the
// bytes of the whole record.
struct Record {
    // Both spans point into the bytes given to records(), so a Record must not outlive them.
    std::uint32_t number;
    WireType type;
    ByteSpan value;  // the payload of a length-delimited record
    ByteSpan whole;
};

// Splits without looking into nested messages. It expects a complete encoding, as the results of
// value() and skip() are not checked for errors.
std::vector<Record> records(const Bytes& bytes) {
    std::vector<Record> out;
    wire::Reader in(bytes);
    while (!in.done()) {
        const auto before = in.rest();
        const auto key = in.varint().value();
        // The low three bits of a key are the wire type and the rest is the field number: 0x12 is
        // field 2, length-delimited.
        Record r{static_cast<std::uint32_t>(key >> 3), static_cast<WireType>(key & 7), {}, {}};
        switch (r.type) {
            case WireType::varint:
                in.varint().value();
                break;
            case WireType::sixty_four_bit:
                in.skip(8);
                break;
            case WireType::thirty_two_bit:
                in.skip(4);
                break;
            // Any other wire type is read as length-delimited, which relies on the input coming
            // from the encoder.
            default: {
                const auto length = in.varint().value();
                // Taken after the length and before the skip, so that its first bytes are exactly
                // the payload.
                const auto after_length = in.rest();
                in.skip(length);
                r.value = after_length.first(length);
            }
        }
        // What was left before the key minus what is left now is the record's size: 5 bytes before
        // and 3 after give a record of 2.
        r.whole = before.first(before.size() - in.remaining());
        out.push_back(r);
    }
    return out;
}

// Size of the first element of a packed payload. For a varint it counts bytes up to the first one
// without the top bit, so AC 02 gives 2. The payload must start with a whole element, because the
// loop has no end check.
std::size_t element_size(WireType type, ByteSpan rest) {
    if (type == WireType::sixty_four_bit) return 8;
    if (type == WireType::thirty_two_bit) return 4;
    std::size_t n = 0;
    while (rest[n] & 0x80) ++n;
    return n + 1;
}

// The same message on the wire in another legal shape: an unknown field of each wire type
// before every known record, and packed sequences written one key per element.
Bytes reshaped(const pb::Descriptor& d, const Bytes& bytes, std::mt19937_64& rng) {
    // The lowest number the message does not declare, so that both decoders have to treat the
    // added records as unknown.
    std::uint32_t unknown = 1;
    while (d.FindFieldByNumber(static_cast<int>(unknown)) != nullptr) ++unknown;
    Bytes out;
    for (const Record& r : records(bytes)) {
        // Three of the four outcomes add an unknown record and the last adds none, so known
        // records also follow each other directly.
        switch (rng() % 4) {
            case 0:
                append_varint(out, (unknown << 3) | 0);
                append_varint(out, rng());
                break;
            case 1:
                append_varint(out, (unknown << 3) | 2);
                // A length of 2 and then two payload bytes. A decoder that failed to skip by
                // length would read FF 00 as the next key.
                out.insert(out.end(), {2, 0xFF, 0x00});
                break;
            case 2:
                append_varint(out, (unknown << 3) | 5);
                out.insert(out.end(), {1, 2, 3, 4});
                break;
            default:
                break;
        }
        const pb::FieldDescriptor* f = d.FindFieldByNumber(static_cast<int>(r.number));
        // The length-delimited check leaves alone anything that is not in packed form. The random
        // choice comes last, so packed and unpacked sequences can both occur in one message.
        if (f != nullptr && f->is_packed() && r.type == WireType::length_delimited &&
            rng() % 2 == 0) {
            // The packed record's own key says only length-delimited, so the wire type of its
            // elements has to come from the declared field type. Whatever is not fixed-width is a
            // varint, including bool, enum and zigzag types.
            const WireType element = f->type() == pb::FieldDescriptor::TYPE_DOUBLE ||
                                             f->type() == pb::FieldDescriptor::TYPE_FIXED64 ||
                                             f->type() == pb::FieldDescriptor::TYPE_SFIXED64
                                         ? WireType::sixty_four_bit
                                     : f->type() == pb::FieldDescriptor::TYPE_FLOAT ||
                                             f->type() == pb::FieldDescriptor::TYPE_FIXED32 ||
                                             f->type() == pb::FieldDescriptor::TYPE_SFIXED32
                                         ? WireType::thirty_two_bit
                                         : WireType::varint;
            for (std::size_t at = 0; at < r.value.size();) {
                const std::size_t n = element_size(element, r.value.subspan(at));
                // Each element gets a key with its own wire type: for field 3, a varint has key 24
                // and a double key 25.
                append_varint(out, (r.number << 3) | static_cast<std::uint32_t>(element));
                out.insert(out.end(), r.value.begin() + static_cast<std::ptrdiff_t>(at),
                           r.value.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
            }
            // The packed record is now fully replaced. Copying it as well would give every element
            // twice.
            continue;
        }
        // Copied whole, so a nested message keeps its inner shape and only the top level changes.
        out.insert(out.end(), r.whole.begin(), r.whole.end());
    }
    return out;
}

std::vector<const pb::Descriptor*> all_types() {
    auto types = profile_messages();
    types.push_back(tessnet::profiles::testing::AllScalars::descriptor());
    types.push_back(tessnet::profiles::testing::Node::descriptor());
    return types;
}

class Differential : public ::testing::TestWithParam<const pb::Descriptor*> {};

TEST_P(Differential, AgreesWithStockProtobuf) {
    const pb::Descriptor& d = *GetParam();
    const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(&d);
    ASSERT_NE(prototype, nullptr);
    // Seeding from the type's name gives each type its own sequence, independent of which other
    // tests run. A failure repeats as long as std::hash gives the same value for the name.
    std::mt19937_64 rng(std::hash<std::string>{}(d.full_name()));
    for (int i = 0; i < kMessagesPerType; ++i) {
        std::unique_ptr<pb::Message> original(prototype->New());
        testing::fill_random(*original, rng);
        // Adds the message's text to any failure below, since random input could not be told from
        // the assertion alone.
        SCOPED_TRACE(diagnostic_text(*original));

        const Bytes ours = encode(*original);
        const std::string stock = original->SerializeAsString();
        ASSERT_EQ(as_string(ours), stock);
        ASSERT_EQ(encoded_size(*original), ours.size());

        std::unique_ptr<pb::Message> back(prototype->New());
        const auto error = decode(ours, back.get());
        ASSERT_FALSE(error) << error->text();
        // Compares through the stock encoder, so an error shared by our encoder and decoder cannot
        // cancel itself out.
        ASSERT_EQ(back->SerializeAsString(), stock);

        const Bytes other_shape = reshaped(d, ours, rng);
        std::unique_ptr<pb::Message> from_other(prototype->New());
        const auto other_error = decode(other_shape, from_other.get());
        ASSERT_FALSE(other_error) << other_error->text() << "\n"
                                  << vantor::testing::to_hex(other_shape);
        // Equal bytes show that the unpacked elements were gathered in order and that the unknown
        // fields left no trace.
        ASSERT_EQ(encode(*from_other), ours);

        std::unique_ptr<pb::Message> stock_other(prototype->New());
        ASSERT_TRUE(
            stock_other->ParseFromArray(other_shape.data(), static_cast<int>(other_shape.size())));
        // The stock parser keeps unknown fields and would write them out again, so they have to go
        // before the comparison.
        stock_other->DiscardUnknownFields();
        ASSERT_EQ(stock_other->SerializeAsString(), stock);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMessage, Differential, ::testing::ValuesIn(all_types()),
                         [](const ::testing::TestParamInfo<const pb::Descriptor*>& type) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so the dots of the full name are replaced.
                             std::string name = type.param->full_name();
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tessnet::profiles
