/*
 * Checks the byte layout of the configuration resource payloads and the inputs their codecs
 * refuse. The tests take a golden payload or an encoded message, alter a byte, a length or an
 * element count, and look at what decode_payload or encode_payload makes of it. Offsets are added
 * up from field sizes: a text is a two-byte count, low byte first, followed by its bytes, so "net"
 * takes 5 bytes and an empty text 2. Changing a golden example can therefore move the offsets used
 * here.
 */
#include "libtessnet_ffi/wire/configuration_resource_messages.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "libtessnet_ffi/wire/configuration_examples_test.hpp"
#include "testsupport/golden.hpp"

namespace tessnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vantor::testing::golden;

// Taking head by value lets one golden payload serve several cases without being changed.
Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The two refused lengths, 0 and 2 bytes, run first, so that 0x5A still standing in out shows that
// a refusal wrote nothing.
TEST(ConfigResourceListRequestCodec, ExactlyOneByteKeptAsIs) {
    ConfigResourceListRequest out{0x5A};
    EXPECT_FALSE(decode_payload(Bytes{}, &out));
    EXPECT_FALSE(decode_payload(Bytes{0x00, 0x00}, &out));
    EXPECT_EQ(out.reserved, 0x5A);
    ASSERT_TRUE(decode_payload(Bytes{0x07}, &out));
    EXPECT_EQ(out.reserved, 7);
    EXPECT_EQ(encode_payload(ConfigResourceListRequest{}), golden("config.list_request"));
}

TEST(ConfigResourceDescribeRequestCodec, LocaleIsAbsentOrOneWholeText) {
    const Bytes net = golden("config.describe_request.net");
    EXPECT_EQ(encode_payload(ConfigResourceDescribeRequest{"net", ""}).size(), 5u);
    const struct {
        Bytes payload;
        bool decodes;
        const char* locale;
    } cases[] = {
        {net, true, ""},
        {concat(net, {0x00, 0x00}), true, ""},                   // written as an empty text
        {concat(net, {0x00}), false, ""},                        // one stray byte
        {concat(net, {0x02, 0x00, 'e'}), false, ""},             // short locale
        {concat(net, {0x02, 0x00, 'e', 'n', 0x00}), false, ""},  // bytes after it
        {golden("config.describe_request.net_en"), true, "en"},
        {Bytes{0x03, 0x00, 'n'}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vantor::testing::to_hex(c.payload));
        // The resource id in front of a bad locale is readable by itself, so finding "keep" in
        // both members shows that no partial result gets out.
        ConfigResourceDescribeRequest out{"keep", "keep"};
        ASSERT_EQ(decode_payload(c.payload, &out), c.decodes);
        EXPECT_EQ(out.resource_id, c.decodes ? "net" : "keep");
        EXPECT_EQ(out.locale, c.decodes ? c.locale : "keep");
    }
}

// "net" with an empty variant takes 5 + 2 = 7 bytes. The describe request for "net" stops after 5,
// where the variant's count should begin, so it is refused here although it is a complete describe
// request.
TEST(ConfigResourceGetRequestCodec, VariantCountAlwaysPresent) {
    const Bytes bytes = encode_payload(ConfigResourceGetRequest{"net", ""});
    EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0x00, 0x00}));
    ConfigResourceGetRequest out;
    EXPECT_FALSE(decode_payload(golden("config.describe_request.net"), &out));
}

