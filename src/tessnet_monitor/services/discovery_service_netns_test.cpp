// Start-discovery against the library's own advertiser, inside a private network namespace
// (only a loopback device, set up by private_netns_main.cpp): the scan directed at
// 127.0.0.1, a LAN scan that multicasts there, and a scan whose every send fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <regex>

#include "diagnostics/testing/log_capture.hpp"
#include "libtessnet_ffi/discovery/private_netns.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/services/lifecycle.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
using model::TessnetMonitorInner;
using vantor::diagnostics::testing::LogCapture;

// Given both to the monitor's config and to the advertiser in SetUp, so the two ends of each scan
// hold the same secret.
const std::string kSecret = "netns-discovery-secret";

// Carries a coroutine's result to a blocking thread: it awaits the scan on the executor, then
// fulfils the promise whose future the test thread waits on. Both parameters are taken by value,
// so the coroutine frame owns the scan and a share of the promise.
boost::asio::awaitable<void> deliver(boost::asio::awaitable<TessnetMonitorSnapshot> work,
                                     std::shared_ptr<std::promise<TessnetMonitorSnapshot>> done) {
    done->set_value(co_await std::move(work));
}

// The executor is declared after the clock and the state, so it is destroyed before them. Its
// coroutines work on that state, and the state reads its time from the clock.
struct DiscoveryService : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state;
    vantor::async::Executor executor{2, 2};
    vantor::platform::testing::TempDir dir;
    tessnet_testing::TapAdvertiser advertiser;
    tessnet_testing::TapAdvertisement ad;

    void SetUp() override {
        // A skip here leaves out the test body but not TearDown, so stop() then runs on an
        // advertiser that was never started.
        if (!tessnet::testing::private_netns_refusal().empty()) {
            GTEST_SKIP() << tessnet::testing::private_netns_refusal();
        }
        // First use comes before any scan, so the instance the tests later ask for events already
        // exists while the scan runs.
        LogCapture::instance();
        state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { inner.config.shared_secret = kSecret; });
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir.path() / "peers.json").c_str(), 1);
        ad.endpoint_uid = "V1Ab123456789012";
        ad.display_name = "netns bridge";
        ad.tcp_port = 9696;
        ad.capabilities = {"com.kestrane.vantor.team-mode.v1"};
        ad.attributes = {{"vantor.swarm_mode", "true"}};
        // The 4 comes back as agent_id, and the hardware_id attribute comes back as a field of its
        // own on the managed entity.
        ad.entities = {{"uav1", "uav", "UAV 1", 0, 4, {{"hardware_id", "hw-9"}}}};
        ASSERT_TRUE(advertiser.start(9697, ad, kSecret));  // the default discovery port
    }
    // Environment variables belong to the whole process. A target address left set by one test
    // would turn the LAN scan of another into a directed one.
    void TearDown() override {
        advertiser.stop();
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    }

    // Runs one whole scan on the executor and blocks the test thread until its snapshot is there.
    // Each call builds a new promise but uses the fixture's state, so a second call in the same
    // test starts from the table the first one left.
    TessnetMonitorSnapshot start_discovery() {
        auto done = std::make_shared<std::promise<TessnetMonitorSnapshot>>();
        auto result = done->get_future();
        discovery::ScanEnvironment environment;
        // Long enough for the advertiser's thread to answer on a loaded machine: a shorter
        // window could end before its replies arrived and find no endpoint.
        environment.reply_window = 2000ms;
        executor.spawn("test-discovery", deliver(tessnet_monitor_start_discovery_inner(state, executor, environment), done));
        return result.get();
    }
};

TEST_F(DiscoveryService, TheAdvertisedDeviceAtTheTargetAddress) {
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    const auto snapshot = start_discovery();
    // The elapsed milliseconds differ from run to run, so the note is matched by pattern; the
    // endpoint count is still fixed at 1.
    EXPECT_TRUE(std::regex_match(snapshot.last_note, std::regex("TessNet discovery completed: 1 endpoint\\(s\\) in [0-9]+ ms")))
        << snapshot.last_note;
    EXPECT_FALSE(snapshot.last_error);
    // One answer to each of the three unicast queries (versions 4, 3 and 2).
    const auto answered = advertiser.answered();
    ASSERT_EQ(answered.size(), 3U);
    // The compared text includes the port, so equal entries mean the three queries left from the
    // same socket.
    for (const auto& source : answered) EXPECT_EQ(source, answered[0]);
    EXPECT_EQ(answered[0].rfind("127.0.0.1:", 0), 0U) << answered[0];

    // Three replies from one endpoint fold into one record, whose id is built as uid@address:tcp
    // port.
    ASSERT_EQ(snapshot.discovered_devices.size(), 1U);
    const auto& d = snapshot.discovered_devices[0];
    EXPECT_EQ(d.id, "V1Ab123456789012@127.0.0.1:9696");
    EXPECT_EQ(d.endpoint_id, "V1Ab123456789012");
    EXPECT_EQ(d.display_name, "netns bridge");
    EXPECT_EQ(d.agent_type, "endpoint");
    EXPECT_EQ(d.role, "relay");
    EXPECT_EQ(d.source_ip, "127.0.0.1");
    // The reply's source is the discovery port 9697; the advertised TCP port 9696 is kept apart in
    // tcp_listen_port.
    EXPECT_EQ(d.source_port, 9697);
    EXPECT_EQ(d.tcp_listen_port, 9696);
    EXPECT_EQ(d.udp_bind_port, 9697);
    EXPECT_EQ(d.node_name, "tessnet-wire-v2");
    EXPECT_EQ(d.protocol_version, "2.0.0");
    EXPECT_EQ(d.capabilities, ad.capabilities);
    EXPECT_TRUE(d.swarm_mode);
    EXPECT_EQ(d.attributes, ad.attributes);
    EXPECT_EQ(d.discovery_period_ms, 4000U);
    // This stamp comes from the manual clock, which the test never moves, so it can be compared
    // exactly. The start time below is the advertiser's own and can only be checked for being set.
    EXPECT_EQ(d.last_seen_ms, static_cast<std::uint64_t>(1'700'000'000'000));
    EXPECT_GT(d.started_at_ms, 0U) << "the advertiser stamps its start";
    ASSERT_EQ(d.managed_entities.size(), 1U);
    EXPECT_EQ(d.managed_entities[0].entity_uid, "uav1");
    EXPECT_EQ(d.managed_entities[0].agent_id, 4U);
    EXPECT_EQ(d.managed_entities[0].hardware_id, "hw-9");
    EXPECT_FALSE(d.stale);
    EXPECT_FALSE(d.selected);
}

