// The LAN scan's targets, and a whole scan sent only to a responder on 127.0.0.1 (the
// target override), so nothing leaves the machine.
#include "tessnet_monitor/discovery/lan_scan.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdlib.h>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/discovery/udp_socket.hpp"

namespace tessnet_monitor::discovery {
namespace {

using namespace std::chrono_literals;
using tessnet_testing::TapAdvertisement;
using vantor::diagnostics::testing::LogCapture;

std::uint32_t ip(const char* text) { return *udp::parse_ipv4(text); }

TEST(DiscoveryTargets, BroadcastsRemoteAndOverride) {
    const std::set<std::uint32_t> one{ip("192.168.1.255")};
    const struct {
        const char* remote;
        std::optional<std::uint32_t> override_target;
        std::vector<std::uint32_t> targets;
    } cases[] = {
        {"", std::nullopt, {ip("192.168.1.255"), kLimitedBroadcast}},
        {"0.0.0.0", std::nullopt, {ip("192.168.1.255"), kLimitedBroadcast}},
        {"vehicle.local", std::nullopt, {ip("192.168.1.255"), kLimitedBroadcast}},
        {"192.168.1.255", std::nullopt, {ip("192.168.1.255"), kLimitedBroadcast}},
        {"10.0.0.5", std::nullopt, {ip("10.0.0.5"), ip("192.168.1.255"), kLimitedBroadcast}},
        {"10.0.0.5", ip("127.0.0.1"), {ip("127.0.0.1")}},
        {"10.0.0.5", 0U, {0U}},
    };
    for (const auto& c : cases) EXPECT_EQ(discovery_targets(c.remote, c.override_target, one), c.targets) << c.remote;
}

TEST(DiscoveryTargets, OverrideMustBeAnIpv4Address) {
    const struct {
        const char* value;
        std::optional<std::uint32_t> target;
    } cases[] = {{"127.0.0.1", ip("127.0.0.1")}, {"0.0.0.0", 0U}, {" 127.0.0.1", std::nullopt},
                 {"::1", std::nullopt},          {"", std::nullopt}};
    for (const auto& c : cases) {
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", c.value, 1);
        EXPECT_EQ(target_override_from_env(), c.target) << c.value;
    }
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    // An unset variable is a separate case from the empty one in the table.
    EXPECT_EQ(target_override_from_env(), std::nullopt);
}

TEST(LanScan, UnicastToTheOverrideKeepsEveryAuthenticatedEndpoint) {
    LogCapture::instance();
    vantor::platform::testing::TempDir dir;
    const auto cache_file = dir.path() / "tessnet-discovery-peers.json";
    TapAdvertisement first;
    first.endpoint_uid = "V1Ab123456789012";
    first.tcp_port = 9001;
    TapAdvertisement second;
    second.endpoint_uid = "A1B2C3";
    second.tcp_port = 9000;
    // Set on this endpoint only, so the check on the first result also proves that capabilities
    // stay with their own uid.
    second.capabilities = {"com.kestrane.vantor.team-mode.v1"};
    // One junk datagram goes out ahead of the replies to each query, which makes the three
    // rejected replies counted below.
    testing::Responder responder({first, second}, "secret", /*send_junk=*/true);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder.port()).c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", cache_file.c_str(), 1);

    ScanEnvironment environment;
    // An interface with a broadcast address: the override still sends to 127.0.0.1 only.
    environment.interfaces = [] {
        return std::vector<Ipv4Interface>{{ip("10.0.0.255"), ip("10.0.0.7"), ip("255.255.255.0")}};
    };
    // The scan listens for the full window even after every reply is in, so this is also the least
    // time the test takes.
    environment.reply_window = 300ms;
    auto replies = scan("10.0.0.5", "secret", environment);
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    // The variables are unset before this check because a failed ASSERT leaves the test at once,
    // and they would then reach later tests in the process.
    ASSERT_TRUE(replies) << replies.error();

