// The query and reply datagrams against the shared golden vectors, and every refusal of
// the decoders. Refusal cases reseal their bytes with the right tag, so each one is judged
// on its layout and not on its tag.
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "libtessnet_ffi/discovery/big_endian.hpp"
#include "libtessnet_ffi/discovery/discovery_tag.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

// Key of the golden replies and the default for sealed(), so hand-built datagrams and golden bytes
// decode under the same key unless a case names another.
const std::string kKey = "k";

// Takes the body by value so the caller's bytes stay untagged and can be patched and sealed again.
// The tag covers the body as it stands, so edits must come before this call.
Bytes sealed(Bytes body, const std::string& key = kKey) {
    append_discovery_tag(body, key);
    return body;
}

// Needs at least kDiscoveryTagBytes bytes: an empty result from an encoder that refused must not
// be passed here, as the end iterator would step before the beginning.
Bytes unsealed(const Bytes& datagram) {
    return Bytes(datagram.begin(), datagram.end() - kDiscoveryTagBytes);
}

// Query id 1 is also the expected id that the reply tests hand to the decoder, so the two must
// change together.
DiscoveryQuery query_of(std::uint8_t version) { return {1, 1, version}; }

// The advertisement of the golden replies.
DiscoveryAdvertisement golden_advertisement() {
    DiscoveryAdvertisement ad;
    ad.endpoint_uid = "uav-1";
    ad.display_name = "Kestrel";
    ad.tcp_port = 9696;
    ad.capabilities = {"video"};
    ad.profiles = {{"tessnet.mobility", 1, 0, "m"}};
    ad.attributes = {{"site", "a"}, {"fw", "1.2"}};
    // The agent id and the entity's own attribute are filled in so that versions which do not
    // carry them give a visibly different record in as_carried_by().
    ad.entities = {{"cam-1", "camera", "Front", 1, 7, {{"res", "1080p"}}}};
    ad.started_at_ms = 1700000000000;
    ad.sequence = 5;
    return ad;
}

// What a decoder of the given version hands back for the golden advertisement.
DiscoveryAdvertisement as_carried_by(std::uint8_t version) {
    auto ad = golden_advertisement();
    // Attributes travel from version 4 on and the agent id from version 3 on. Version 3 therefore
    // loses only the attributes, while version 2 loses both and hands back agent id 0.
    if (version < 4) {
        ad.attributes.clear();
        ad.entities[0].attributes.clear();
    }
    if (version < 3) ad.entities[0].agent_id = 0;
    return ad;
}

// Preset for decoder outputs, with a uid and sequence unlike the golden ones (5 against 99). After
// a refusal it must come back unchanged; after a success nothing of it may remain.
DiscoveryAdvertisement sentinel() {
    DiscoveryAdvertisement ad;
    ad.endpoint_uid = "sentinel";
    ad.sequence = 99;
    return ad;
}

TEST(DiscoveryTag, IsFnv1a64OverKeyThenBytes) {
    // With no key and no bytes the hash loop never runs, so the result is the bare starting value;
    // the next line adds a single round for the one key byte.
    EXPECT_EQ(discovery_tag("", {}), 0xcbf29ce484222325ULL);
    EXPECT_EQ(discovery_tag("k", {}), 0xaf63e64c8601fd8aULL);
    const Bytes ab = {'a', 'b'};
    const Bytes b = {'b'};
    // No separator or length goes between key and bytes: key "a" over "b" hashes the same two
    // bytes as an empty key over "ab".
    EXPECT_EQ(discovery_tag("a", b), discovery_tag("", ab));
}

struct QueryExample {
    const char* golden;
    DiscoveryQuery query;
    std::string key;
};

// Each row has its own key because the vectors are sealed under different ones. The id
// 0x0102030405060708 and parameter 0xBEEF consist of differing bytes, so a swapped byte order
// cannot pass unnoticed.
const QueryExample kQueryExamples[] = {
    {"discovery.query.v4_k", {1, 1, 4}, "k"},
    {"discovery.query.v2_empty_key", {0x0102030405060708ULL, 0xBEEF, 2}, ""},
    {"discovery.query.v3", {42, 7, 3}, "lan-key"},
};