TEST(ConfigResourcePatchRequestCodec, UpdateLimitAndFlag) {
    ConfigResourcePatchRequest request{"net", "", "r7", {}, true};
    // 256 updates are the most that pass; the one appended further down makes 257 and the encoder
    // returns empty.
    request.updates.assign(256, {"p", config_examples::int_value(1)});
    const Bytes full = encode_payload(request);
    ASSERT_FALSE(full.empty());
    ConfigResourcePatchRequest out;
    ASSERT_TRUE(decode_payload(full, &out));
    EXPECT_EQ(out, request);
    request.updates.emplace_back();
    EXPECT_TRUE(encode_payload(request).empty());

    Bytes flag = golden("config.patch_request.one");
    // The last byte of the payload is validate_only, and a bool on the wire is 0 or 1.
    flag.back() = 2;
    EXPECT_FALSE(decode_payload(flag, &out));
    ConfigResourcePatchRequest list_inside{"net", "", "", {{"p", {}}}, false};
    list_inside.updates[0].value.kind = ConfigValueType::text_list;
    // There is only one update here, so the refusal comes from the 257 texts inside its value: the
    // limit of 256 holds for nested lists too.
    list_inside.updates[0].value.text_values.assign(257, "x");
    EXPECT_TRUE(encode_payload(list_inside).empty());
}

TEST(ConfigResourcePatchResponseCodec, CandidateOnlyWhenFlagged) {
    const Bytes bytes = golden("config.patch_response.candidate");
    // The sum is 22: 3 for the status and an empty message, 5 for "net", 4 for a two-character
    // revision, 6 for three empty texts, and 2 each for the counts of values and overridden paths.
    const std::size_t flag_at = 3 + 5 + 4 + 3 * 2 + 2 + 2;  // after header and snapshot
    ASSERT_EQ(bytes[flag_at], 1);
    ConfigResourcePatchResponse out;
    Bytes flag_two = bytes;
    flag_two[flag_at] = 2;
    EXPECT_FALSE(decode_payload(flag_two, &out));
    Bytes requirement_five = bytes;
    // ["wifi"] takes 2 + 2 + 4 = 8 bytes and the reconnect flag 1, which puts the requirement 10
    // bytes from the end. ConfigRequirement stops at 4, so 5 is refused.
    requirement_five[bytes.size() - 10] = 5;  // before ["wifi"] and the reconnect byte
    EXPECT_FALSE(decode_payload(requirement_five, &out));

    auto response = config_examples::examples<ConfigResourcePatchResponse>()[0].second;
    // Only the flag is cleared and the candidate stays filled, so a payload 25 bytes shorter shows
    // that the encoder goes by the flag.
    response.has_candidate = false;
    const Bytes without = encode_payload(response);
    EXPECT_EQ(without.size(), bytes.size() - (5 + 5 + 2 + 7 + 2 + 2 + 2));  // the candidate
    ASSERT_TRUE(decode_payload(without, &out));
    EXPECT_EQ(out.candidate, ConfigSnapshot{});
}

TEST(ConfigResourceDescribeResponseCodec, ResourceFlagsAreBools) {
    const Bytes bytes = golden("config.describe_response.two_fields");
    // The flags sit at offsets 19 to 22, behind the 3-byte header, the id (5), the title (9) and
    // an empty description (2).
    for (std::size_t at = 3 + 5 + 9 + 2; at < 3 + 5 + 9 + 2 + 4; ++at) {
        Bytes flag = bytes;
        flag[at] = 2;
        ConfigResourceDescribeResponse out;
        EXPECT_FALSE(decode_payload(flag, &out)) << "flag at " << at;
    }
}

// 17 is the 3-byte header, five empty texts of 2 bytes and two empty lists of 2 bytes.
TEST(ConfigResourceGetResponseCodec, EmptySnapshotIsSeventeenBytes) {
    EXPECT_EQ(golden("config.get_response.ok_empty").size(), 17u);
    ConfigResourceGetResponse response{ConfigStatus::ok, "", {}};
    response.snapshot.values.push_back({"x", {}});
    response.snapshot.values[0].value.kind = ConfigValueType::float64;
    response.snapshot.values[0].value.double_value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(encode_payload(response).empty());
    // The NaN has to go first, or it would cause the next refusal in place of the 257 paths.
    response.snapshot.values.clear();
    response.snapshot.user_overridden_paths.assign(257, "p");
    EXPECT_TRUE(encode_payload(response).empty());
}

}  // namespace
}  // namespace tessnet
