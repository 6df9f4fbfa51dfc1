#include "tessnet_monitor/model/state/discovery_state.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using std::chrono::milliseconds;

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
    DiscoveryState() : inner(manual.clock()) { manual.set_wall_ms(1'700'000'000'000); }

    testing::ManualClock manual;
    TessnetMonitorInner inner;
};

TEST_F(DiscoveryState, MergeStampsDevicesAndKeepsTheOrdinalOfAKnownId) {
    inner.selected_device_id = "ep-b@10.0.0.2:9696";
    merge_discovered_devices(inner, {device("ep-a@10.0.0.1:9696", "ep-a"), device("ep-b@10.0.0.2:9696", "ep-b")});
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
    EXPECT_FALSE(a.stale || b.stale || c.stale);
    EXPECT_TRUE(b.selected);
    EXPECT_FALSE(a.selected || c.selected);
}

TEST_F(DiscoveryState, ADeviceGoesStaleOnlyAfterItsTimeToLive) {
    struct Case {
        std::uint32_t period_ms;
        std::int64_t ttl_ms;
    };
    for (const Case c : {Case{4000, 12000}, Case{1000, 12000}, Case{0, 12000}, Case{5000, 15000}, Case{4001, 12003}}) {
        TessnetMonitorInner table(manual.clock());
        merge_discovered_devices(table, {device("d", "ep", c.period_ms)});
        manual.advance(milliseconds(c.ttl_ms));
        refresh_staleness(table);
        EXPECT_FALSE(table.discovered_devices.at("d").stale) << c.period_ms << " exactly at the limit";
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
    manual.advance(milliseconds(60000));

    refresh_staleness(inner);
    EXPECT_FALSE(inner.discovered_devices.at("d").stale);

    inner.connections.at("c1").manual_disconnect = true;
    refresh_staleness(inner);
    EXPECT_TRUE(inner.discovered_devices.at("d").stale);

    inner.connections.at("c1").manual_disconnect = false;
    inner.connections.at("c1").state = ConnectionState::interrupted;
    refresh_staleness(inner);
    EXPECT_TRUE(inner.discovered_devices.at("d").stale);
}

TEST_F(DiscoveryState, RefreshFollowsTheSelectedDeviceAndAnEmptyMergeStillRefreshes) {
    merge_discovered_devices(inner, {device("d1", "ep1"), device("d2", "ep2")});
    inner.selected_device_id = "d2";
    manual.advance(milliseconds(12001));
    merge_discovered_devices(inner, {});
    EXPECT_TRUE(inner.discovered_devices.at("d2").selected);
    EXPECT_FALSE(inner.discovered_devices.at("d1").selected);
    EXPECT_TRUE(inner.discovered_devices.at("d1").stale);
}

}  // namespace
}  // namespace tessnet_monitor::model
