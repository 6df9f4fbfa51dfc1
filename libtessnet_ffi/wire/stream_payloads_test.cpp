/*
 * Tests the four stream codecs, first through the shared typed suite with golden examples, then
 * one by one for their own limits. Where the order or the exact bytes matter, payloads are built
 * by hand instead of by the encoder. Several tests also look at the output after a refusal to see
 * that it kept its earlier value.
 */
#include "libtessnet_ffi/wire/stream_payloads.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "libtessnet_ffi/wire/payload_contract_test.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

// Holds the forwarding that the four codecs share; each derived struct adds its own `sentinel` and
// `examples`, which the shared suite needs as well.
template <typename T>
struct StreamCodec {
    using Value = T;
    // Qualified because the member's own name would otherwise hide the namespace's overloads.
    static Bytes encode(const T& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, T* out) { return tessnet::v2::decode(b, out); }
};

struct CatalogCodec : StreamCodec<StreamCatalog> {
    static Value sentinel() { return {"sentinel", {}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        StreamDescriptor imu{"imu", {"tessnet.telemetry", 1, 0, "Imu"}, "protobuf", {}};
        // "rate_hz" is listed ahead of "frame" on purpose of no order: encoding sorts the entries
        // by key.
        imu.metadata = {{"rate_hz", "50"}, {"frame", "base_link"}};
        return {{"stream.catalog.empty", {}}, {"stream.catalog.one", {"r1", {imu}}}};
    }
};

struct SubscriptionCodec : StreamCodec<StreamSubscription> {
    static Value sentinel() { return {"sentinel", 1.0f, 1}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"stream.subscription.s1", {"s1", 10.0f, 65536}}};
    }
};

struct StatusCodec : StreamCodec<StreamSubscriptionStatus> {
    static Value sentinel() { return {false, true, "sentinel", 1.0f, 1, "s"}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"stream.status.subscribed", {true, true, "s1", 10.0f, 65536, "ok"}}};
    }
};

struct SampleCodec : StreamCodec<StreamSample> {
    static Value sentinel() { return {"sentinel", "s", {}, 9, 9, {9}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"stream.sample.empty_data", {"s1", "raw", {}, 7, 1000, {}}},
                {"stream.sample.three_bytes", {"s1", "raw", {{"k", "v"}}, 1, 2, {1, 2, 3}}}};
    }
};

using StreamCodecs = ::testing::Types<CatalogCodec, SubscriptionCodec, StatusCodec, SampleCodec>;
// Runs the shared suite once for each of the four codecs.
INSTANTIATE_TYPED_TEST_SUITE_P(Stream, PayloadContract, StreamCodecs);

// Builds the payload without the encoder, so the uid cases test the decoder alone.
Bytes subscription_bytes(const std::string& uid) {
    // The length goes low byte first: 129 characters give 0x81, 0x00.
    Bytes bytes = {static_cast<std::uint8_t>(uid.size()),
                   static_cast<std::uint8_t>(uid.size() >> 8)};
    bytes.insert(bytes.end(), uid.begin(), uid.end());
    // The rate 10.0f (0x41200000) and the limit 65536 (0x00010000), both low byte first.
    const Bytes rest = {0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0x01, 0x00};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

TEST(StreamSubscriptionCodec, StreamUidMustBeAnIdentifier) {
    const struct {
        std::string uid;
        bool decodes;
    } cases[] = {{"s1", true},
                 {"s 1", false},
                 {"", false},
                 {std::string(128, 'u'), true},
                 {std::string(129, 'u'), false},
                 {"a-b.c:d_e", true},
                 {"s/1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        StreamSubscription out{"keep", 2.0f, 2};
        EXPECT_EQ(decode(subscription_bytes(c.uid), &out), c.decodes);
        // A refused uid must leave the earlier "keep" in place.
        EXPECT_EQ(out.stream_uid, c.decodes ? c.uid : "keep");
    }
}

TEST(StreamSubscriptionCodec, RateBitPatternSurvives) {
    // Two NaNs, positive infinity and negative zero. The check below compares bits, because NaN
    // never equals itself and negative zero equals zero.
    for (const std::uint32_t bits : {0x7FC00001u, 0xFFFFFFFFu, 0x7F800000u, 0x80000000u}) {
        const StreamSubscription sent{"s1", std::bit_cast<float>(bits), 0};
        const Bytes bytes = encode(sent);
        ASSERT_EQ(bytes.size(), 12u);
        StreamSubscription out;
        ASSERT_TRUE(decode(bytes, &out));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.max_rate_hz), bits);
    }
}

TEST(StreamSubscriptionStatusCodec, FlagsAreZeroOrOne) {
    // Byte 0 is `success` and byte 1 is `subscribed`.
    for (const std::size_t at : {0u, 1u}) {
        Bytes bytes = golden("stream.status.subscribed");
        bytes[at] = 2;
        StreamSubscriptionStatus out;
        EXPECT_FALSE(decode(bytes, &out)) << "byte " << at;
    }
    StreamSubscriptionStatus out;
    // Both flags are valid here, so it is the empty uid that gets the reply refused.
    EXPECT_FALSE(decode(encode(StreamSubscriptionStatus{true, false, "", 0, 0, ""}), &out));
}

