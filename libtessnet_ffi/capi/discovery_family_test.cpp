// The discovery family through the shared library's exports, as a C caller sees it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"
#include "tessnet_v2.h"
#include "testsupport/golden.hpp"

namespace {

using tessnet::v2::Bytes;
using vantor::testing::golden;

// Builds a view with the exact size and no terminating zero counted; the text must outlive the
// call.
tessnet_v2_string_view_t sv(std::string_view text) { return {text.data(), text.size()}; }
tessnet_v2_bytes_view_t bv(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }
// A null view becomes an empty string_view, so comparing with "" cannot tell the two apart;
// is_null_view does.
std::string_view text(tessnet_v2_string_view_t view) { return {view.data, view.size}; }

bool is_null_view(tessnet_v2_string_view_t view) { return view.data == nullptr && view.size == 0; }

// Destroys the handle when the test body ends, also when an ASSERT returns early. Copying is
// deleted because two owners would destroy the same handle twice; a null handle is accepted by
// destroy.
struct Owned {
    explicit Owned(tessnet_v2_discovery_advertisement_t* h) : handle(h) {}
    ~Owned() { tessnet_v2_discovery_advertisement_destroy(handle); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    tessnet_v2_discovery_advertisement_t* handle;
};

TEST(DiscoveryEncodeQuery, BufferAndLengthRules) {
    const auto expected = golden("discovery.query.v4_k");
    std::array<std::uint8_t, 32> buffer{};
    // 0xEE marks bytes nothing has written, and 99 is a length no call here reports, so a write to
    // either shows.
    buffer.fill(0xEE);
    std::size_t length = 99;

    EXPECT_EQ(tessnet_v2_discovery_encode_query(1, 1, 4, sv("k"), buffer.data(), 21, &length),
              TESSNET_V2_INVALID_ARGUMENT);
    EXPECT_EQ(length, 22u);
    EXPECT_EQ(buffer[0], 0xEE) << "a too small buffer stays untouched";

    // Clearing the 22 left by the first call proves that this one stores it again.
    length = 0;
    EXPECT_EQ(tessnet_v2_discovery_encode_query(1, 1, 4, sv("k"), nullptr, 0, &length),
              TESSNET_V2_INVALID_ARGUMENT);
    EXPECT_EQ(length, 22u) << "a caller may ask for the size first";

    // A capacity equal to the length is enough, and byte 22, the first past the datagram, must
    // keep its 0xEE.
    EXPECT_EQ(tessnet_v2_discovery_encode_query(1, 1, 4, sv("k"), buffer.data(), 22, &length),
              TESSNET_V2_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 22), expected);
    EXPECT_EQ(buffer[22], 0xEE);

