/*
 * The device table is driven through merges, refreshes and scan replies on a clock that is moved
 * by hand, so each time limit is tested to the millisecond without waiting. Most tests fill the
 * table with the device() helper, and the last two go through merge_scan_replies to cover the
 * conversion as well. Time moves only where a test advances it, so the order of advance, merge and
 * refresh decides every expected stamp and flag.
 */
#include "tessnet_monitor/model/state/discovery_state.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using std::chrono::milliseconds;

// Starts out stale, so a test that finds the flag down after a merge knows that the merge cleared
// it.
TessnetDiscoveryDevice device(std::string id, std::string endpoint_id, std::uint32_t period_ms = 4000) {
    TessnetDiscoveryDevice d;
    d.id = std::move(id);
    d.endpoint_id = std::move(endpoint_id);
    d.discovery_period_ms = period_ms;
    d.stale = true;
    return d;
}

class DiscoveryState : public ::testing::Test {
  protected:
    // The table reads its time from `manual`, which is declared before `inner` and so is
    // constructed first. The wall time set here is the base of the last_seen_ms values expected
    // below.
    DiscoveryState() : inner(manual.clock()) { manual.set_wall_ms(1'700'000'000'000); }

    testing::ManualClock manual;
    TessnetMonitorInner inner;
};

// The first merge hands out ordinals 1 and 2. In the second, ep-a is known and keeps 1, and ep-c
// takes 3, which leaves 4 as the next.
TEST_F(DiscoveryState, MergeStampsDevicesAndKeepsTheOrdinalOfAKnownId) {
    inner.selected_device_id = "ep-b@10.0.0.2:9696";
    merge_discovered_devices(inner, {device("ep-a@10.0.0.1:9696", "ep-a"), device("ep-b@10.0.0.2:9696", "ep-b")});
    // Moves wall and steady time together, so ep-a is stamped 700 ms later while ep-b keeps its
    // first stamp.
    manual.advance(milliseconds(700));
    auto again = device("ep-a@10.0.0.1:9696", "ep-a");
    again.display_name = "renamed";
    merge_discovered_devices(inner, {again, device("ep-c@10.0.0.3:9696", "ep-c")});

    ASSERT_EQ(inner.discovered_devices.size(), 3U);
    const auto& a = inner.discovered_devices.at("ep-a@10.0.0.1:9696");
    const auto& b = inner.discovered_devices.at("ep-b@10.0.0.2:9696");
    const auto& c = inner.discovered_devices.at("ep-c@10.0.0.3:9696");
    EXPECT_EQ(a.display_name, "renamed");
    EXPECT_EQ(a.discovery_ordinal, 1U);
    EXPECT_EQ(b.discovery_ordinal, 2U);
    EXPECT_EQ(c.discovery_ordinal, 3U);
    EXPECT_EQ(inner.next_discovery_sequence, 4U);
    EXPECT_EQ(a.last_seen_ms, 1'700'000'000'700U);
    EXPECT_EQ(b.last_seen_ms, 1'700'000'000'000U) << "a device not in the replies stays as it was";
    // ep-b was last seen 700 ms ago, far below its 12000 ms, so missing one scan does not make it
    // stale.
    EXPECT_FALSE(a.stale || b.stale || c.stale);
    EXPECT_TRUE(b.selected);
    EXPECT_FALSE(a.selected || c.selected);
}

// Three scans of 100 make 300 devices, 44 over the limit of 256. Device 0 is selected and exempt,
// so 1 to 44 go and 45 is the oldest of the others to stay.
TEST_F(DiscoveryState, TheTableKeepsItsLimitDroppingTheDeviceSeenLongestAgoButNeverTheSelected) {
    const auto id = [](std::size_t i) { return "ep-" + std::to_string(i) + "@10.0.0.1:9696"; };
    inner.selected_device_id = id(0);
    for (std::size_t scan = 0; scan < 3; ++scan) {
        std::vector<TessnetDiscoveryDevice> found;
        // The ids sort as text, with ep-10 ahead of ep-2, so the expected survivors come out right
        // only if ties within a scan are broken by ordinal and not by map order.
        for (std::size_t i = scan * 100; i < scan * 100 + 100; ++i) found.push_back(device(id(i), "ep"));
        merge_discovered_devices(inner, std::move(found));
        // Gives each scan its own stamp, so the first hundred are older than the rest.
        manual.advance(milliseconds(10));
    }
    ASSERT_EQ(inner.discovered_devices.size(), kDiscoveredDevicesLimit);
    EXPECT_TRUE(inner.discovered_devices.contains(id(0))) << "selected";
    EXPECT_FALSE(inner.discovered_devices.contains(id(1)));
    EXPECT_FALSE(inner.discovered_devices.contains(id(44)));
    EXPECT_TRUE(inner.discovered_devices.contains(id(45)));
    EXPECT_TRUE(inner.discovered_devices.contains(id(299)));
}