TEST(DiscoveryQueryCodec, MatchesGoldenVectorsBothWays) {
    for (const auto& example : kQueryExamples) {
        SCOPED_TRACE(example.golden);
        const auto bytes = golden(example.golden);
        EXPECT_EQ(encode_discovery_query(example.query, example.key), bytes);
        DiscoveryQuery out;
        ASSERT_TRUE(decode_discovery_query(bytes, example.key, &out));
        EXPECT_EQ(out, example.query);
    }
}

TEST(DiscoveryQueryCodec, EncoderRefusesInvalidQueries) {
    // A zero id, a zero parameter, then versions on both sides of the accepted range 2 to 4. Each
    // row breaks one rule only, and the encoder signals refusal by an empty result.
    const DiscoveryQuery refused[] = {{0, 1, 4}, {1, 0, 4}, {1, 1, 0}, {1, 1, 1}, {1, 1, 5}};
    for (const auto& query : refused) {
        EXPECT_TRUE(encode_discovery_query(query, kKey).empty())
            << query.query_id << " " << query.parameter << " " << int(query.version);
    }
}

TEST(DiscoveryQueryCodec, DecoderRefusesAndLeavesOutputAlone) {
    const auto good = golden("discovery.query.v4_k");
    // Builds the datagram by hand, since the encoder would refuse most of these values and never
    // produce the bytes the decoder has to judge.
    auto with_body = [](std::string magic, std::uint64_t id, std::uint16_t parameter) {
        Bytes body(magic.begin(), magic.end());
        append_be(body, id);
        append_be(body, parameter);
        return sealed(body);
    };
    // A query is exactly 22 bytes: 4 of magic, 8 of id, 2 of parameter and 8 of tag. One byte
    // fewer and one byte more are therefore both refused.
    auto longer = good;
    longer.push_back(0);
    const struct {
        const char* why;
        Bytes datagram;
    } cases[] = {
        {"21 bytes", Bytes(good.begin(), good.end() - 1)},
        {"23 bytes", longer},
        {"another key's tag", sealed(unsealed(good), "other")},
        {"query id 0", with_body("TNQ4", 0, 1)},
        {"parameter 0", with_body("TNQ4", 1, 0)},
        {"version 1", with_body("TNQ1", 1, 1)},
        {"version 5", with_body("TNQ5", 1, 1)},
        {"reply magic", with_body("TNR4", 1, 1)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Values that no case carries, so a decoder that stored fields before finishing its checks
        // would be caught by the comparison below.
        DiscoveryQuery out{77, 77, 7};
        EXPECT_FALSE(decode_discovery_query(c.datagram, kKey, &out));
        EXPECT_EQ(out, (DiscoveryQuery{77, 77, 7}));
    }
    // A null output is refused even though the datagram itself is good.
    EXPECT_FALSE(decode_discovery_query(good, kKey, nullptr));
}

TEST(DiscoveryReplyCodec, MatchesGoldenVectorsBothWays) {
    for (std::uint8_t version : {2, 3, 4}) {
        const auto name = "discovery.reply.v" + std::to_string(version);
        SCOPED_TRACE(name);
        const auto bytes = golden(name);
        // The same full advertisement goes in for each version; the encoder itself leaves out what
        // the older layouts cannot carry, which is why the decoded record is compared with
        // as_carried_by().
        EXPECT_EQ(encode_discovery_reply(query_of(version), golden_advertisement(), kKey), bytes);
        auto out = sentinel();
        ASSERT_TRUE(decode_discovery_reply(bytes, kKey, 1, &out));
        EXPECT_EQ(out, as_carried_by(version));
    }
}

TEST(DiscoveryReplyCodec, LayoutFollowsTheQueryVersion) {
    const auto ad = golden_advertisement();
    // An odd query version still yields a reply whose magic and version field agree.
    const struct {
        // Versions outside the range are pulled to its nearest end: 0 and 1 are answered in the
        // version 2 layout, 5 and 255 in the version 4 layout.
        std::uint8_t query_version;
        const char* golden;
    } cases[] = {{0, "discovery.reply.v2"}, {1, "discovery.reply.v2"}, {5, "discovery.reply.v4"},
                 {255, "discovery.reply.v4"}};
    for (const auto& c : cases) {
        // Converted to int because a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.query_version));
        EXPECT_EQ(encode_discovery_reply(query_of(c.query_version), ad, kKey), golden(c.golden));
    }
    // A reply needs a nonzero query id, but unlike the query encoder it accepts parameter 0.
    EXPECT_TRUE(encode_discovery_reply({0, 1, 4}, ad, kKey).empty());
    EXPECT_FALSE(encode_discovery_reply({1, 0, 4}, ad, kKey).empty());
}

// The v4 reply of the golden advertisement without endpoint attributes, with `block` put
// where the (empty) endpoint attribute block stands.
Bytes v4_reply_with_endpoint_block(const Bytes& block) {
    auto ad = golden_advertisement();
    // Without entries the block shrinks to its count byte 0, so erasing a single byte below
    // removes all of it.
    ad.attributes.clear();
    auto body = unsealed(encode_discovery_reply(query_of(4), ad, kKey));
    // The offset depends on the lengths of the texts before it: a longer uid, display name,
    // capability or profile in golden_advertisement() moves the block. The check for a zero count
    // below helps to notice that.
    constexpr std::size_t kEndpointBlockAt = 68;  // after the one profile of the advertisement
    EXPECT_EQ(body.at(kEndpointBlockAt), 0);
    body.erase(body.begin() + kEndpointBlockAt);
    body.insert(body.begin() + kEndpointBlockAt, block.begin(), block.end());
    return sealed(body);
}

// Writes a one-byte count, then each key and value behind a 16-bit big-endian length: {"a", "1"}
// alone gives 01 00 01 61 00 01 31. It takes a vector rather than a map so that repeated and
// descending keys reach the decoder as given. The count byte holds at most 255 entries.
Bytes block_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes block{static_cast<std::uint8_t>(entries.size())};
    for (const auto& [key, value] : entries) {
        for (const auto& text : {key, value}) {
            append_be(block, static_cast<std::uint16_t>(text.size()));
            block.insert(block.end(), text.begin(), text.end());
        }
    }
    return block;
}