    // The 32-byte buffer is large enough, so only the missing length pointer can cause the
    // refusal.
    EXPECT_EQ(tessnet_v2_discovery_encode_query(1, 1, 4, sv("k"), buffer.data(), buffer.size(),
                                                nullptr),
              TESSNET_V2_INVALID_ARGUMENT);
}

TEST(DiscoveryEncodeQuery, RefusedQueriesReportLengthZero) {
    std::array<std::uint8_t, 32> buffer{};
    // Each row breaks one field of the accepted query {1, 1, 4}: id 0, parameter 0, and versions 1
    // and 5, which lie on either side of the 2 and 4 that other tests encode.
    const struct {
        std::uint64_t id;
        std::uint16_t parameter;
        std::uint8_t version;
    } refused[] = {{0, 1, 4}, {1, 0, 4}, {1, 1, 1}, {1, 1, 5}};
    for (const auto& q : refused) {
        // Set anew in each round, so a 0 must come from the current call.
        std::size_t length = 99;
        EXPECT_EQ(tessnet_v2_discovery_encode_query(q.id, q.parameter, q.version, sv("k"),
                                                    buffer.data(), buffer.size(), &length),
                  TESSNET_V2_ENCODE_ERROR);
        EXPECT_EQ(length, 0u);
    }
}

TEST(DiscoveryEncodeQuery, NullKeyDataIsTheEmptyKey) {
    // Exactly 22 bytes will do for the keys here: the datagram has the same length for "k", an
    // empty key and a two-byte key.
    std::array<std::uint8_t, 22> with_null{};
    std::array<std::uint8_t, 22> with_empty{};
    std::size_t length = 0;
    // Size 5 with null data must not be read as five bytes; the answer has to match the empty key
    // byte for byte.
    ASSERT_EQ(tessnet_v2_discovery_encode_query(0x0102030405060708ULL, 0xBEEF, 2, {nullptr, 5},
                                                with_null.data(), 22, &length),
              TESSNET_V2_OK);
    ASSERT_EQ(tessnet_v2_discovery_encode_query(0x0102030405060708ULL, 0xBEEF, 2, sv(""),
                                                with_empty.data(), 22, &length),
              TESSNET_V2_OK);
    EXPECT_EQ(with_null, with_empty);
    EXPECT_EQ(Bytes(with_null.begin(), with_null.end()), golden("discovery.query.v2_empty_key"));

    // A key is exactly its bytes, zero bytes included.
    const char zero_key[] = {'k', '\0'};
    std::array<std::uint8_t, 22> with_zero{};
    // Reading the key as a C string would stop at the zero and see just "k", which would give the
    // v4_k datagram; the explicit size 2 has to make a different one.
    ASSERT_EQ(tessnet_v2_discovery_encode_query(1, 1, 4, {zero_key, 2}, with_zero.data(), 22,
                                                &length),
              TESSNET_V2_OK);
    EXPECT_NE(Bytes(with_zero.begin(), with_zero.end()), golden("discovery.query.v4_k"));
}

TEST(DiscoveryDecodeReply, VersionFourThroughTheAccessors) {
    // Not const, because the bytes are zeroed after decoding: a handle that pointed into the
    // datagram would then fail the text comparisons below.
    auto datagram = golden("discovery.reply.v4");
    Owned ad(tessnet_v2_discovery_decode_reply(bv(datagram), sv("k"), 1));
    ASSERT_NE(ad.handle, nullptr);
    datagram.assign(datagram.size(), 0);  // the handle keeps copies of its own

    EXPECT_EQ(text(tessnet_v2_discovery_endpoint_uid(ad.handle)), "uav-1");
    EXPECT_EQ(text(tessnet_v2_discovery_display_name(ad.handle)), "Kestrel");
    EXPECT_EQ(tessnet_v2_discovery_tcp_port(ad.handle), 9696);
    EXPECT_EQ(tessnet_v2_discovery_started_at_ms(ad.handle), 1700000000000u);
    EXPECT_EQ(tessnet_v2_discovery_sequence(ad.handle), 5u);

    ASSERT_EQ(tessnet_v2_discovery_capability_count(ad.handle), 1u);
    EXPECT_EQ(text(tessnet_v2_discovery_capability_at(ad.handle, 0)), "video");

    ASSERT_EQ(tessnet_v2_discovery_profile_count(ad.handle), 1u);
    tessnet_v2_profile_view_t profile{};
    // ASSERT rather than EXPECT, since the reads below mean nothing if the record was not filled.
    ASSERT_EQ(tessnet_v2_discovery_profile_at(ad.handle, 0, &profile), 1);
    EXPECT_EQ(text(profile.id), "tessnet.mobility");
    EXPECT_EQ(profile.major, 1);
    EXPECT_EQ(profile.minor, 0);
    EXPECT_EQ(text(profile.label), "m");

    ASSERT_EQ(tessnet_v2_discovery_attribute_count(ad.handle), 2u);
    tessnet_v2_discovery_attribute_view_t attribute{};
    ASSERT_EQ(tessnet_v2_discovery_attribute_at(ad.handle, 0, &attribute), 1);
    EXPECT_EQ(text(attribute.key), "fw");
    EXPECT_EQ(text(attribute.value), "1.2");
    ASSERT_EQ(tessnet_v2_discovery_attribute_at(ad.handle, 1, &attribute), 1);
    EXPECT_EQ(text(attribute.key), "site");
    EXPECT_EQ(text(attribute.value), "a");

    ASSERT_EQ(tessnet_v2_discovery_entity_count(ad.handle), 1u);
    tessnet_v2_discovery_entity_view_t entity;
    // Fills the record, padding included, with a known byte. entity_kind is byte 48 and agent_id
    // starts at 52, so byte 49 lies in the gap and must still be 0xAB after the call.
    std::memset(&entity, 0xAB, sizeof entity);
    ASSERT_EQ(tessnet_v2_discovery_entity_at(ad.handle, 0, &entity), 1);
    EXPECT_EQ(text(entity.entity_uid), "cam-1");
    EXPECT_EQ(text(entity.agent_type), "camera");
    EXPECT_EQ(text(entity.display_name), "Front");
    EXPECT_EQ(entity.entity_kind, 1);
    EXPECT_EQ(entity.agent_id, 7u);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&entity);
    EXPECT_EQ(raw[49], 0xAB) << "padding is not written";