TEST_F(DiscoveryState, ADeviceGoesStaleOnlyAfterItsTimeToLive) {
    struct Case {
        std::uint32_t period_ms;
        std::int64_t ttl_ms;
    };
    // Periods up to 4000 share the 12000 ms default, and above that the limit is three periods:
    // 5000 gives 15000 and 4001 gives 12003, the first value past the switch.
    for (const Case c : {Case{4000, 12000}, Case{1000, 12000}, Case{0, 12000}, Case{5000, 15000}, Case{4001, 12003}}) {
        // A new table for each case; the clock is shared and runs on, which does no harm because
        // the merge stamps the device at the current time.
        TessnetMonitorInner table(manual.clock());
        merge_discovered_devices(table, {device("d", "ep", c.period_ms)});
        manual.advance(milliseconds(c.ttl_ms));
        refresh_staleness(table);
        EXPECT_FALSE(table.discovered_devices.at("d").stale) << c.period_ms << " exactly at the limit";
        // One millisecond more is enough, as the comparison is strictly greater.
        manual.advance(milliseconds(1));
        refresh_staleness(table);
        EXPECT_TRUE(table.discovered_devices.at("d").stale) << c.period_ms << " past the limit";
    }
}

TEST_F(DiscoveryState, AnActiveConnectionToTheEndpointKeepsItsDeviceFresh) {
    merge_discovered_devices(inner, {device("d", "ep")});
    ConnectionContext connection(manual.steady_now());
    connection.endpoint_uid = "ep";
    connection.state = ConnectionState::active;
    inner.connections.emplace("c1", std::move(connection));
    // Five times the 12000 ms limit, so only the connection can keep the device from being stale.
    manual.advance(milliseconds(60000));

    refresh_staleness(inner);
    EXPECT_FALSE(inner.discovered_devices.at("d").stale);

    // The state stays active here, so the operator's disconnect alone has to withdraw the
    // protection.
    inner.connections.at("c1").manual_disconnect = true;
    refresh_staleness(inner);
    EXPECT_TRUE(inner.discovered_devices.at("d").stale);

    // Cleared again so that the interrupted state is the only reason left for the device to be
    // stale.
    inner.connections.at("c1").manual_disconnect = false;
    inner.connections.at("c1").state = ConnectionState::interrupted;
    refresh_staleness(inner);
    EXPECT_TRUE(inner.discovered_devices.at("d").stale);
}

// The selection changes after the first merge, and the second brings no devices, so the new flags
// can come only from the refresh that ends each merge.
TEST_F(DiscoveryState, RefreshFollowsTheSelectedDeviceAndAnEmptyMergeStillRefreshes) {
    merge_discovered_devices(inner, {device("d1", "ep1"), device("d2", "ep2")});
    inner.selected_device_id = "d2";
    // One millisecond past the limit of the default 4000 ms period.
    manual.advance(milliseconds(12001));
    merge_discovered_devices(inner, {});
    EXPECT_TRUE(inner.discovered_devices.at("d2").selected);
    EXPECT_FALSE(inner.discovered_devices.at("d1").selected);
    EXPECT_TRUE(inner.discovered_devices.at("d1").stale);
}

