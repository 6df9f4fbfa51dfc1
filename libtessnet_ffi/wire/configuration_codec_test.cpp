/*
 * Checks the configuration codec against golden bytes, hand-built payloads and round trips. Two
 * helpers recur: one turns a refused write into an empty vector, the other demands that a read
 * consume the whole input. The schema tests patch single bytes at fixed offsets, which hold only
 * while the sample schema keeps its one-letter texts and its single choice.
 */
#include "libtessnet_ffi/wire/configuration_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/golden.hpp"

namespace tessnet::configuration_codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vantor::testing::golden;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Empty stands for a refusal. It cannot be mistaken for an encoding, since each writer used here
// puts out at least one byte: a tag, a count, a length or an enumeration.
template <typename T, typename Write>
Bytes written(const T& value, Write write) {
    BufferWriter w;
    write(w, value);
    return w.ok ? w.bytes : Bytes{};
}

// Bytes left over count as a failure, which exposes a reader that stops early.
template <typename T, typename Read>
bool read_all(const Bytes& bytes, T* out, Read read) {
    BufferReader r{&bytes};
    return read(r, out) && r.at_end();
}

// Only the kind is set; the payload members keep their defaults.
ConfigValue value_of(ConfigValueType kind) {
    ConfigValue v;
    v.kind = kind;
    return v;
}

std::vector<ConfigValue> one_value_of_each_kind() {
    std::vector<ConfigValue> values(7);
    values[0].kind = ConfigValueType::boolean;
    values[0].bool_value = true;
    values[1].kind = ConfigValueType::int64;
    values[1].int_value = -2;
    values[2].kind = ConfigValueType::float64;
    // The smallest subnormal still counts as finite.
    values[2].double_value = std::numeric_limits<double>::denorm_min();
    // No kind is set because text is the default. The length is given because the literal holds a
    // zero byte, where a plain conversion would stop after four characters.
    values[3].text_value = std::string("zero\0byte", 9);
    values[4].kind = ConfigValueType::text_list;
    values[4].text_values = {"a", ""};
    values[5].kind = ConfigValueType::float64_list;
    values[5].double_values = {std::numeric_limits<double>::max(), -1.5};
    values[6].kind = ConfigValueType::unset;
    return values;
}

TEST(ConfigValueCodec, WorkedExamples) {
    ConfigFieldValue field{"a", value_of(ConfigValueType::int64)};
    field.value.int_value = 1;
    EXPECT_EQ(written(field, write_field_value), golden("config.field_value.a_int64_1"));
    EXPECT_EQ(written(value_of(ConfigValueType::unset), write_value), golden("config.value.unset"));
    EXPECT_EQ(written(value_of(ConfigValueType::text_list), write_value),
              golden("config.value.empty_text_list"));

    ConfigValue list;
    ASSERT_TRUE(read_all(golden("config.value.float64_list"), &list, read_value));
    ASSERT_EQ(list.double_values.size(), 2u);
    EXPECT_EQ(list.double_values[0], 1.5);
    // The sign bit is tested because == cannot tell -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(list.double_values[1]));
    EXPECT_EQ(written(list, write_value), golden("config.value.float64_list"));
}

TEST(ConfigValueCodec, EveryKindRoundTrips) {
    for (const ConfigValue& value : one_value_of_each_kind()) {
        SCOPED_TRACE(static_cast<int>(value.kind));
        const Bytes bytes = written(value, write_value);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(value.kind));
        ConfigValue out;
        // A reader that did not reset its output would keep this in the other kinds and differ
        // from the value written.
        out.text_values = {"stale"};
        ASSERT_TRUE(read_all(bytes, &out, read_value));
        EXPECT_EQ(out, value);
    }
}

TEST(ConfigValueCodec, DefaultIsAnEmptyText) {
    const ConfigValue value;
    EXPECT_EQ(value.kind, ConfigValueType::text);
    // Tag 4 and a length of zero.
    EXPECT_EQ(written(value, write_value), (Bytes{0x04, 0x00, 0x00}));
}

TEST(ConfigValueCodec, MalformedValuesFail) {
    const Bytes cases[] = {
        {},
        {0x00},
        {0x08},
        {0xFF},
        {0x01, 0x02},                                      // bool byte 2
        {0x01},                                            // bool missing
        {0x02, 1, 0, 0, 0, 0, 0, 0},                       // int64 short
        {0x03, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F},              // NaN
        {0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F},              // +infinity
        {0x03, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF},              // -infinity
        {0x04, 0x02, 0x00, 'a'},                           // short text
        {0x06, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F},  // non-finite element
        {0x06, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},  // element missing
    };
    for (const Bytes& bytes : cases) {
        ConfigValue out;
        BufferReader r{&bytes};
        // Called directly, so the failure has to come from read_value and not from a check for
        // leftover bytes.
        EXPECT_FALSE(read_value(r, &out)) << vantor::testing::to_hex(bytes);
    }
    ConfigValue out;
    // Unset has no payload, so the tag alone is a whole value.
    EXPECT_TRUE(read_all(Bytes{0x07}, &out, read_value));
    EXPECT_EQ(out.kind, ConfigValueType::unset);
    const Bytes unset = golden("config.value.unset");
    BufferReader r{&unset};
    EXPECT_FALSE(read_value(r, nullptr));
}