    ASSERT_EQ(tessnet_v2_discovery_entity_attribute_count(ad.handle, 0), 1u);
    ASSERT_EQ(tessnet_v2_discovery_entity_attribute_at(ad.handle, 0, 0, &attribute), 1);
    EXPECT_EQ(text(attribute.key), "res");
    EXPECT_EQ(text(attribute.value), "1080p");
}

TEST(DiscoveryDecodeReply, AttributesComeInAscendingKeyOrder) {
    tessnet::v2::DiscoveryAdvertisement source;
    source.endpoint_uid = "e";
    source.display_name.clear();
    // Given out of order. "al" is a prefix of "alpha" and so sorts before it; 0xC3 is 195 and
    // sorts after 'z', 122, only when bytes compare as unsigned, since as a signed char it would
    // be -61 and come first.
    source.attributes = {{"zeta", "1"}, {"alpha", "2"}, {"al", "3"}, {"\xC3\xA9t\xC3\xA9", "4"}};
    const auto datagram = tessnet::v2::encode_discovery_reply({3, 1, 4}, source, "");
    // The id 3 given to the encoder has to be expected here too, or the decode answers null.
    Owned ad(tessnet_v2_discovery_decode_reply(bv(datagram), {nullptr, 0}, 3));
    ASSERT_NE(ad.handle, nullptr);

    const char* expected[] = {"al", "alpha", "zeta", "\xC3\xA9t\xC3\xA9"};
    ASSERT_EQ(tessnet_v2_discovery_attribute_count(ad.handle), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        tessnet_v2_discovery_attribute_view_t attribute{};
        ASSERT_EQ(tessnet_v2_discovery_attribute_at(ad.handle, i, &attribute), 1);
        EXPECT_EQ(text(attribute.key), expected[i]);
    }

    const auto empty_name = tessnet_v2_discovery_display_name(ad.handle);
    EXPECT_NE(empty_name.data, nullptr) << "an empty member is not the null view";
    EXPECT_EQ(empty_name.size, 0u);
}

TEST(DiscoveryDecodeReply, VersionTwoCarriesNoAgentIdsOrAttributes) {
    const auto datagram = golden("discovery.reply.v2");
    Owned ad(tessnet_v2_discovery_decode_reply(bv(datagram), sv("k"), 1));
    ASSERT_NE(ad.handle, nullptr);
    EXPECT_EQ(tessnet_v2_discovery_attribute_count(ad.handle), 0u);
    tessnet_v2_discovery_entity_view_t entity{};
    // Version 2 does list entities, so index 0 succeeds; agent_id then reads 0 because the version
    // has none to carry.
    ASSERT_EQ(tessnet_v2_discovery_entity_at(ad.handle, 0, &entity), 1);
    EXPECT_EQ(entity.agent_id, 0u);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_count(ad.handle, 0), 0u);
}