// The loopback has no broadcast address, and the namespace no route for 255.255.255.255:
// the broadcast sends fail and are counted, the multicast ones reach the advertiser.
TEST_F(DiscoveryService, ALanScanReachesTheAdvertiserByMulticast) {
    // No target is set in this test, so the scan takes the LAN path. This address gives lo
    // something to scan from, and the completed event below reports one interface.
    ASSERT_TRUE(tessnet::testing::private_netns_ip("addr add 10.77.0.1/24 dev lo"));
    const auto snapshot = start_discovery();
    // Removed before the snapshot is checked: a failing ASSERT returns at once and would leave the
    // address on lo for the tests that follow.
    ASSERT_TRUE(tessnet::testing::private_netns_ip("addr del 10.77.0.1/24 dev lo"));
    ASSERT_EQ(snapshot.discovered_devices.size(), 1U) << snapshot.last_note << " " << snapshot.last_error.value_or("");
    EXPECT_EQ(snapshot.discovered_devices[0].endpoint_id, "V1Ab123456789012");
    auto& logs = LogCapture::instance();
    auto completed = logs.wait_tracing_event("tessnet.discovery.scan_completed", {{"interfaces", 1}});
    ASSERT_TRUE(completed);
    const auto& fields = (*completed)["fields"];
    // Three query versions over two paths make six sends: the 3 multicast ones go out, the 3
    // broadcast ones fail, which gives broadcast_sent 0 and send_failed 3.
    EXPECT_EQ(fields["multicast_sent"], 3) << fields.dump();
    EXPECT_EQ(fields["broadcast_sent"], 0) << fields.dump();
    EXPECT_EQ(fields["unicast_sent"], 0) << fields.dump();
    EXPECT_EQ(fields["send_failed"], 3) << fields.dump();
    EXPECT_EQ(fields["endpoints"], 1) << fields.dump();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.discovery.send_partial_failure",
                                        {{"last_failed_path", "broadcast"}, {"last_failed_target", "255.255.255.255"}}));
}

TEST_F(DiscoveryService, AScanWhoseEverySendFailsKeepsTheTableAndSaysWhy) {
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
    // The first scan succeeds and puts one record in the table; without it the last size check
    // could not show that a failed scan keeps old records.
    ASSERT_EQ(start_discovery().discovered_devices.size(), 1U);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "10.1.2.3", 1);  // no route in the namespace
    const auto snapshot = start_discovery();
    EXPECT_EQ(snapshot.last_note, "TessNet discovery failed");
    ASSERT_TRUE(snapshot.last_error);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's reason after it open.
    EXPECT_EQ(snapshot.last_error->rfind("发送 TessNet v2 discovery 请求失败: ", 0), 0U) << *snapshot.last_error;
    EXPECT_EQ(snapshot.discovered_devices.size(), 1U) << "the previous records stay";
    auto& logs = LogCapture::instance();
    // Filtering by target picks out this scan's event from partial failures logged for other
    // addresses.
    auto partial = logs.wait_tracing_event("tessnet.discovery.send_partial_failure",
                                           {{"last_failed_target", "10.1.2.3"}});
    ASSERT_TRUE(partial);
    // One failed unicast send for each of the three query versions, so nothing went out at all.
    EXPECT_EQ((*partial)["fields"]["send_failed"], 3);
    EXPECT_EQ((*partial)["fields"]["last_failed_path"], "unicast");
    EXPECT_TRUE((*partial)["fields"].contains("last_error_code"));
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.discovery.scan_failed", {{"error", *snapshot.last_error}}));
}

}  // namespace
}  // namespace tessnet_monitor::services