TEST_F(DiscoveryState, AScanReplyBecomesADeviceAndFeedsFreshCapabilities) {
    ScanReply scan;
    scan.source_ip = "127.0.0.1";
    scan.source_port = 40000;
    scan.reply.endpoint_uid = "A1B2C3";
    scan.reply.display_name = "bridge";
    scan.reply.tcp_port = 9696;
    // The repeated entry shows that the list is passed on as received, without removing
    // duplicates.
    scan.reply.capabilities = {"cap.a", "cap.a"};
    scan.reply.attributes = {{"vantor.system_mode", "sim"}, {"vantor.swarm_mode", "true"}};
    scan.reply.started_at_ms = 11;
    scan.reply.sequence = 12;
    // The entity says real where its endpoint says sim, so the checks below show that each mode is
    // read from its own attributes.
    scan.reply.entities = {{"uav1", "uav", "UAV 1", 7, {{"hardware_id", "hw-1"}, {"vantor.system_mode", "real"}}}};
    // The discovery port differs from both the TCP port and the source port, so a mix-up of the
    // three would show.
    merge_scan_replies(inner, {scan}, 9797);

    const auto& d = inner.discovered_devices.at("A1B2C3@127.0.0.1:9696");
    EXPECT_EQ(d.endpoint_id, "A1B2C3");
    EXPECT_EQ(d.agent_type, "endpoint");
    EXPECT_EQ(d.role, "relay");
    EXPECT_EQ(d.node_name, "tessnet-wire-v2");
    EXPECT_EQ(d.protocol_version, "2.0.0");
    EXPECT_EQ(d.source_port, 40000);
    EXPECT_EQ(d.udp_bind_port, 9797);
    EXPECT_EQ(d.discovery_period_ms, 4000U);
    EXPECT_EQ(d.system_mode, TessnetSystemMode::sim);
    EXPECT_TRUE(d.swarm_mode);
    EXPECT_EQ(d.managed_entity_count, 1);
    ASSERT_EQ(d.managed_entities.size(), 1U);
    EXPECT_EQ(d.managed_entities[0].hardware_id, "hw-1");
    EXPECT_EQ(d.managed_entities[0].agent_id, 7U);
    EXPECT_EQ(d.managed_entities[0].system_mode, TessnetSystemMode::real);
    EXPECT_EQ(d.last_seen_ms, 1'700'000'000'000U);

    manual.advance(milliseconds(5000));
    EXPECT_EQ(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9696),
              (std::vector<std::string>{"cap.a", "cap.a"}));
    EXPECT_FALSE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9697));
    EXPECT_FALSE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.2", 9696));
    // Set by hand at an age of 5 s, so the flag alone must cause the refusal.
    inner.discovered_devices.at("A1B2C3@127.0.0.1:9696").stale = true;
    EXPECT_FALSE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9696)) << "a stale device";
    inner.discovered_devices.at("A1B2C3@127.0.0.1:9696").stale = false;
    // Brings the age to 5000 + 7000 = 12000 ms, the last value accepted. No refresh runs from here
    // on, so the flag stays down and only the age check can refuse.
    manual.advance(milliseconds(7000));
    EXPECT_TRUE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9696)) << "seen exactly 12 s ago";
    manual.advance(milliseconds(1));
    EXPECT_FALSE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9696)) << "seen 12.001 s ago";
    manual.advance(milliseconds(8000));
    EXPECT_FALSE(fresh_endpoint_capabilities(inner, "A1B2C3", "127.0.0.1", 9696)) << "seen 20 s ago";
}

// A forged twin (the endpoint's uid, address and port, another name) heard in the same scan
// as the endpoint does not relabel the device the table knows; an agreed reply still renames.
TEST_F(DiscoveryState, AContestedReplyNeverRelabelsAKnownDevice) {
    ScanReply known;
    known.source_ip = "10.0.0.5";
    known.reply.endpoint_uid = "V1Ab123456789012";
    known.reply.display_name = "vehicle";
    known.reply.tcp_port = 9696;
    known.reply.entities = {{"uav1", "uav", "UAV 1", 7, {}}};
    merge_scan_replies(inner, {known}, 9697);
    const std::string id = "V1Ab123456789012@10.0.0.5:9696";

    // Copied from the known reply, so uid, address and port agree and both lead to the same device
    // id.
    ScanReply twin = known;
    twin.reply.display_name = "not the vehicle";
    twin.reply.entities[0].display_name = "decoy";
    twin.contested = true;
    // Past the 12000 ms limit, so the device is stale first and the contested reply can be seen to
    // revive it.
    manual.advance(milliseconds(13000));
    refresh_staleness(inner);
    ASSERT_TRUE(inner.discovered_devices.at(id).stale);
    merge_scan_replies(inner, {twin}, 9697);
    const auto& d = inner.discovered_devices.at(id);
    EXPECT_EQ(d.display_name, "vehicle");
    EXPECT_EQ(d.managed_entities.at(0).display_name, "UAV 1");
    EXPECT_FALSE(d.stale) << "it was seen again";

    // Copied from `known`, which was never marked contested, so its new name is taken over.
    ScanReply renamed = known;
    renamed.reply.display_name = "vehicle, renamed";
    merge_scan_replies(inner, {renamed}, 9697);
    EXPECT_EQ(inner.discovered_devices.at(id).display_name, "vehicle, renamed");
}

}  // namespace
}  // namespace tessnet_monitor::model
