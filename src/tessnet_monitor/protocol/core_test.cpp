// The core payload codecs against the shared golden vectors (the library's own and the
// program's), with the decoder checks that go beyond the byte layout.
#include "tessnet_monitor/protocol/core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/golden.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"

namespace tessnet_monitor::protocol {
namespace {

using vantor::testing::golden;

// Pairs the name of a golden vector with the record it must decode to.
template <class V>
using Examples = std::vector<std::pair<const char*, V>>;

// Adapter that gives the typed tests one shape to work with: a Value type, decode, encode and
// examples. The other Codec structs below follow the same shape, and a new payload needs one more
// of them plus an entry in Codecs.
struct DirectoryCodec {
    using Value = EntityDirectory;
    static std::optional<Value> decode(ByteSpan b) { return decode_directory(b); }
    static Encoded encode(const Value& v) { return encode_directory(v); }
    static Examples<Value> examples() {
        // The attributes are given as b then a on purpose. TextMap sorts them, so the encoded
        // bytes must carry a first to match the vector.
        EntityDescriptor e{"e1", "x", "", "", {{"b", "2"}, {"a", "1"}}, {"t t"}, 3};
        return {{"entity.directory.empty", {"d", "", {}}}, {"entity.directory.one", {"d", "", {e}}}};
    }
};

struct CatalogCodec {
    using Value = StreamCatalog;
    static std::optional<Value> decode(ByteSpan b) { return decode_stream_catalog(b); }
    static Encoded encode(const Value& v) { return encode_stream_catalog(v); }
    static Examples<Value> examples() {
        // TypeRef is initialised as namespace, name, major, minor, while the wire has the name
        // last. Swapped fields would therefore show up in the byte comparison.
        StreamDescriptor imu{"imu", {"tessnet.telemetry", "Imu", 1, 0}, "protobuf",
                             {{"rate_hz", "50"}, {"frame", "base_link"}}};
        return {{"stream.catalog.empty", {"", {}}}, {"stream.catalog.one", {"r1", {imu}}}};
    }
};

struct SampleCodec {
    using Value = StreamSample;
    static std::optional<Value> decode(ByteSpan b) { return decode_stream_sample(b); }
    static Encoded encode(const Value& v) { return encode_stream_sample(v); }
    static Examples<Value> examples() {
        // A sample without data is valid: its byte run is just a u32 length of 0.
        return {{"stream.sample.empty_data", {"s1", "raw", {}, 7, 1000, {}}},
                {"stream.sample.three_bytes", {"s1", "raw", {{"k", "v"}}, 1, 2, {1, 2, 3}}}};
    }
};

struct StatusCodec {
    using Value = StreamSubscriptionStatus;
    static std::optional<Value> decode(ByteSpan b) { return decode_stream_subscription_status(b); }
    static Encoded encode(const Value& v) { return encode_stream_subscription_status(v); }
    static Examples<Value> examples() {
        // The uid "s 1" contains a space and must still decode, since the decoder checks texts for
        // UTF-8 and not for identifier rules.
        return {{"stream.status.subscribed", {true, true, "s1", 10.0f, 65536, "ok"}},
                {"program.stream.status.spaced_uid", {true, true, "s 1", 10.0f, 65536, ""}}};
    }
};

struct AttachResponseCodec {
    using Value = AttachmentResponse;
    static std::optional<Value> decode(ByteSpan b) { return decode_attachment_response(b); }
    static Encoded encode(const Value& v) { return encode_attachment_response(v); }
    static Examples<Value> examples() {
        return {{"entity.attach_response.one", {true, "attach", {"uav-1"}, "ok"}}};
    }
};

struct ActionCodec {
    using Value = ActionUpdate;
    static std::optional<Value> decode(ByteSpan b) { return decode_action_update(b); }
    static Encoded encode(const Value& v) { return encode_action_update(v); }
    static Examples<Value> examples() {
        // A progress of 100 is the highest accepted value, and the second example gives code,
        // progress and detail distinct non-empty values.
        return {{"action.update.succeeded", {4, 0, 100, ""}},
                {"action.update.running_detail", {3, 7, 42, "halfway"}}};
    }
};

struct HostSystemCodec {
    using Value = HostSystemSample;
    static std::optional<Value> decode(ByteSpan b) { return decode_host_system(b); }
    static Encoded encode(const Value& v) { return encode_host_system(v); }
    static Examples<Value> examples() {
        // Puts one percentage at 0 and the other at 100, so both inclusive ends are accepted. The
        // empty kind and list make this the shortest host-system payload.
        return {{"program.host_system.bounds", {5000000, 0.0f, 100.0f, 1000, "", {}}},
                {"program.host_system.components", {1, 12.5f, 50.0f, 500, "ros2", {"nav", "lidar"}}}};
    }
};

struct AttachRequestCodec {
    using Value = AttachmentRequest;
    static std::optional<Value> decode(ByteSpan b) { return decode_attachment_request(b); }
    // The encoder takes separate arguments, so the record is unpacked here to fit the common
    // shape.
    static Encoded encode(const Value& v) { return encode_attachment_request(v.revision, v.entity_uids); }
    static Examples<Value> examples() {
        return {{"entity.attach_request.empty", {"", {}}},
                {"entity.attach_request.one", {"attach", {"uav-1"}}}};
    }
};

struct SubscriptionCodec {
    using Value = StreamSubscription;
    static std::optional<Value> decode(ByteSpan b) { return decode_stream_subscription(b); }
    static Encoded encode(const Value& v) {
        return encode_stream_subscription(v.stream_uid, v.max_rate_hz, v.max_payload_bytes);
    }
    static Examples<Value> examples() { return {{"stream.subscription.s1", {"s1", 10.0f, 65536}}}; }
};

struct AuthorityCodec {
    using Value = AuthorityRequest;
    static std::optional<Value> decode(ByteSpan b) { return decode_authority_request(b); }
    static Encoded encode(const Value& v) { return encode_authority_request(v.scope, v.lease_ms, v.flag); }
    static Examples<Value> examples() {
        return {{"authority.request.empty", {"", 0, false}},
                {"authority.request.abc", {"abc", 5000, true}},
                {"program.authority.request.vantor", {"com.kestrane.vantor", 300000, false}}};
    }
};

struct AuthorityStatusCodec {
    using Value = AuthorityStatus;
    static std::optional<Value> decode(ByteSpan b) { return decode_authority_status(b); }
    static Encoded encode(const Value& v) { return encode_authority_status(v); }
    static Examples<Value> examples() {
        // The empty braces stand for a default AuthorityStatus: empty texts, lease 0 and reason
        // code 0.
        return {{"authority.status.empty", {}}, {"authority.status.held", {"s", "held", 1000, 11, "x"}}};
    }
};

template <class Codec>
class CorePayload : public ::testing::Test {};

using Codecs = ::testing::Types<DirectoryCodec, CatalogCodec, SampleCodec, StatusCodec,
                                AttachResponseCodec, ActionCodec, HostSystemCodec,
                                AttachRequestCodec, SubscriptionCodec, AuthorityCodec,
                                AuthorityStatusCodec>;
// Instantiates each TYPED_TEST below once per type in Codecs, with the adapter available as
// TypeParam.
TYPED_TEST_SUITE(CorePayload, Codecs);

// Compares both directions with stored bytes instead of doing a round trip, which would miss an
// encoder and decoder that share the same mistake.
TYPED_TEST(CorePayload, GoldenVectorsDecodeAndEncodeBackByteForByte) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        const Bytes bytes = golden(name);
        auto decoded = TypeParam::decode(bytes);
        // ASSERT leaves the test at once, so the dereference below is never reached with an empty
        // optional. The remaining examples of that codec are then skipped.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, value);
        auto encoded = TypeParam::encode(value);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, bytes);
    }
}