TEST(ConfigValueCodec, NonFiniteDoublesAreNotWritten) {
    for (const double bad : {kNaN, kInfinity, -kInfinity}) {
        ConfigValue single = value_of(ConfigValueType::float64);
        single.double_value = bad;
        EXPECT_TRUE(written(single, write_value).empty());
        ConfigValue list = value_of(ConfigValueType::float64_list);
        // The good element ahead of the bad one is written, but the cleared ok refuses the list as
        // a whole.
        list.double_values = {1.0, bad};
        EXPECT_TRUE(written(list, write_value).empty());
    }
    ConfigValue negative_zero = value_of(ConfigValueType::float64);
    negative_zero.double_value = -0.0;
    ConfigValue out;
    ASSERT_TRUE(read_all(written(negative_zero, write_value), &out, read_value));
    EXPECT_TRUE(std::signbit(out.double_value));
}

TEST(ConfigListCodec, AtMost256EntriesEachWay) {
    const std::vector<std::string> full(256, "x");
    const Bytes bytes = written(full, write_strings);
    // A 2-byte count, then 256 texts of 2 length bytes and one letter: 770.
    ASSERT_EQ(bytes.size(), 2u + 256u * 3u);
    std::vector<std::string> out;
    ASSERT_TRUE(read_all(bytes, &out, read_strings));
    EXPECT_EQ(out, full);

    EXPECT_TRUE(written(std::vector<std::string>(257, "x"), write_strings).empty());
    BufferWriter w;
    write_strings(w, std::vector<std::string>(257, "x"));
    EXPECT_TRUE(w.bytes.empty());  // not even the count

    // 256 is 00 01 on the wire and 257 is 01 01. A 257th text is appended too, so the count is
    // what fails and not a shortage of bytes.
    Bytes over = bytes;
    over[0] = 0x01;
    over[1] = 0x01;  // 257
    over.insert(over.end(), {0x01, 0x00, 'x'});
    out = {"keep"};
    BufferReader r{&over};
    EXPECT_FALSE(read_strings(r, &out));
    // The list is short enough; its one text is a byte over 1024.
    EXPECT_TRUE(written(std::vector<std::string>{std::string(1025, 'x')}, write_strings).empty());
}

// Each text is one letter and the choice takes four bytes, so this encodes to 49 bytes with
// value_type at 9, minimum at 14..21, maximum at 23..30, update_policy at 43, has_default_value at
// 47 and advanced at 48. Changing the sample shifts the offsets used below.
ConfigFieldSchema channel_schema() {
    ConfigFieldSchema s;
    s.path = "p";
    s.title = "t";
    s.description = "d";
    s.value_type = ConfigValueType::int64;
    s.validation_pattern = "v";
    s.choices = {{value_of(ConfigValueType::unset), "c"}};
    s.group_path = "g";
    s.update_policy = ConfigUpdatePolicy::rebuild_required;
    s.unit = "u";
    s.advanced = true;
    return s;
}

TEST(ConfigFieldSchemaCodec, WireOrderDiffersFromDeclarationOrder) {
    ConfigFieldSchema s = channel_schema();
    // Three texts of 3 bytes each, value_type 2 for int64, then required, read_only, sensitive and
    // has_minimum.
    Bytes expected = {1, 0, 'p', 1, 0, 't', 1, 0, 'd', 2, 0, 0, 0, 0};
    expected.insert(expected.end(), 8, 0);  // minimum, written although has_minimum is 0
    // has_maximum, followed by the maximum itself.
    expected.push_back(0);
    expected.insert(expected.end(), 8, 0);
    // pattern, one choice (unset, "c"), then group_path, policy, unit, no default, advanced.
    expected.insert(expected.end(), {1, 0, 'v', 1, 0, 7, 1, 0, 'c', 1, 0, 'g', 5, 1, 0, 'u', 0, 1});
    EXPECT_EQ(written(s, write_schema), expected);
    s.has_default_value = true;
    s.default_value = value_of(ConfigValueType::unset);
    const Bytes with_default = written(s, write_schema);
    // The flag, the one-byte unset value, then advanced: the default sits between the last two
    // flags.
    EXPECT_EQ(Bytes(with_default.end() - 3, with_default.end()), (Bytes{1, 7, 1}));
}