TEST(DiscoveryDecodeReply, RefusalsGiveNull) {
    const auto v4 = golden("discovery.reply.v4");
    // The first two are stopped by the entry checks: null data whatever its size, then size 0 with
    // a real pointer. The other three reach the decoder with a wrong query id, a wrong key and a
    // datagram short of its last byte.
    EXPECT_EQ(tessnet_v2_discovery_decode_reply({nullptr, 5}, sv("k"), 1), nullptr);
    EXPECT_EQ(tessnet_v2_discovery_decode_reply({v4.data(), 0}, sv("k"), 1), nullptr);
    EXPECT_EQ(tessnet_v2_discovery_decode_reply(bv(v4), sv("k"), 2), nullptr);
    EXPECT_EQ(tessnet_v2_discovery_decode_reply(bv(v4), sv("other"), 1), nullptr);
    EXPECT_EQ(tessnet_v2_discovery_decode_reply({v4.data(), v4.size() - 1}, sv("k"), 1), nullptr);
}

TEST(DiscoveryAccessors, OutOfRangeIndexesLeaveOutRecordsAlone) {
    const auto datagram = golden("discovery.reply.v4");
    Owned ad(tessnet_v2_discovery_decode_reply(bv(datagram), sv("k"), 1));
    ASSERT_NE(ad.handle, nullptr);

    // The v4 reply holds one capability, so 1 is the first index out of range.
    EXPECT_TRUE(is_null_view(tessnet_v2_discovery_capability_at(ad.handle, 1)));
    tessnet_v2_profile_view_t profile;
    std::memset(&profile, 0x5A, sizeof profile);
    EXPECT_EQ(tessnet_v2_discovery_profile_at(ad.handle, 1, &profile), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&profile)[0], 0x5A);
    EXPECT_EQ(tessnet_v2_discovery_profile_at(ad.handle, 0, nullptr), 0);

    tessnet_v2_discovery_attribute_view_t attribute;
    std::memset(&attribute, 0x5A, sizeof attribute);
    // Two attributes make 2 the first bad index; next, entity 0 has one attribute, so index 1
    // fails, and then entity 1 does not exist.
    EXPECT_EQ(tessnet_v2_discovery_attribute_at(ad.handle, 2, &attribute), 0);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_at(ad.handle, 0, 1, &attribute), 0);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_at(ad.handle, 1, 0, &attribute), 0);
    EXPECT_EQ(tessnet_v2_discovery_attribute_at(ad.handle, 0, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&attribute)[0], 0x5A);

    tessnet_v2_discovery_entity_view_t entity;
    std::memset(&entity, 0x5A, sizeof entity);
    EXPECT_EQ(tessnet_v2_discovery_entity_at(ad.handle, 1, &entity), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&entity)[0], 0x5A);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_count(ad.handle, 1), 0u);
}

TEST(DiscoveryAccessors, NullHandleGivesZeroAndNullViews) {
    const tessnet_v2_discovery_advertisement_t* none = nullptr;
    tessnet_v2_profile_view_t profile{};
    tessnet_v2_discovery_attribute_view_t attribute{};
    tessnet_v2_discovery_entity_view_t entity{};
    EXPECT_TRUE(is_null_view(tessnet_v2_discovery_endpoint_uid(none)));
    EXPECT_TRUE(is_null_view(tessnet_v2_discovery_display_name(none)));
    EXPECT_TRUE(is_null_view(tessnet_v2_discovery_capability_at(none, 0)));
    EXPECT_EQ(tessnet_v2_discovery_tcp_port(none), 0);
    EXPECT_EQ(tessnet_v2_discovery_started_at_ms(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_sequence(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_capability_count(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_profile_count(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_attribute_count(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_entity_count(none), 0u);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_count(none, 0), 0u);
    EXPECT_EQ(tessnet_v2_discovery_profile_at(none, 0, &profile), 0);
    EXPECT_EQ(tessnet_v2_discovery_attribute_at(none, 0, &attribute), 0);
    EXPECT_EQ(tessnet_v2_discovery_entity_at(none, 0, &entity), 0);
    EXPECT_EQ(tessnet_v2_discovery_entity_attribute_at(none, 0, 0, &attribute), 0);
    // destroy takes a non-const pointer, so none cannot be passed and a plain nullptr is used.
    tessnet_v2_discovery_advertisement_destroy(nullptr);
}

}  // namespace