    EXPECT_EQ(responder.magics(), (std::vector<std::string>{"TNQ4", "TNQ3", "TNQ2"}));
    ASSERT_EQ(replies->size(), 2U);  // in key order, each at its highest version
    // Keys sort as text, so A1B2C3 comes before V1Ab123456789012 although the responder advertises
    // them the other way round.
    EXPECT_EQ((*replies)[0].reply.endpoint_uid, "A1B2C3");
    EXPECT_EQ((*replies)[0].reply.capabilities, second.capabilities);
    EXPECT_EQ((*replies)[1].reply.endpoint_uid, "V1Ab123456789012");
    for (const auto& r : *replies) {
        EXPECT_EQ(r.reply.reply_version, 4);
        EXPECT_EQ(r.source_ip, "127.0.0.1");
        // This is the UDP port the reply came from, not the advertised TCP port (9001 or 9000).
        EXPECT_EQ(r.source_port, responder.port());
    }
    auto completed = LogCapture::instance().wait_tracing_event("tessnet.discovery.scan_completed");
    ASSERT_TRUE(completed);
    const auto& fields = (*completed)["fields"];
    EXPECT_EQ(fields["message"], "TessNet discovery scan completed");
    // One target times three query versions. The zero broadcast count shows that the override also
    // kept the queries from 10.0.0.255.
    EXPECT_EQ(fields["unicast_sent"], 3);
    EXPECT_EQ(fields["broadcast_sent"], 0);
    EXPECT_EQ(fields["multicast_sent"], 0);
    EXPECT_EQ(fields["send_failed"], 0);
    EXPECT_EQ(fields["rejected_replies"], 3);  // the junk datagram answering each query
    EXPECT_EQ(fields["cached_targets"], 0);
    // The interface is counted even though nothing was sent to its broadcast address.
    EXPECT_EQ(fields["interfaces"], 1);
    EXPECT_EQ(fields["endpoints"], 2);
    EXPECT_FALSE(std::filesystem::exists(cache_file));  // 127.0.0.1 is on no local subnet
}

// Holds the scan's environment variables for one scope, so they are cleared even when an ASSERT
// returns early. Create it after the responder, whose port it needs. The variables belong to the
// whole process, so two of these must not overlap: the first to end would clear the other's
// settings.
struct OverrideTo {
    explicit OverrideTo(std::uint16_t port) {
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", "", 1);
    }
    ~OverrideTo() {
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    }
};

// Gives every endpoint its own uid, and so its own key, while the TCP port stays the same: index 0
// gives A00000 and index 255 gives A000FF.
std::vector<TapAdvertisement> forged_endpoints(std::size_t count) {
    std::vector<TapAdvertisement> ads;
    for (std::size_t i = 0; i < count; ++i) {
        // Six hex digits and the terminating null. The uids stay distinct up to a count of
        // 0x600000, where the last one is FFFFFF.
        char uid[7];
        std::snprintf(uid, sizeof uid, "%06zX", 0xA00000 + i);
        TapAdvertisement ad;
        ad.endpoint_uid = uid;
        ad.tcp_port = 9000;
        ads.push_back(ad);
    }
    return ads;
}

// One host answering first with a hundred endpoints, or with hundreds of datagrams no station
// accepts, fills only its own share: the vehicle on the next host, answering last, is kept.
TEST(LanScan, OneHostsFloodNeverKeepsAnotherHostsEndpointOut) {
    LogCapture::instance();
    TapAdvertisement vehicle;
    vehicle.endpoint_uid = "V1Ab123456789012";
    vehicle.tcp_port = 9696;
    // The first row forges 356 endpoints, more than the 256 a scan keeps in all, so only the
    // per-source limit leaves room for the vehicle. With 200 junk datagrams per query, three
    // queries bring 600.
    const struct {
        const char* name;
        std::size_t forged;
        int junk;
    } cases[] = {{"forged endpoints", kScanRepliesLimit + 100, 0}, {"rejected datagrams", 0, 200}, {"both", 100, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vehicle goes in as the second host, whose replies to a query are sent after
        // everything the first host sends for it.
        testing::Responder responder(forged_endpoints(c.forged), "secret", c.junk > 0, c.junk, {vehicle});
        OverrideTo env(responder.port());
        ScanEnvironment environment;
        environment.interfaces = [] { return std::vector<Ipv4Interface>{}; };
        // The vehicle's reply is queued behind the flood, so the window has to last until the scan
        // has read past it.
        environment.reply_window = 500ms;
        auto replies = scan("", "secret", environment);
        ASSERT_TRUE(replies) << replies.error();
        std::size_t from_flooder = 0;
        std::size_t vehicles = 0;
        for (const auto& r : *replies) {
            if (r.source_ip == "127.0.0.1") ++from_flooder;
            if (r.source_ip == "127.0.0.2" && r.reply.endpoint_uid == vehicle.endpoint_uid) ++vehicles;
        }
        EXPECT_EQ(vehicles, 1U);
        // Gives 8 for 356 forged endpoints, 0 for none and 8 for 100.
        EXPECT_EQ(from_flooder, std::min(c.forged, kScanRepliesPerSource));
    }
}

// A reply forged with a real endpoint's uid, address and TCP port but another name marks the
// endpoint contested; replies that agree (every version of the endpoint's own) do not.
TEST(LanScan, AForgedTwinOfAnEndpointIsContested) {
    TapAdvertisement real;
    real.endpoint_uid = "V1Ab123456789012";
    real.display_name = "vehicle";
    real.tcp_port = 9696;
    real.entities = {{"uav1", "uav", "UAV 1", 0, 7, {}}};
    // The copy keeps the uid, TCP port and entities, so both fall under one key and differ in the
    // name alone.
    TapAdvertisement twin = real;
    twin.display_name = "not the vehicle";
    // The first pass is the control: the endpoint's own replies to the three queries agree and
    // must not mark it.
    for (bool forged : {false, true}) {
        SCOPED_TRACE(forged);
        std::vector<TapAdvertisement> ads{real};
        // Placed in front, the twin answers each query before the real endpoint does.
        if (forged) ads.insert(ads.begin(), twin);
        testing::Responder responder(ads, "secret");
        OverrideTo env(responder.port());
        ScanEnvironment environment;
        environment.interfaces = [] { return std::vector<Ipv4Interface>{}; };
        environment.reply_window = 300ms;
        auto replies = scan("", "secret", environment);
        ASSERT_TRUE(replies) << replies.error();
        // Both share a key, so a forged reply changes the flag and not the number of results.
        ASSERT_EQ(replies->size(), 1U);
        EXPECT_EQ(replies->front().contested, forged);
    }
}

TEST(LanScan, AWrongKeyFindsNothing) {
    TapAdvertisement ad;
    ad.endpoint_uid = "A1B2C3";
    testing::Responder responder({ad}, "secret");
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder.port()).c_str(), 1);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", "", 1);
    ScanEnvironment environment;
    environment.interfaces = [] { return std::vector<Ipv4Interface>{}; };
    environment.reply_window = 200ms;
    auto replies = scan("", "other secret", environment);
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    // Finding no endpoint is a success with an empty list; the error side is for a scan that could
    // not run.
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_TRUE(replies->empty());
    EXPECT_EQ(responder.queries(), 3);  // the responder refuses queries under another key
}

}  // namespace
}  // namespace tessnet_monitor::discovery
