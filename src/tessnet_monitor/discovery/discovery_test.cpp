// The station's discovery rules and the directed scan against a responder on 127.0.0.1
// that answers with the library's own reply encoder.
#include <gtest/gtest.h>

#include "tessnet_monitor/discovery/network.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/discovery/wire.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

namespace tessnet_monitor::discovery {
namespace {

using namespace std::chrono_literals;
using tessnet_testing::TapAdvertisement;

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

TEST(DiscoveryWire, PortFromText) {
    const struct {
        std::optional<std::string> text;
        std::uint16_t port;
    } cases[] = {{std::nullopt, 9697}, {"", 9697},    {"0", 9697},  {"70000", 9697}, {" 9000", 9697},
                 {"-1", 9697},         {"+", 9697},   {"+9000", 9000}, {"9797", 9797}, {"65535", 65535}};
    for (const auto& c : cases) EXPECT_EQ(discovery_port_from_text(c.text), c.port) << c.text.value_or("<none>");
}

TEST(DiscoveryWire, NonceIsNeverZero) {
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(nonce_from_bytes(std::span<const std::uint8_t, 8>(zeros)), 1U);
    const std::uint8_t some[8] = {0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(nonce_from_bytes(std::span<const std::uint8_t, 8>(some)), 258U);
    EXPECT_NE(random_nonce(), 0U);
}

TEST(DiscoveryWire, RepliesAreCheckedAgainstKeyNonceAndUid) {
    const auto query = encode_query(42, kQueryField, 4, "k");
    ASSERT_EQ(query.size(), 22U);
    EXPECT_TRUE(encode_query(42, kQueryField, 5, "k").empty());
    TapAdvertisement ad;
    ad.endpoint_uid = "A1B2C3";
    ad.tcp_port = 9000;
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

    EXPECT_FALSE(decode_reply(reply, "other", 42));
    EXPECT_FALSE(decode_reply(reply, "k", 43));
    auto tampered = reply;
    tampered.back() ^= 1;
    EXPECT_FALSE(decode_reply(tampered, "k", 42));

    ad.endpoint_uid = "sim-vehicle";  // not an endpoint uid the station accepts
    EXPECT_FALSE(decode_reply(tessnet_testing::encode_discovery_reply(query, "k", ad), "k", 42));
}

using testing::Responder;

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
    EXPECT_EQ(responder.queries(), 3);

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

TEST(DirectedScan, RefusesAnAddressThatIsNotOne) {
    auto r = scan_endpoint("vehicle.local", 9000, "A1B2C3", "key", 9697, 10ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid discovery address");
}

}  // namespace
}  // namespace tessnet_monitor::discovery
