// Every payload codec of the frame layer meets one contract: round trip, refusal of every
// truncation and of one trailing byte, and an untouched output on refusal. The worked
// examples are pinned by the shared golden vectors.
#include <gtest/gtest.h>

#include "libtessnet_ffi/wire/authority.hpp"
#include "libtessnet_ffi/wire/entity_directory.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

// Each trait from here on gives the typed tests the same five names. Examples pair a golden
// vector's name with the value it must hold, so a new codec needs such a trait, its vectors and an
// entry in Codecs.
struct TextCodec {
    using Value = std::string;
    static Bytes encode(const Value& v) { return encode_text(v); }
    static bool decode(ByteSpan b, Value* out) { return decode_text(b, out); }
    static Value sentinel() { return "sentinel"; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"session.text.empty", ""}, {"session.text.hello", "hello"}};
    }
};

struct ProfileListCodec {
    using Value = std::vector<ProfileDescriptor>;
    static Bytes encode(const Value& v) { return encode_profile_list(v); }
    static bool decode(ByteSpan b, Value* out) { return decode_profile_list(b, out); }
    // One element rather than none: decoding the empty example must then replace the list, and a
    // decoder that only appended would leave this entry behind.
    static Value sentinel() { return {{"sentinel", 9, 9, "s"}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"session.profiles.empty", {}},
                {"session.profiles.core", {{"tessnet.core", 2, 0, ""}}}};
    }
};

struct DirectoryCodec {
    using Value = EntityDirectory;
    // The qualified name is needed because this static encode hides the namespace's overloads
    // inside the struct; unqualified, the call would recurse into this function without end.
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(ByteSpan b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", "s", {}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        // Attributes are listed b before a, though the encoding has a first, and the tag holds a
        // space, which a uid could not.
        EntityDescriptor e{"e1", "x", "", "", {{"b", "2"}, {"a", "1"}}, {"t t"}, 3};
        return {{"entity.directory.empty", {"d", "", {}}},
                {"entity.directory.one", {"d", "", {e}}}};
    }
};

struct AttachRequestCodec {
    using Value = AttachmentRequest;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(ByteSpan b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", {"s"}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"entity.attach_request.empty", {"", {}}},
                {"entity.attach_request.one", {"attach", {"uav-1"}}}};
    }
};

struct AttachResponseCodec {
    using Value = AttachmentResponse;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(ByteSpan b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {true, "sentinel", {"s"}, "s"}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"entity.attach_response.one", {true, "attach", {"uav-1"}, "ok"}}};
    }
};

struct AuthorityRequestCodec {
    using Value = AuthorityRequest;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(ByteSpan b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", 77, true}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"authority.request.empty", {"", 0, false}},
                {"authority.request.abc", {"abc", 5000, true}}};
    }
};

struct AuthorityStatusCodec {
    using Value = AuthorityStatus;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(ByteSpan b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", "s", 77, 9, "m"}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"authority.status.empty", {}},
                {"authority.status.held", {"s", "held", 1000, 11, "x"}}};
    }
};

template <typename Codec>
class PayloadCodec : public ::testing::Test {};

using Codecs = ::testing::Types<TextCodec, ProfileListCodec, DirectoryCodec, AttachRequestCodec,
                                AttachResponseCodec, AuthorityRequestCodec, AuthorityStatusCodec>;
TYPED_TEST_SUITE(PayloadCodec, Codecs);

TYPED_TEST(PayloadCodec, GoldenVectorsBothWays) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        const Bytes bytes = golden(name);
        EXPECT_EQ(TypeParam::encode(value), bytes);
        // Starting from the sentinel instead of an empty value shows up a field that decode
        // forgets to set.
        typename TypeParam::Value decoded = TypeParam::sentinel();
        ASSERT_TRUE(TypeParam::decode(bytes, &decoded));
        EXPECT_EQ(decoded, value);
    }
}

TYPED_TEST(PayloadCodec, RefusalsLeaveTheOutputUntouched) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        const Bytes bytes = TypeParam::encode(value);
        // Refused input encodes to an empty vector; without this stop the cut loop would run zero
        // times and pass unnoticed.
        ASSERT_FALSE(bytes.empty());
        typename TypeParam::Value out = TypeParam::sentinel();
        // Cuts run from the empty payload to one byte short of the whole: the 7 bytes of "hello"
        // (two of length, five of text) give cuts 0 to 6.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            EXPECT_FALSE(TypeParam::decode(ByteSpan(bytes.data(), cut), &out)) << "cut " << cut;
        }
        Bytes longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(TypeParam::decode(longer, &out));
        // The same out went through every refusal above, so one comparison covers all of them.
        EXPECT_EQ(out, TypeParam::sentinel());
        EXPECT_FALSE(TypeParam::decode(bytes, nullptr));
    }
}

TEST(SessionControl, TextLimits) {
    // Two length bytes plus 65535 of text make 65537. One more character no longer fits a u16
    // length, and the encoder answers with an empty vector rather than a cut text.
    EXPECT_EQ(encode_text(std::string(65535, 'x')).size(), 65537u);
    EXPECT_TRUE(encode_text(std::string(65536, 'x')).empty());
    std::string out = "keep";
    // Length 2 with three bytes after it leaves 'c' unread; the length 9 below asks for more than
    // the one byte present. Both must leave out alone.
    const Bytes says_two = {0x02, 0x00, 'a', 'b', 'c'};
    EXPECT_FALSE(decode_text(says_two, &out));
    const Bytes says_more = {0x09, 0x00, 'a'};
    EXPECT_FALSE(decode_text(says_more, &out));
    EXPECT_EQ(out, "keep");
}