TEST(StreamCatalogCodec, OneBadTypeFailsTheWholeCatalog) {
    const StreamDescriptor good{"a", {"tessnet.telemetry", 1, 0, "Imu"}, "", {}};
    // Places the changed descriptor second, behind a good one, so a refusal has to discard an
    // entry already read.
    auto with_type = [&](TypeRef type) {
        StreamDescriptor bad = good;
        bad.type = std::move(type);
        return encode(StreamCatalog{"r", {good, bad}});
    };
    StreamCatalog out;
    // A name of 256 characters is the longest accepted; 257 is among the refused ones below. This
    // decode also fills `out` with two streams for the last check.
    EXPECT_TRUE(decode(with_type({"tessnet.telemetry", 1, 0, std::string(256, 'n')}), &out));
    const TypeRef refused[] = {{"tessnet.telemetry", 0, 3, "Imu"},
                               {"tessnet.telemetry", 1, 0, ""},
                               {"tessnet.telemetry", 1, 0, std::string(257, 'n')},
                               {"bad ns", 1, 0, "Imu"}};
    for (const auto& type : refused) {
        const Bytes bytes = with_type(type);
        // A non-empty result shows that the encoder wrote the bad type as held, so the refusal
        // comes from the decoder.
        ASSERT_FALSE(bytes.empty());
        EXPECT_FALSE(decode(bytes, &out));
    }
    StreamDescriptor bad_uid = good;
    bad_uid.stream_uid = "a b";
    EXPECT_FALSE(decode(encode(StreamCatalog{"r", {bad_uid}}), &out));
    // Still the two streams from the one accepted catalog: none of the refused ones replaced them.
    EXPECT_EQ(out.streams.size(), 2u);
}

TEST(StreamCatalogCodec, CountBeyondThePayloadFailsUpFront) {
    StreamCatalog out{"keep", {}};
    EXPECT_FALSE(decode(Bytes{0x00, 0x00, 0xFF, 0xFF}, &out));
    // Even a count of 1 is too many when no bytes follow it.
    EXPECT_FALSE(decode(Bytes{0x00, 0x00, 0x01, 0x00}, &out));
    EXPECT_EQ(out.revision, "keep");
}

TEST(StreamCatalogCodec, TextLimits) {
    EXPECT_TRUE(encode(StreamCatalog{std::string(65536, 'r'), {}}).empty());
    // 65539 is the two-byte length, 65535 characters and the two-byte stream count.
    EXPECT_EQ(encode(StreamCatalog{std::string(65535, 'r'), {}}).size(), 65539u);
    StreamDescriptor d{"a", {"n", 1, 0, "x"}, "", {{"k", std::string(65536, 'v')}}};
    // A single metadata value one byte too long empties the whole catalog's encoding.
    EXPECT_TRUE(encode(StreamCatalog{"", {d}}).empty());
}

// Sample "s1", "raw" with the two metadata entries in the order given.
Bytes sample_with_metadata(const char* first_key, const char* second_key) {
    Bytes bytes = {0x02, 0x00, 's', '1', 0x03, 0x00, 'r', 'a', 'w', 0x02, 0x00};
    for (const char* key : {first_key, second_key}) {
        bytes.insert(bytes.end(), {0x01, 0x00, static_cast<std::uint8_t>(*key), 0x01, 0x00, 'x'});
    }
    // 20 is eight bytes each for sequence and stamp and four for the data count.
    bytes.insert(bytes.end(), 20, 0x00);  // sequence, stamp and an empty data block
    return bytes;
}

TEST(StreamSampleCodec, MetadataOrderAndRepeats) {
    StreamSample out;
    ASSERT_TRUE(decode(sample_with_metadata("b", "a"), &out));
    // The decoder accepts keys in any order, but encoding again puts "a" before "b", so equal
    // metadata gives equal bytes.
    EXPECT_EQ(encode(out), sample_with_metadata("a", "b"));
    StreamSample kept = out;
    // A repeated key is refused even when both entries hold the same value.
    EXPECT_FALSE(decode(sample_with_metadata("a", "a"), &kept));
    EXPECT_EQ(kept, out);
}

TEST(StreamSampleCodec, DataCountMustMatch) {
    const Bytes empty = golden("stream.sample.empty_data");
    EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), (Bytes{0, 0, 0, 0}));
    Bytes longer_count = golden("stream.sample.three_bytes");
    // The last seven bytes are the four-byte count and three data bytes, so this changes the
    // count's low byte from 3 to 4, one more than the payload holds.
    longer_count[longer_count.size() - 7] = 4;
    StreamSample out;
    EXPECT_FALSE(decode(longer_count, &out));
}

}  // namespace
}  // namespace tessnet::v2
