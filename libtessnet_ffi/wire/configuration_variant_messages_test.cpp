/*
 * Pins the wire form of the configuration variant messages: what fresh records hold, which enum
 * and flag bytes decode, and how many variants a list may carry. Several tests take a valid
 * payload, golden or just encoded, patch a byte at a known offset and expect decode_payload to
 * refuse it. Those offsets follow from field order and text lengths, so a change to the layout or
 * to a golden payload moves them. An empty result from encode_payload means the message was not
 * written.
 */
#include "libtessnet_ffi/wire/configuration_variant_messages.hpp"

#include <gtest/gtest.h>

#include "testsupport/golden.hpp"

namespace tessnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vantor::testing::golden;

// A response that nobody filled in reads as failed, so success has to be set explicitly.
TEST(ConfigVariantDefaults, FreshRecords) {
    EXPECT_TRUE(ConfigVariantDescriptor{}.mutable_variant);
    EXPECT_EQ(ConfigResourceApplyResponse{}.outcome, ConfigApplyOutcome::failed);
    EXPECT_EQ(ConfigResourceVariantActivateResponse{}.outcome, ConfigApplyOutcome::failed);
    EXPECT_EQ(ConfigResourceVariantCreateRequest{}.source, ConfigVariantSource::active_variant);
    EXPECT_EQ(encode_payload(ConfigResourceApplyResponse{}), golden("config.apply_response.fresh"));
    ConfigResourceVariantListResponse list;
    ASSERT_TRUE(decode_payload(golden("config.variant_list_response.two"), &list));
    EXPECT_FALSE(list.variants.at(0).mutable_variant);  // the wire's value, not the default
}

TEST(ConfigApplyResponseCodec, OutcomeAndRequirementRanges) {
    const Bytes good = golden("config.apply_response.applied");
    const std::size_t outcome_at = 3 + 4;
    // Outcomes 1 and 4 pass while 0 and 5 fail; requirement 4 passes while 5 fails. Both response
    // types must agree on every row, so they have to keep these two bytes at the same offsets.
    const struct {
        std::uint8_t outcome;
        std::uint8_t requirement;
        bool decodes;
    } cases[] = {{0, 2, false}, {1, 2, true},  {4, 4, true},
                 {5, 2, false}, {4, 5, false}, {0xFF, 0, false}};
    for (const auto& c : cases) {
        Bytes bytes = good;
        bytes[outcome_at] = c.outcome;
        bytes[outcome_at + 1] = c.requirement;
        ConfigResourceApplyResponse apply;
        ConfigResourceVariantActivateResponse activate;
        EXPECT_EQ(decode_payload(bytes, &apply), c.decodes)
            << int(c.outcome) << "/" << int(c.requirement);
        EXPECT_EQ(decode_payload(bytes, &activate), c.decodes);
    }
    // The last byte is a flag, so 2 is refused.
    Bytes reconnect = good;
    reconnect.back() = 2;
    ConfigResourceApplyResponse out;
    EXPECT_FALSE(decode_payload(reconnect, &out));
    ConfigResourceApplyResponse odd;
    odd.outcome = static_cast<ConfigApplyOutcome>(0);
    const Bytes written = encode_payload(odd);
    // The encoder writes the out-of-range outcome as it is. Without this assert, an empty buffer
    // would let the next check pass for the wrong reason.
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(decode_payload(written, &out));
}

TEST(ConfigVariantCreateRequestCodec, SourceWrittenAsHeldReadOnlyIfKnown) {
    for (const std::uint8_t source : {0, 1, 2, 3}) {
        const ConfigResourceVariantCreateRequest request{
            "net", "field", static_cast<ConfigVariantSource>(source), "r1"};
        const Bytes bytes = encode_payload(request);
        ASSERT_FALSE(bytes.empty());
        ConfigResourceVariantCreateRequest out;
        const bool known = source == 1 || source == 2;
        ASSERT_EQ(decode_payload(bytes, &out), known) << int(source);
        if (known) {
            EXPECT_EQ(out, request);
        }
    }
}

TEST(ConfigVariantListResponseCodec, AtMost256Variants) {
    ConfigResourceVariantListResponse response{ConfigStatus::ok, "", "v", {}};
    response.variants.assign(256, {"v", "", "", 1, false, true});
    const Bytes full = encode_payload(response);
    ConfigResourceVariantListResponse out;
    ASSERT_TRUE(decode_payload(full, &out));
    EXPECT_EQ(out, response);
    response.variants.emplace_back();
    EXPECT_TRUE(encode_payload(response).empty());

    Bytes over = full;
    // Status and empty message take 3 bytes, then the text "v" takes 3 more: two of length and one
    // of content.
    const std::size_t count_at = 3 + 3;
    over[count_at] = 0x01;
    over[count_at + 1] = 0x01;  // 257, and the bytes of one more variant follow
    // A variant named "v" takes 17 bytes: 3 + 2 + 2 for its texts, 8 for the number and 2 flags.
    // Appending one makes the payload complete for 257, so the count limit is what refuses it, not
    // a lack of data.
    const Bytes one(full.end() - 17, full.end());
    over.insert(over.end(), one.begin(), one.end());
    EXPECT_FALSE(decode_payload(over, &out));
}

TEST(ConfigVariantListResponseCodec, DescriptorFlagsAreBools) {
    const Bytes good = golden("config.variant_list_response.two");
    for (const std::size_t from_end : {1u, 2u}) {  // mutable_variant, then active
        Bytes bytes = good;
        bytes[bytes.size() - from_end] = 2;
        ConfigResourceVariantListResponse out;
        EXPECT_FALSE(decode_payload(bytes, &out));
    }
    for (const char* name : {"config.variant_create_response.created",
                             "config.variant_save_current_response.conflict"}) {
        Bytes bytes = golden(name);
        bytes[bytes.size() - 5] = 2;  // mutable_variant, before the effects
        ConfigResourceVariantCreateResponse create;
        ConfigResourceVariantSaveCurrentResponse save;
        EXPECT_FALSE(decode_payload(bytes, &create)) << name;
        EXPECT_FALSE(decode_payload(bytes, &save)) << name;
    }
}

TEST(ConfigVariantDeleteResponseCodec, ThreeBytesAtLeast) {
    ConfigResourceVariantDeleteResponse out;
    // The shortest payload is one status byte and a two-byte length of zero for the message.
    ASSERT_TRUE(decode_payload(Bytes{0x00, 0x00, 0x00}, &out));
    EXPECT_EQ(out.status, ConfigStatus::ok);
    EXPECT_TRUE(out.message.empty());
    EXPECT_FALSE(decode_payload(Bytes{0x00, 0x00}, &out));
}

}  // namespace
}  // namespace tessnet