TEST(SessionControl, ProfileListRefusals) {
    const ProfileListCodec::Value keep = ProfileListCodec::sentinel();
    auto out = keep;
    // major 0 is written by the encoder but refused by the decoder.
    const Bytes major_zero = encode_profile_list({{"x", 0, 1, ""}});
    ASSERT_FALSE(major_zero.empty());
    EXPECT_FALSE(decode_profile_list(major_zero, &out));
    Bytes spaced = encode_profile_list({{"a.b", 1, 0, ""}});
    spaced[3] = ' ';
    EXPECT_FALSE(decode_profile_list(spaced, &out));
    const Bytes zero_count_plus = {0, 0, 0};
    EXPECT_FALSE(decode_profile_list(zero_count_plus, &out));
    EXPECT_EQ(out, keep);
    // Unlike a zero major, a malformed id or a text of 65536 bytes is already stopped at encoding.
    EXPECT_TRUE(encode_profile_list({{"bad id", 1, 0, ""}}).empty());
    EXPECT_TRUE(encode_profile_list({{"x", 1, 0, std::string(65536, 'l')}}).empty());
}

TEST(EntityDirectoryCodec, AttributesAndStates) {
    EntityDescriptor e{"e1", "", "", "", {}, {"any \xff tag"}, 3};
    e.attributes["b"] = "2";
    e.attributes["a"] = "1";
    const Bytes ordered = encode(EntityDirectory{"d", "", {e}});
    // a comes before b whatever the insertion order.
    const Bytes a_then_b = {0x01, 0x00, 'a', 0x01, 0x00, '1', 0x01, 0x00, 'b', 0x01, 0x00, '2'};
    EXPECT_NE(std::search(ordered.begin(), ordered.end(), a_then_b.begin(), a_then_b.end()),
              ordered.end());

    Bytes b_then_a = ordered;
    auto at = std::search(b_then_a.begin(), b_then_a.end(), a_then_b.begin(), a_then_b.end());
    // Each entry is 6 bytes: two of length and one of text for the key, the same for the value.
    // Swapping the halves puts b before a, which decodes to the same map since order is not
    // checked on reading.
    std::swap_ranges(at, at + 6, at + 6);
    EntityDirectory decoded;
    ASSERT_TRUE(decode(b_then_a, &decoded));
    EXPECT_EQ(decoded.entities.at(0).attributes, e.attributes);

    Bytes repeated = ordered;
    at = std::search(repeated.begin(), repeated.end(), a_then_b.begin(), a_then_b.end());
    // Offset 8 is the second entry's key: 6 bytes of first entry, then 2 of length. Both keys are
    // now "a", and a repeated key is refused rather than one value winning.
    at[8] = 'a';
    EXPECT_FALSE(decode(repeated, &decoded));

    e.state = 4;
    const Bytes state_four = encode(EntityDirectory{"d", "", {e}});
    ASSERT_FALSE(state_four.empty());
    EXPECT_FALSE(decode(state_four, &decoded));

    // Empty, one byte too long, and holding a space. The directory's first text is spoiled, then
    // an entity's uid; the result goes straight into decode, so a refusal counts whether or not
    // the encoder wrote anything.
    for (const std::string& bad : {std::string(), std::string(129, 'u'), std::string("a b")}) {
        EXPECT_FALSE(decode(encode(EntityDirectory{bad, "", {}}), &decoded));
        EntityDescriptor entity;
        entity.uid = bad;
        EXPECT_FALSE(decode(encode(EntityDirectory{"d", "", {entity}}), &decoded));
    }
    EXPECT_TRUE(encode(EntityDirectory{"d", std::string(65536, 'x'), {}}).empty());
    EXPECT_TRUE(encode(AttachmentResponse{true, "", {}, std::string(65536, 'm')}).empty());
}

TEST(EntityDirectoryCodec, AttachmentResponseFlag) {
    AttachmentResponse out;
    Bytes bytes = encode(AttachmentResponse{false, "op", {}, ""});
    // Byte 0 is the flag, for which only 0 and 1 are accepted.
    bytes[0] = 2;
    EXPECT_FALSE(decode(bytes, &out));
    EXPECT_FALSE(decode(Bytes{0x01}, &out));
    EXPECT_FALSE(decode(Bytes{0x01, 0x00}, &out));
}

TEST(AuthorityCodec, Limits) {
    Bytes bytes = golden("authority.request.abc");
    AuthorityRequest out;
    // The last byte is the flag, 1 in this vector.
    bytes.back() = 0x02;
    EXPECT_FALSE(decode(bytes, &out));
    // 65542 is 2 length bytes, 65535 of text, 4 for the number and 1 for the flag.
    EXPECT_EQ(encode(AuthorityRequest{std::string(65535, 's'), 1, false}).size(), 65542u);
    EXPECT_TRUE(encode(AuthorityRequest{std::string(65536, 's'), 1, false}).empty());
    EXPECT_TRUE(encode(AuthorityStatus{"", "", 0, 0, std::string(65536, 'm')}).empty());

    // The message length pointing one byte past the end.
    Bytes status = golden("authority.status.held");
    // The vector ends in a two-byte length of 1 and then 'x', so size - 3 is the low byte of that
    // length.
    status[status.size() - 3] = 2;
    AuthorityStatus kept{"k", "k", 1, 1, "k"};
    EXPECT_FALSE(decode(status, &kept));
    EXPECT_EQ(kept, (AuthorityStatus{"k", "k", 1, 1, "k"}));
}

}  // namespace
}  // namespace tessnet::v2
