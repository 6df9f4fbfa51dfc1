// The station's discovery rules and the directed scan against a responder on 127.0.0.1
// that answers with the library's own reply encoder.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>

#include "tessnet_monitor/discovery/network.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/discovery/wire.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

namespace tessnet_monitor::discovery {
namespace {

using namespace std::chrono_literals;
using tessnet_testing::TapAdvertisement;

// Two shapes pass: six hex digits in either case, and sixteen characters starting with V1Ab. Apart
// from the empty text, each refused row is one edit away from an accepted one: a digit short, a G
// at the end, a lower-case v, a final x, or a seventeenth character.
TEST(DiscoveryWire, EndpointUidRule) {
    const struct {
        const char* uid;
        bool valid;
    } cases[] = {
        {"a1B2c3", true},          {"a1B2c", false},           {"a1B2cG", false},
        {"V1Ab123456789012", true}, {"v1Ab123456789012", false}, {"V1Ab12345678901x", false},
        {"V1Ab1234567890123", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_endpoint_uid(c.uid), c.valid) << c.uid;
}

// Text that is missing, empty, zero, out of range or malformed falls back to 9697. The row 70000
// matters because cutting it to 16 bits would give 4464, a port that looks valid. A leading plus
// is accepted when digits follow it, while a leading space is not.
TEST(DiscoveryWire, PortFromText) {
    const struct {
        std::optional<std::string> text;
        std::uint16_t port;
    } cases[] = {{std::nullopt, 9697}, {"", 9697},    {"0", 9697},  {"70000", 9697}, {" 9000", 9697},
                 {"-1", 9697},         {"+", 9697},   {"+9000", 9000}, {"9797", 9797}, {"65535", 65535}};
    // The substitute text tells a missing value from an empty one in the failure message.
    for (const auto& c : cases) EXPECT_EQ(discovery_port_from_text(c.text), c.port) << c.text.value_or("<none>");
}

// Eight zero bytes must give 1, so zero never comes out as a nonce. The second array fixes the
// byte order as high byte first: 1 * 256 + 2 = 258.
TEST(DiscoveryWire, NonceIsNeverZero) {
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(nonce_from_bytes(std::span<const std::uint8_t, 8>(zeros)), 1U);
    const std::uint8_t some[8] = {0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(nonce_from_bytes(std::span<const std::uint8_t, 8>(some)), 258U);
    // A random value has no fixed expectation, so only the non-zero rule can be checked.
    EXPECT_NE(random_nonce(), 0U);
}

TEST(DiscoveryWire, RepliesAreCheckedAgainstKeyNonceAndUid) {
    // The 22 bytes are 14 bytes of query followed by an 8-byte tag. An unsupported version such as
    // 5 gives an empty vector, not an error.
    const auto query = encode_query(42, kQueryField, 4, "k");
    ASSERT_EQ(query.size(), 22U);
    EXPECT_TRUE(encode_query(42, kQueryField, 5, "k").empty());
    TapAdvertisement ad;
    ad.endpoint_uid = "A1B2C3";
    ad.tcp_port = 9000;
    // The capability is repeated on purpose: the decoder must hand the list back in order with the
    // duplicate still in it.
    ad.capabilities = {"cap.a", "cap.a"};
    ad.attributes = {{"vantor.system_mode", "sim"}};
    ad.entities = {{"uav1", "uav", "UAV 1", 0, 7, {{"hardware_id", "hw-1"}}}};
    auto reply = tessnet_testing::encode_discovery_reply(query, "k", ad);
    ASSERT_FALSE(reply.empty());

    auto decoded = decode_reply(reply, "k", 42);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->endpoint_uid, "A1B2C3");
    EXPECT_EQ(decoded->tcp_port, 9000);
    EXPECT_EQ(decoded->capabilities, (std::vector<std::string>{"cap.a", "cap.a"}));
    EXPECT_EQ(decoded->reply_version, 4);
    ASSERT_EQ(decoded->entities.size(), 1U);
    EXPECT_EQ(decoded->entities[0].agent_id, 7U);
    EXPECT_EQ(decoded->entities[0].attributes.at("hardware_id"), "hw-1");

    // The same datagram is refused under another key and under another nonce, so a reply counts
    // only for the scan that asked.
    EXPECT_FALSE(decode_reply(reply, "other", 42));
    EXPECT_FALSE(decode_reply(reply, "k", 43));
    auto tampered = reply;
    // The tag sits at the end of a reply, so this flips one bit of the tag and leaves the content
    // as it was.
    tampered.back() ^= 1;
    EXPECT_FALSE(decode_reply(tampered, "k", 42));

    ad.endpoint_uid = "sim-vehicle";  // not an endpoint uid the station accepts
    EXPECT_FALSE(decode_reply(tessnet_testing::encode_discovery_reply(query, "k", ad), "k", 42));
}

// A reply as the test writes it, field by field, so that it can hold what the library's own
// encoder refuses to write.
struct ReplyBytes {
    // Holds the body without its tag, which sealed adds to a copy.
    std::vector<std::uint8_t> out;

    // Returns the object itself so that calls chain, and the order of the calls is the order on
    // the wire.
    ReplyBytes& raw(std::initializer_list<std::uint8_t> bytes) {
        out.insert(out.end(), bytes);
        return *this;
    }
    // High byte first: 9696 is 0x25E0 and is written as 0x25, 0xE0. The wider writers split their
    // value into halves and end up here, so they share this order.
    ReplyBytes& u16(std::uint16_t v) { return raw({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); }
    ReplyBytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
    ReplyBytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    // Writes a two-byte length and then the bytes with no terminator, so "uav" becomes 0, 3, 'u',
    // 'a', 'v'. The length counts bytes, not characters, and must fit in 16 bits.
    ReplyBytes& text(std::string_view t) {
        u16(static_cast<std::uint16_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
        return *this;
    }
    std::vector<std::uint8_t> sealed(std::string_view key) const {
        auto datagram = out;
        // The tag is computed before the loop appends to the datagram, because it must cover the
        // body alone.
        const std::uint64_t t = tag(key, datagram);
        for (int shift = 56; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(t >> shift));
        return datagram;
    }
};

// The defaults describe a reply the station accepts, so a test case changes just the field it is
// about and a refusal can be put down to that change.
struct ReplyFields {
    char version = '4';
    // Kept apart from the version character so that the two can be made to disagree.
    std::uint16_t version_field = 4;
    std::uint8_t protocol_major = 2;
    std::string uid = "A1B2C3";
    std::string display_name = "Bridge";
    std::uint16_t tcp_port = 9696;
    std::vector<std::string> capabilities = {"cap.a"};
    std::string profile_id = "org.tessnet.mobility";
    std::vector<std::pair<std::string, std::string>> attributes = {{"vantor.system_mode", "sim"}};
    std::string entity_uid = "uav1";
    std::uint8_t entity_kind = 1;
    // False leaves out the last eight bytes of the body.
    bool sequence = true;
    // Added after the sequence but before the tag, so the tag still matches and only the surplus
    // length can cause a refusal.
    std::vector<std::uint8_t> trailing;
};

// Writes the fields in wire order and seals with the key "k" whatever the fields hold. Tests for a
// wrong key therefore change the key given to the decoder.
std::vector<std::uint8_t> reply_of(const ReplyFields& f, std::uint64_t nonce = 42) {
    ReplyBytes b;
    b.raw({'T', 'N', 'R', static_cast<std::uint8_t>(f.version)}).u64(nonce);
    // Four bytes of magic and eight of nonce come first, so protocol_major lands at byte 12.
    b.raw({f.protocol_major, 2}).u16(f.version_field);
    b.text(f.uid).text(f.display_name).u16(f.tcp_port);
    b.raw({static_cast<std::uint8_t>(f.capabilities.size())});
    for (const auto& c : f.capabilities) b.text(c);
    b.raw({1}).text(f.profile_id).u16(1).u16(0).text("label");
    // Used for the endpoint and again for its entity, so a change to f.attributes alters both
    // lists in the reply.
    const auto attributes = [&] {
        b.raw({static_cast<std::uint8_t>(f.attributes.size())});
        for (const auto& [k, v] : f.attributes) b.text(k).text(v);
    };
    if (f.version == '4') attributes();
    b.raw({1}).text(f.entity_uid).text("uav").text("UAV 1").raw({f.entity_kind});
    // The digits compare in order as characters, so '3', '4' and '5' get the 32-bit agent id and
    // '2' does not. Attributes are written for '4' alone.
    if (f.version >= '3') b.u32(7);
    if (f.version == '4') attributes();
    b.u64(1'700'000'000'000);
    if (f.sequence) b.u64(9);
    b.out.insert(b.out.end(), f.trailing.begin(), f.trailing.end());
    return b.sealed("k");
}

// The station's own acceptance, which is not the library's decoder's.
TEST(DiscoveryWire, TheStationsAcceptanceOfReplies) {
    std::vector<std::pair<std::string, std::string>> many;
    // The keys run from key100 to key132, all different, so the row with 33 attributes is refused
    // for its count and not for a duplicate.
    for (int i = 0; i < 33; ++i) many.emplace_back("key" + std::to_string(100 + i), "v");
    const auto first32 = std::vector<std::pair<std::string, std::string>>(many.begin(), many.begin() + 32);
    struct Case {
        const char* name;
        std::function<void(ReplyFields&)> change;
        bool accepted;
    };
    // Size limits are tested from both sides: 32 and 33 attributes, keys of 64 and 65 bytes,
    // values of 512 and 513. The three texts that are not UTF-8 fail differently: bytes that never
    // occur in it, a two-byte sequence cut short, and an encoded surrogate.
    const Case cases[] = {
        {"as written", [](ReplyFields&) {}, true},
        {"TCP port 0", [](ReplyFields& f) { f.tcp_port = 0; }, true},
        {"an entity uid of any shape", [](ReplyFields& f) { f.entity_uid = "not a uid!"; }, true},
        {"an empty entity uid", [](ReplyFields& f) { f.entity_uid = ""; }, true},
        {"a profile id of any shape", [](ReplyFields& f) { f.profile_id = ""; }, true},
        {"any entity-kind byte", [](ReplyFields& f) { f.entity_kind = 250; }, true},
        {"capabilities not validated", [](ReplyFields& f) { f.capabilities = {"", "x y"}; }, true},
        {"an endpoint uid the station refuses", [](ReplyFields& f) { f.uid = "sim-vehicle"; }, false},
        {"a display name that is not UTF-8", [](ReplyFields& f) { f.display_name = "\xff\xfe"; }, false},
        {"a capability that is not UTF-8", [](ReplyFields& f) { f.capabilities = {"ok", "\xc3"}; }, false},
        {"an entity uid that is not UTF-8", [](ReplyFields& f) { f.entity_uid = "\xed\xa0\x80"; }, false},
        {"32 attributes", [&](ReplyFields& f) { f.attributes = first32; }, true},
        {"33 attributes", [&](ReplyFields& f) { f.attributes = many; }, false},
        {"a key of 64 bytes", [](ReplyFields& f) { f.attributes = {{std::string(64, 'k'), "v"}}; }, true},
        {"a key of 65 bytes", [](ReplyFields& f) { f.attributes = {{std::string(65, 'k'), "v"}}; }, false},
        {"an empty key", [](ReplyFields& f) { f.attributes = {{"", "v"}}; }, false},
        {"a value of 512 bytes", [](ReplyFields& f) { f.attributes = {{"k", std::string(512, 'v')}}; }, true},
        {"a value of 513 bytes", [](ReplyFields& f) { f.attributes = {{"k", std::string(513, 'v')}}; }, false},
        {"a key twice", [](ReplyFields& f) { f.attributes = {{"k", "1"}, {"k", "2"}}; }, false},
        {"version 3 without attributes", [](ReplyFields& f) { f.version = '3'; f.version_field = 3; }, true},
        {"version 2", [](ReplyFields& f) { f.version = '2'; f.version_field = 2; }, true},
        {"TNR3 whose version field says 4", [](ReplyFields& f) { f.version = '3'; }, false},
        {"TNR5", [](ReplyFields& f) { f.version = '5'; f.version_field = 5; }, false},
        {"byte 12 not 2", [](ReplyFields& f) { f.protocol_major = 3; }, false},
        {"one byte after the sequence", [](ReplyFields& f) { f.trailing = {0}; }, false},
        {"no sequence", [](ReplyFields& f) { f.sequence = false; }, false},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each row keep one case's change out of the next.
        ReplyFields f;
        c.change(f);
        EXPECT_EQ(decode_reply(reply_of(f), "k", 42).has_value(), c.accepted) << c.name;
    }

    // Acceptance alone would not show that the values survive, so this reply is also read back
    // field by field, with port 0 kept as 0.
    ReplyFields zero_port;
    zero_port.tcp_port = 0;
    const auto accepted = decode_reply(reply_of(zero_port), "k", 42);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->tcp_port, 0);
    EXPECT_EQ(accepted->reply_version, 4);
    EXPECT_EQ(accepted->attributes.at("vantor.system_mode"), "sim");
    ASSERT_EQ(accepted->entities.size(), 1U);
    EXPECT_EQ(accepted->entities[0].agent_id, 7U);
    EXPECT_EQ(accepted->sequence, 9U);
    // Sealed correctly under "k", so the nonce is the only thing wrong with it.
    EXPECT_FALSE(decode_reply(reply_of(ReplyFields{}, 43), "k", 42)) << "another scan's nonce";
    EXPECT_FALSE(decode_reply(reply_of(ReplyFields{}), "other", 42)) << "another key";
    // Eight bytes are the length of a tag alone, which leaves no body to read.
    EXPECT_FALSE(decode_reply(std::vector<std::uint8_t>(8, 0), "", 42));
}

TEST(DiscoveryWire, AQueryCarriesTheTagOfItsFourteenBytes) {
    const auto query = encode_query(0x0102030405060708ULL, kQueryField, 3, "");
    ASSERT_EQ(query.size(), 22U);
    // The expected bytes spell out the layout: magic with the version digit, the nonce high byte
    // first, then the query field as 0x02, 0xEE, which is 750.
    EXPECT_EQ(std::vector<std::uint8_t>(query.begin(), query.begin() + 14),
              (std::vector<std::uint8_t>{'T', 'N', 'Q', '3', 1, 2, 3, 4, 5, 6, 7, 8, 0x02, 0xEE}));
    std::uint64_t sealed = 0;
    // Rebuilds the tag from bytes 14 to 21, high byte first, to compare it with one computed over
    // the first 14 bytes.
    for (std::size_t i = 14; i < 22; ++i) sealed = (sealed << 8) | query[i];
    EXPECT_EQ(sealed, tag("", std::span(query).first(14)));
    EXPECT_NE(sealed, tag("k", std::span(query).first(14)));
}

using testing::Responder;

// A match needs the right TCP port, uid and key together. The responder listens on a port of its
// own, which is passed to the scan as the discovery port.
TEST(DirectedScan, KeepsTheExpectedEndpointOnly) {
    TapAdvertisement ad;
    ad.endpoint_uid = "A1B2C3";
    ad.tcp_port = 9000;
    ad.capabilities = {"com.kestrane.vantor.team-mode.v1"};
    Responder responder(ad, "key");

    auto found = scan_endpoint("127.0.0.1", 9000, "A1B2C3", "key", responder.port(), 300ms);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].source_ip, "127.0.0.1");
    EXPECT_EQ((*found)[0].source_port, responder.port());
    EXPECT_EQ((*found)[0].reply.reply_version, 4);  // versions 4, 3 and 2 answered; the highest stays
    // One query for each of the three versions; read here, before the scans below send more.
    EXPECT_EQ(responder.queries(), 3);

    // Each row spoils one of the three values. A miss is a successful scan with an empty list, not
    // an error.
    const struct {
        std::uint16_t tcp_port;
        const char* uid;
        const char* key;
    } misses[] = {{9001, "A1B2C3", "key"}, {9000, "A1B2C4", "key"}, {9000, "A1B2C3", "wrong"}};
    for (const auto& m : misses) {
        auto none = scan_endpoint("127.0.0.1", m.tcp_port, m.uid, m.key, responder.port(), 200ms);
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty()) << m.tcp_port << m.uid << m.key;
    }
}

// Makes every getrandom call of this process fail with EIO from now on.
bool break_the_random_source() {
    // Loads the system call number and compares it with getrandom: on a match the next instruction
    // returns EIO, otherwise the jump skips one instruction and reaches the allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The no-new-privileges flag has to be set first, or the kernel refuses the filter to an
    // unprivileged process. An installed filter cannot be removed, so this must run in a process
    // that is about to end.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The scan runs on a pool thread: a failing random source ends the scan with its text
// instead of terminating the program. Run in a child process, whose random source is broken.
TEST(DirectedScan, AFailingRandomSourceEndsTheScanWithItsText) {
    // In this style the child runs the test binary afresh instead of continuing from a fork of a
    // process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the outcomes apart: 2 when the filter could not be installed, 1 when the
    // scan succeeded or gave another text, 0 for the expected error. _Exit leaves at once, without
    // running exit handlers or static destructors.
    EXPECT_EXIT(
        {
            if (!break_the_random_source()) std::_Exit(2);
            auto r = scan_endpoint("127.0.0.1", 9000, "A1B2C3", "key", 9, 10ms);
            std::_Exit(!r && r.error().starts_with("OS randomness for TessNet discovery nonce: ") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host name is refused with an error instead of being looked up, unlike a scan that merely finds
// nothing.
TEST(DirectedScan, RefusesAnAddressThatIsNotOne) {
    auto r = scan_endpoint("vehicle.local", 9000, "A1B2C3", "key", 9697, 10ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid discovery address");
}

}  // namespace
}  // namespace tessnet_monitor::discovery