// Cuts each vector at every length from 0 to one byte short, then adds a single zero byte. The
// first part depends on reads that check lengths, the second on the at_end test.
TYPED_TEST(CorePayload, EveryTruncationAndOneTrailingByteAreMalformed) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        Bytes bytes = golden(name);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            EXPECT_FALSE(TypeParam::decode(ByteSpan(bytes.data(), n))) << "prefix of " << n;
        }
        bytes.push_back(0);
        EXPECT_FALSE(TypeParam::decode(bytes));
    }
}

// Overwrites four bytes with the float's little-endian bits. The array is taken by value, so the
// caller's vector stays intact for the next case; offset + 3 must lie inside it.
Bytes with_f32_at(Bytes bytes, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return bytes;
}

TEST(HostSystem, LengthAndPercentRules) {
    const Bytes bounds = golden("program.host_system.bounds");
    // 24 is 8 for the stamp, 4 + 4 for the percentages, 4 for the period and 2 + 2 for the empty
    // text and list. The offsets used below rely on this layout.
    ASSERT_EQ(bounds.size(), 24u);
    EXPECT_FALSE(decode_host_system(ByteSpan(bounds.data(), 19)));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -0.5f, 100.5f,
                      std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        // The CPU figure starts at offset 8, right after the u64 stamp, and the memory figure at
        // 12. Each is spoiled alone, so both checks are proved separately.
        EXPECT_FALSE(decode_host_system(with_f32_at(bounds, 8, bad)));
        EXPECT_FALSE(decode_host_system(with_f32_at(bounds, 12, bad)));
    }
}

TEST(HostSystem, AtMost512ActiveComponents) {
    for (std::size_t n : {512u, 513u}) {
        HostSystemSample h{1, 1.0f, 1.0f, 1, "k", std::vector<std::string>(n, "c")};
        // Encoding must succeed for 513 as well, because the encoder does not apply the limit;
        // only the decoder tells the two sizes apart.
        auto bytes = encode_host_system(h);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decode_host_system(*bytes).has_value(), n == 512) << n;
    }
}