// The keys differ, so only their number is on trial. They are not in byte order once n passes 10
// ("k10" sorts before "k2"), which the decoder must accept as well.
std::vector<std::pair<std::string, std::string>> numbered(std::size_t n) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < n; ++i) entries.emplace_back("k" + std::to_string(i), "v");
    return entries;
}

TEST(DiscoveryReplyCodec, AttributesAreWrittenInAscendingByteOrder) {
    auto ad = golden_advertisement();
    // "ab" sorts before "b" because bytes count before length, and the key starting with 0xC3
    // comes last only if bytes compare as unsigned; as signed values it would come first.
    ad.attributes = {{"b", "3"}, {"\xC3\xA9", "4"}, {"ab", "2"}, {"a", "1"}};
    const auto block = block_of({{"a", "1"}, {"ab", "2"}, {"b", "3"}, {"\xC3\xA9", "4"}});
    const auto bytes = encode_discovery_reply(query_of(4), ad, kKey);
    // Searching for the whole block, count byte included, proves that the four entries stand
    // together in this order without fixing an offset.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), block.begin(), block.end()), bytes.end());
}

TEST(DiscoveryReplyCodec, AttributeBlockLimitsOnDecode) {
    // Limits come in pairs, the largest accepted size and one more: 32 entries, 64 key bytes, 512
    // value bytes. Ascending order is a habit of the encoder and not demanded by the decoder,
    // whereas a repeated key is refused.
    const struct {
        const char* why;
        std::vector<std::pair<std::string, std::string>> entries;
        bool accepted;
    } cases[] = {
        {"32 entries", numbered(32), true},
        {"33 entries", numbered(33), false},
        {"64-byte key", {{std::string(64, 'k'), "v"}}, true},
        {"65-byte key", {{std::string(65, 'k'), "v"}}, false},
        {"empty key", {{"", "v"}}, false},
        {"512-byte value", {{"k", std::string(512, 'v')}}, true},
        {"513-byte value", {{"k", std::string(513, 'v')}}, false},
        {"one key twice", {{"k", "1"}, {"k", "2"}}, false},
        {"descending keys", {{"b", "1"}, {"a", "2"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto out = sentinel();
        EXPECT_EQ(decode_discovery_reply(v4_reply_with_endpoint_block(block_of(c.entries)), kKey,
                                         1, &out),
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out, sentinel());
        }
    }
}

TEST(DiscoveryReplyCodec, DecoderRefusesBrokenReplies) {
    const auto v4 = golden("discovery.reply.v4");
    const auto body = unsealed(v4);
    // Overwrites bytes of a copy of the golden body and seals it anew. Offset 3 is the digit in
    // the magic and 15 the version field, so changing either alone makes them disagree. Offset 32,
    // the port, shifts with the lengths of the golden uid and display name.
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> values) {
        auto b = body;
        for (auto value : values) b.at(at++) = value;
        return sealed(b);
    };
    auto extra_byte = body;
    extra_byte.push_back(0);
    auto kind_4 = golden_advertisement();
    kind_4.entities[0].entity_kind = 4;
    const auto kind_4_reply = encode_discovery_reply(query_of(4), kind_4, kKey);
    ASSERT_FALSE(kind_4_reply.empty()) << "the encoder writes any entity kind unchanged";
    // The tag counts towards the size: 8185 zero bytes plus 8 of tag make 8193, one above the
    // limit.
    auto oversized = sealed(Bytes(kMaxDiscoveryReplyBytes + 1 - kDiscoveryTagBytes, 0));

    // Expected id and key belong to the row so that the untouched golden reply can also be
    // refused, once for answering another query and once for another deployment's key.
    const struct {
        const char* why;
        Bytes datagram;
        std::uint64_t expected_query_id;
        std::string key;
    } cases[] = {
        {"TNR3 with version field 4", patched(3, {'3'}), 1, kKey},
        {"TNR4 with version field 3", patched(15, {3}), 1, kKey},
        {"protocol major 3", patched(12, {3}), 1, kKey},
        {"protocol minor 1", patched(13, {1}), 1, kKey},
        {"query magic", patched(2, {'Q'}), 1, kKey},
        {"another query id", v4, 2, kKey},
        {"another key", v4, 1, "other"},
        {"one extra byte before the tag", sealed(extra_byte), 1, kKey},
        {"entity kind 4", kind_4_reply, 1, kKey},
        {"8193 bytes", oversized, 1, kKey},
        {"7 bytes", Bytes(7, 0), 1, kKey},
        {"only a tag", sealed({}), 1, kKey},
        {"endpoint port 0", patched(32, {0, 0}), 1, kKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto out = sentinel();
        EXPECT_FALSE(decode_discovery_reply(c.datagram, c.key, c.expected_query_id, &out));
        EXPECT_EQ(out, sentinel());
    }
    EXPECT_FALSE(decode_discovery_reply(v4, kKey, 1, nullptr));
}

TEST(DiscoveryReplyCodec, EveryTruncationIsRefused) {
    for (std::uint8_t version : {2, 3, 4}) {
        SCOPED_TRACE(int(version));
        const auto body = unsealed(golden("discovery.reply.v" + std::to_string(version)));
        // Every proper prefix is sealed again, so the tag matches and the layout checks alone must
        // notice the missing bytes. The loop stops before the full size because the complete body
        // is a valid reply.
        for (std::size_t n = 0; n < body.size(); ++n) {
            auto out = sentinel();
            EXPECT_FALSE(decode_discovery_reply(sealed(Bytes(body.begin(), body.begin() + n)),
                                                kKey, 1, &out))
                << n;
        }
    }
}

TEST(DiscoveryReplyCodec, ReplySizeLimitCountsTheTag) {
    auto ad = golden_advertisement();
    const auto base = encode_discovery_reply(query_of(4), ad, kKey).size();
    // The base size already includes the tag, and each added character lengthens the reply by one
    // byte, so the padding lands exactly on the limit and one more 'n' crosses it.
    ad.display_name.append(kMaxDiscoveryReplyBytes - base, 'n');
    const auto full = encode_discovery_reply(query_of(4), ad, kKey);
    ASSERT_EQ(full.size(), kMaxDiscoveryReplyBytes);
    auto out = sentinel();
    EXPECT_TRUE(decode_discovery_reply(full, kKey, 1, &out));
    // Version 4 carries every field set here, so the record comes back whole and needs no
    // as_carried_by().
    EXPECT_EQ(out, ad);
    ad.display_name.push_back('n');
    EXPECT_TRUE(encode_discovery_reply(query_of(4), ad, kKey).empty());
}

TEST(DiscoveryAdvertisementValidity, InvalidAdvertisementsGetNoReply) {
    using Mutation = void (*)(DiscoveryAdvertisement&);
    // Each mutation spoils one thing in a fresh golden advertisement. The lambdas capture nothing,
    // which lets them convert to the plain function pointer.
    const struct {
        const char* why;
        Mutation mutate;
    } cases[] = {
        {"empty endpoint uid", [](auto& ad) { ad.endpoint_uid.clear(); }},
        {"endpoint uid with a space", [](auto& ad) { ad.endpoint_uid = "uav 1"; }},
        {"tcp port 0", [](auto& ad) { ad.tcp_port = 0; }},
        {"256 capabilities", [](auto& ad) { ad.capabilities.assign(256, "c"); }},
        {"256 profiles", [](auto& ad) { ad.profiles.assign(256, {"p", 1, 0, ""}); }},
        {"256 entities", [](auto& ad) { ad.entities.assign(256, {"e", "", "", 0, 0, {}}); }},
        {"33 attributes",
         [](auto& ad) {
             for (int i = 0; i < 33; ++i) ad.attributes["k" + std::to_string(i)] = "";
         }},
        {"65-byte key", [](auto& ad) { ad.attributes[std::string(65, 'k')] = ""; }},
        {"empty key", [](auto& ad) { ad.attributes[""] = "v"; }},
        {"513-byte value", [](auto& ad) { ad.attributes["k"] = std::string(513, 'v'); }},
        {"profile major 0", [](auto& ad) { ad.profiles[0].major = 0; }},
        {"profile id with a slash", [](auto& ad) { ad.profiles[0].id = "a/b"; }},
        {"entity uid empty", [](auto& ad) { ad.entities[0].entity_uid.clear(); }},
        {"entity with 33 attributes",
         [](auto& ad) {
             for (int i = 0; i < 33; ++i) ad.entities[0].attributes["k" + std::to_string(i)] = "";
         }},
        {"entity key of 65 bytes",
         [](auto& ad) { ad.entities[0].attributes[std::string(65, 'k')] = ""; }},
        {"entity value of 513 bytes",
         [](auto& ad) { ad.entities[0].attributes["k"] = std::string(513, 'v'); }},
    };
    // The unspoiled record must be valid, or the refusals below would say nothing about the
    // mutations.
    ASSERT_TRUE(discovery_advertisement_is_valid(golden_advertisement()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto ad = golden_advertisement();
        c.mutate(ad);
        EXPECT_FALSE(discovery_advertisement_is_valid(ad));
        // Validity is judged before the layout is chosen: bad attributes also suppress version 2
        // and 3 replies, which would not carry them.
        for (std::uint8_t version : {2, 3, 4}) {
            EXPECT_TRUE(encode_discovery_reply(query_of(version), ad, kKey).empty());
        }
    }
}

TEST(DiscoveryAdvertisementValidity, UncheckedFieldsStillNeedEncodableTexts) {
    auto ad = golden_advertisement();
    ad.display_name.clear();
    ad.capabilities = {""};
    ad.profiles[0].minor = 0;
    ad.profiles[0].label.clear();
    // The validity check lets any kind through, and the encoder writes it unchanged; it is the
    // decoder that refuses unknown kinds, as with kind 4 above.
    ad.entities[0].entity_kind = 200;
    EXPECT_TRUE(discovery_advertisement_is_valid(ad));

    // 65536 is one more than a 16-bit length can state and far above the reply limit. A valid
    // advertisement is thus no promise of a reply, and callers must still look for an empty
    // result.
    ad.display_name.assign(65536, 'n');
    EXPECT_TRUE(discovery_advertisement_is_valid(ad));
    EXPECT_TRUE(encode_discovery_reply(query_of(2), ad, kKey).empty());
}

TEST(DiscoveryAdvertisementValidity, DefaultRecordNeedsOnlyAnEndpointUid) {
    DiscoveryAdvertisement ad;
    EXPECT_EQ(ad.display_name, "tessnet-endpoint");
    EXPECT_EQ(ad.tcp_port, 9696);
    // The default record fails only for its empty uid; the one-character uid below is enough to
    // make it valid.
    EXPECT_FALSE(discovery_advertisement_is_valid(ad));
    ad.endpoint_uid = "e";
    EXPECT_TRUE(discovery_advertisement_is_valid(ad));
}

}  // namespace
}  // namespace tessnet::v2