TEST(ConfigFieldSchemaCodec, DefaultValueOnlyWhenFlagged) {
    ConfigFieldSchema s = channel_schema();
    s.default_value.text_value = "not on the wire";
    ConfigFieldSchema out;
    // Stale content that the reader has to clear, since the flag is false and no default follows.
    out.default_value = value_of(ConfigValueType::boolean);
    ASSERT_TRUE(read_all(written(s, write_schema), &out, read_schema));
    EXPECT_EQ(out.default_value, ConfigValue{});
    // The text held here did not travel, so it is removed from the source before the two are
    // compared.
    s.default_value = ConfigValue{};
    EXPECT_EQ(out, s);
}

TEST(ConfigFieldSchemaCodec, BoundsMustBeFiniteWhateverTheirFlags) {
    ConfigFieldSchema s = channel_schema();
    ConfigFieldSchema out;
    ASSERT_TRUE(read_all(written(s, write_schema), &out, read_schema));
    EXPECT_EQ(out.minimum, 0.0);
    // Takes each bound in turn through a member pointer. Neither flag is set in the sample, so the
    // NaN is refused although nothing marks the bound as used.
    for (double ConfigFieldSchema::*bound :
         {&ConfigFieldSchema::minimum, &ConfigFieldSchema::maximum}) {
        ConfigFieldSchema bad = channel_schema();
        bad.*bound = kNaN;
        EXPECT_TRUE(written(bad, write_schema).empty());
    }
    Bytes nan_minimum = written(s, write_schema);
    // 0x7F and 0xF8 above six zero bytes make a quiet NaN.
    nan_minimum[21] = 0x7F;  // minimum's top bytes, with has_minimum 0
    nan_minimum[20] = 0xF8;
    EXPECT_FALSE(read_all(nan_minimum, &out, read_schema));
}

TEST(ConfigFieldSchemaCodec, EnumerationsAndFlagsOutOfRangeFail) {
    const Bytes good = written(channel_schema(), write_schema);
    // value_type may change to 1 or 6 alone because the layout after it does not depend on it; 7
    // is a valid value tag but not a field type. Offsets 10..13, 22, 47 and 48 are bool bytes,
    // where 2 fails. Offset 43 is the policy, whose last value is 5.
    const struct {
        std::size_t offset;
        std::uint8_t byte;
        bool reads;
    } cases[] = {{9, 0, false},  {9, 1, true},   {9, 6, true},   {9, 7, false},  {10, 2, false},
                 {11, 2, false}, {12, 2, false}, {13, 2, false}, {22, 2, false}, {43, 5, true},
                 {43, 6, false}, {47, 2, false}, {48, 2, false}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one patch does not carry over to the next.
        Bytes bytes = good;
        bytes[c.offset] = c.byte;
        ConfigFieldSchema out;
        BufferReader r{&bytes};
        EXPECT_EQ(read_schema(r, &out) && r.at_end(), c.reads)
            << "offset " << c.offset << " byte " << int(c.byte);
    }
}

TEST(ConfigEffectsCodec, RequirementAtMostManual) {
    // A byte, a list of one four-letter text and a bool: 1 + 2 + 6 + 1 = 10 bytes.
    ConfigEffects effects{ConfigRequirement::manual, {"wifi"}, true};
    Bytes bytes = written(effects, write_effects);
    ConfigEffects out;
    ASSERT_TRUE(read_all(bytes, &out, read_effects));
    EXPECT_EQ(out, effects);
    // Byte 0 is the requirement, and 5 is one past its last value.
    bytes[0] = 5;
    EXPECT_FALSE(read_all(bytes, &out, read_effects));
    EXPECT_EQ(ConfigEffects{}.requirement, ConfigRequirement::none);
}

TEST(ConfigRecordCodec, NullOutputsFail) {
    // The content does not matter: each reader tests its output before it reads, so the offset
    // stays at 0 through all these calls.
    const Bytes bytes = golden("config.get_response.ok_empty");
    BufferReader r{&bytes};
    EXPECT_FALSE(read_choice(r, nullptr));
    EXPECT_FALSE(read_field_value(r, nullptr));
    EXPECT_FALSE(read_error(r, nullptr));
    EXPECT_FALSE(read_snapshot(r, nullptr));
    EXPECT_FALSE(read_descriptor(r, nullptr));
    EXPECT_FALSE(read_effects(r, nullptr));
    EXPECT_FALSE(read_schema(r, nullptr));
    EXPECT_FALSE(read_strings(r, nullptr));
    EXPECT_FALSE(read_bool(r, nullptr));
}

}  // namespace
}  // namespace tessnet::configuration_codec
