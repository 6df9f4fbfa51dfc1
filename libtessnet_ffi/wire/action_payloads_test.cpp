/*
 * Pins the byte layout and the refusals of the two action codecs. The adapter structs feed a
 * shared typed suite with examples and a sentinel, and the tests after it patch single bytes or
 * build payloads by hand to probe the limits. They rely on fixed offsets: in an update the state
 * is byte 0 and the progress byte 3.
 */
#include "libtessnet_ffi/wire/action_payloads.hpp"

#include <gtest/gtest.h>

#include "libtessnet_ffi/wire/payload_contract_test.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

struct UpdateCodec {
    using Value = ActionUpdate;
    // Qualified, because a bare encode would find this static member and recurse; the same holds
    // for decode.
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, Value* out) { return tessnet::v2::decode(b, out); }
    // Unlike either example, so a decoder that touches a refused output is noticed.
    static Value sentinel() { return {ActionState::expired, 9, 9, "sentinel"}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"action.update.succeeded", {ActionState::succeeded, 0, 100, ""}},
                {"action.update.running_detail", {ActionState::running, 7, 42, "halfway"}}};
    }
};

struct BulkCodec {
    using Value = BulkDescriptor;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", "s", {{"s", "s"}}, 9}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"bulk.descriptor.empty", {}},
                {"bulk.descriptor.image", {"b1", "image/jpeg", {{"name", "a.jpg"}}, 1024}}};
    }
};

using ActionCodecs = ::testing::Types<UpdateCodec, BulkCodec>;
INSTANTIATE_TYPED_TEST_SUITE_P(Action, PayloadContract, ActionCodecs);

TEST(ActionUpdateCodec, StateAndProgressRanges) {
    // Both edges of each range and the values just outside: 0 and 8 for the state, 101 for the
    // progress.
    const struct {
        std::size_t offset;
        std::uint8_t byte;
        bool decodes;
    } cases[] = {{0, 0, false}, {0, 1, true},   {0, 7, true},    {0, 8, false},  {0, 0xFF, false},
                 {3, 0, true},  {3, 100, true}, {3, 101, false}, {3, 200, false}};
    for (const auto& c : cases) {
        Bytes bytes = golden("action.update.succeeded");
        bytes[c.offset] = c.byte;
        ActionUpdate out = UpdateCodec::sentinel();
        EXPECT_EQ(decode(bytes, &out), c.decodes)
            << "offset " << c.offset << " byte " << int(c.byte);
        if (!c.decodes) {
            EXPECT_EQ(out, UpdateCodec::sentinel());
        }
    }
}

TEST(ActionUpdateCodec, OutOfRangeIsWrittenButNotRead) {
    for (const ActionUpdate& update : {ActionUpdate{static_cast<ActionState>(0), 0, 0, ""},
                                       ActionUpdate{ActionState::running, 0, 200, ""}}) {
        const Bytes bytes = encode(update);
        // Six bytes is the fixed part with an empty detail, so the bad field was written and not
        // dropped.
        ASSERT_EQ(bytes.size(), 6u);
        ActionUpdate out;
        EXPECT_FALSE(decode(bytes, &out));
    }
    // The length prefix holds at most 65535. One byte more gives an empty result; the longest text
    // gives 6 + 65535 = 65541.
    EXPECT_TRUE(encode(ActionUpdate{ActionState::failed, 1, 1, std::string(65536, 'd')}).empty());
    EXPECT_EQ(encode(ActionUpdate{ActionState::failed, 1, 1, std::string(65535, 'd')}).size(),
              65541u);
}

TEST(ActionUpdateCodec, FiveBytesNeverDecode) {
    ActionUpdate out;
    for (const std::uint8_t fill : {0x00, 0x01, 0x04, 0x64, 0xFF}) {
        // State 4 and progress 16 are valid; the length prefix, cut to one of its two bytes, is
        // what fails.
        EXPECT_FALSE(decode(Bytes{0x04, fill, fill, 0x10, fill}, &out)) << int(fill);
    }
}

TEST(BulkDescriptorCodec, RepeatedKeyAndShortSize) {
    BulkDescriptor out;
    // Two empty texts, a map of two entries with empty values, then a zero size. Byte 13 is the
    // second key, and changing it alone makes the payload decode.
    const Bytes repeated = {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 'k', 0x00, 0x00, 0x01,
                            0x00, 'k',  0x00, 0x00, 0,    0,    0,    0,    0,   0,    0,    0};
    EXPECT_FALSE(decode(repeated, &out));
    Bytes distinct = repeated;
    distinct[13] = 'j';
    EXPECT_TRUE(decode(distinct, &out));
    // The two empty texts and the map count take six bytes, which leaves seven for an eight-byte
    // size.
    const Bytes seven_byte_size(13, 0x00);
    EXPECT_FALSE(decode(seven_byte_size, &out));
    EXPECT_TRUE(encode(BulkDescriptor{"", "", {{std::string(65536, 'k'), ""}}, 0}).empty());
}

}  // namespace
}  // namespace tessnet::v2