TEST(ActionUpdateRules, StateAndProgressRanges) {
    struct Case {
        std::uint8_t state;
        std::uint8_t progress;
        bool ok;
    };
    for (const Case c : {Case{0, 0, false}, Case{8, 0, false}, Case{1, 101, false},
                         Case{7, 100, true}, Case{1, 0, true}}) {
        SCOPED_TRACE(testing::Message() << int(c.state) << "/" << int(c.progress));
        // One byte of state, two of code, one of progress and a zero u16 for the empty detail.
        // Only state and progress vary, so a refusal comes from their ranges.
        const Bytes bytes = {c.state, 0, 0, c.progress, 0, 0};
        EXPECT_EQ(decode_action_update(bytes).has_value(), c.ok);
    }
}

TEST(SubscriptionStatusRules, FlagsAndFiniteRate) {
    Bytes bytes = golden("stream.status.subscribed");
    Bytes first = bytes;
    // Bytes 0 and 1 are the two flags. A boolean accepts only 0 or 1, so 2 makes the payload
    // malformed even though the rest is unchanged.
    first[0] = 2;
    EXPECT_FALSE(decode_stream_subscription_status(first));
    Bytes second = bytes;
    second[1] = 2;
    EXPECT_FALSE(decode_stream_subscription_status(second));
    // "s1" puts the rate at offset 6.
    EXPECT_FALSE(decode_stream_subscription_status(
        with_f32_at(bytes, 6, std::numeric_limits<float>::infinity())));
    // Offset 6 is two flag bytes, the two-byte length of the uid and its two characters.
    EXPECT_FALSE(decode_stream_subscription_status(
        with_f32_at(bytes, 6, std::numeric_limits<float>::quiet_NaN())));
}

TEST(ReadingRules, RepeatedMapKeyKeepsTheLaterValueAndAnyAvailabilityIsRead) {
    auto d = decode_directory(golden("program.entity.directory.repeated_key"));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->entities.size(), 1u);
    EXPECT_EQ(d->entities[0].attributes, (TextMap{{"a", "2"}, {"b", "3"}}));
    // 9 has no named meaning, yet it is read as it stands and does not fail the directory.
    EXPECT_EQ(d->entities[0].availability, 9);
}

TEST(ReadingRules, InvalidUtf8AnywhereMakesThePayloadMalformed) {
    // Directory "d" whose revision is the two bytes C3 28.
    const Bytes bad = {0x01, 0x00, 0x64, 0x02, 0x00, 0xC3, 0x28, 0x00, 0x00};
    // C3 opens a two-byte sequence and 28 is no continuation byte, so the revision fails although
    // its length fits.
    EXPECT_FALSE(decode_directory(bad));
    Bytes good = bad;
    // Both versions have two bytes of text, so the length stays right and only the validity of the
    // UTF-8 changes. The last two zeros are the entity count.
    good[5] = 0xC3;
    good[6] = 0xA9;  // "é"
    EXPECT_TRUE(decode_directory(good));
}

TEST(ReadingRules, ACountThePayloadCannotHoldFailsEarly) {
    // An attachment response announcing 65535 uids with nothing behind the count.
    const Bytes bytes = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    // Elements compares 65535 with the 0 bytes left and fails before reserving room for any
    // strings.
    EXPECT_FALSE(decode_attachment_response(bytes));
}

TEST(CoreType, IsTheLibrarysCoreNamespaceAtVersion2) {
    EXPECT_EQ(core_type("stream.sample"), (TypeRef{"tessnet.core", "stream.sample", 2, 0}));
}

TEST(AuthorityRequestEncoding, TheMonitorsLeaseRequest) {
    // 0x13 is 19, the byte length of the scope.
    Bytes expected = {0x13, 0x00};
    const std::string scope = "com.kestrane.vantor";
    expected.insert(expected.end(), scope.begin(), scope.end());
    // 300000 is 0x000493E0, written low byte first as E0 93 04 00; the last zero is the false
    // flag.
    expected.insert(expected.end(), {0xE0, 0x93, 0x04, 0x00, 0x00});
    auto bytes = encode_authority_request(scope, kAuthorityLeaseMs, false);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
}

TEST(Writing, OverlongTextOrListIsAnErrorNotACrash) {
    // 65536 is one more than a u16 can count, for the text here and for the list further down.
    auto long_text = encode_attachment_request(std::string(65536, 'r'), {});
    ASSERT_FALSE(long_text);
    EXPECT_EQ(long_text.error(), WriteError::text_exceeds_u16);
    EXPECT_EQ(describe(long_text.error()), "TessNet core text exceeds u16");

    auto long_list = encode_attachment_request("r", std::vector<std::string>(65536, "u"));
    ASSERT_FALSE(long_list);
    EXPECT_EQ(describe(long_list.error()), "TessNet core list exceeds u16");

    auto longest = encode_authority_request(std::string(65535, 's'), 1, false);
    ASSERT_TRUE(longest);
    // The 7 extra bytes are the u16 length, the u32 lease and the flag byte around a scope of the
    // greatest allowed size.
    EXPECT_EQ(longest->size(), 65535u + 7u);
    // Calling value() on a failed result goes through throw_exception_from_error, which is where
    // the length_error comes from.
    EXPECT_THROW((void)long_text.value(), std::length_error);
}

}  // namespace
}  // namespace tessnet_monitor::protocol
