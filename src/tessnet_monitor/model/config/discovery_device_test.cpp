/*
 * Compares the JSON written for discovered devices with the full expected text, which pins key
 * names, key order and the form of empty and unset values. A shared helper builds a device that
 * reports no entities. One test writes it nearly bare, one fills the remaining fields with edge
 * values and an entity, and one checks lists of devices.
 */
#include "tessnet_monitor/model/config/discovery_device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::to_text;
using vantor::record::testing::expect_written;

// Leaves the entity count unset and the lists, flags, start time and sequence at their initial
// values, so a test sets only what it is about.
TessnetDiscoveryDevice relay_without_directory() {
    TessnetDiscoveryDevice device;
    device.id = "192.168.1.7:9696";
    device.endpoint_id = "relay-7";
    device.display_name = "Relay 7";
    device.agent_type = "endpoint";
    device.role = "relay";
    device.source_ip = "192.168.1.7";
    device.source_port = 9697;
    device.tcp_listen_port = 9696;
    device.udp_bind_port = 9697;
    device.node_name = "tessnet-wire-v2";
    device.protocol_version = "2.0.0";
    device.last_seen_ms = 1700000000123u;
    device.discovery_period_ms = 4000;
    return device;
}

TEST(DiscoveryDevice, WithoutDirectoryWritesNullCountAndEmptyLists) {
    auto device = relay_without_directory();
    // Neither this member nor the ordinal is named in describe(), so both get values here that
    // must leave no trace in the text.
    device.last_seen_at = std::chrono::steady_clock::time_point(std::chrono::seconds(5));
    device.discovery_ordinal = 3;
    // The unset count comes out as null, which keeps it apart from a reported 0.
    expect_written(device,
                   R"({"id":"192.168.1.7:9696","endpointId":"relay-7","displayName":"Relay 7",)"
                   R"("agentType":"endpoint","agentId":0,"role":"relay","sourceIp":"192.168.1.7",)"
                   R"("sourcePort":9697,"tcpListenPort":9696,"udpBindPort":9697,"nodeName":"tessnet-wire-v2",)"
                   R"("protocolVersion":"2.0.0","capabilities":[],"systemMode":"unknown","swarmMode":false,)"
                   R"("attributes":{},"lastSeenMs":1700000000123,"startedAtMs":0,"sequence":0,)"
                   R"("discoveryPeriodMs":4000,"managedEntityCount":null,"managedEntities":[],)"
                   R"("stale":false,"selected":false})");
}

TEST(DiscoveryDevice, WritesEntitiesAndAttributesInByteOrder) {
    auto device = relay_without_directory();
    // Not in alphabetical order: the list is written as given, unlike the attribute map.
    device.capabilities = {"com.kestrane.vantor.uav.action.takeoff.v1", "a.first"};
    device.system_mode = TessnetSystemMode::sim;
    device.swarm_mode = true;
    // Inserted out of order; std::map sorts by byte, so "Zone" comes first (Z is 0x5A, v is 0x76),
    // then "vantor.swarm_mode" before "vantor.system_mode", as w precedes y.
    device.attributes.emplace("vantor.system_mode", "sim");
    device.attributes.emplace("Zone", "b");
    device.attributes.emplace("vantor.swarm_mode", "true");
    // The largest 64-bit value; going through a double would turn it into 18446744073709551616.
    device.started_at_ms = 18446744073709551615u;
    device.sequence = 18446744073709551615u;
    // Written from its own field, not from the size of the list, so it is set by hand to match the
    // one entity added below.
    device.managed_entity_count = 1;
    device.stale = true;
    device.selected = true;
    TessnetDiscoveryManagedEntity entity;
    entity.entity_uid = "uav-1";
    entity.agent_type = "vantor.uav";
    entity.agent_id = 4294967295u;
    entity.display_name = "\xe6\x97\xa0\xe4\xba\xba\xe6\x9c\xba 1";
    entity.node_name = "px4";
    entity.hardware_id = "hw\"1\"";
    entity.airframe_display_name = "X500";
    entity.system_mode = TessnetSystemMode::real;
    // The attribute keeps its blanks while airframe_display_name holds "X500": the writer puts out
    // both as they are and derives neither from the other.
    entity.attributes = {{"vantor.system_mode", "real"}, {"vantor.airframe_display_name", " X500 "}};
    device.managed_entities.push_back(entity);

    expect_written(device,
                   R"({"id":"192.168.1.7:9696","endpointId":"relay-7","displayName":"Relay 7",)"
                   R"("agentType":"endpoint","agentId":0,"role":"relay","sourceIp":"192.168.1.7",)"
                   R"("sourcePort":9697,"tcpListenPort":9696,"udpBindPort":9697,"nodeName":"tessnet-wire-v2",)"
                   R"("protocolVersion":"2.0.0",)"
                   R"("capabilities":["com.kestrane.vantor.uav.action.takeoff.v1","a.first"],)"
                   R"("systemMode":"sim","swarmMode":true,)"
                   R"("attributes":{"Zone":"b","vantor.swarm_mode":"true","vantor.system_mode":"sim"},)"
                   R"("lastSeenMs":1700000000123,"startedAtMs":18446744073709551615,)"
                   R"("sequence":18446744073709551615,"discoveryPeriodMs":4000,"managedEntityCount":1,)"
                   R"("managedEntities":[{"entityUid":"uav-1","agentType":"vantor.uav","agentId":4294967295,)"
                   "\"displayName\":\"\xe6\x97\xa0\xe4\xba\xba\xe6\x9c\xba 1\","
                   R"("nodeName":"px4","hardwareId":"hw\"1\"","airframeDisplayName":"X500",)"
                   R"("systemMode":"real","swarmMode":false,)"
                   R"("attributes":{"vantor.airframe_display_name":" X500 ","vantor.system_mode":"real"}}],)"
                   R"("stale":true,"selected":true})");
}

TEST(DiscoveryDevice, ListsAreArrays) {
    EXPECT_EQ(to_text(std::vector<TessnetDiscoveryDevice>{}), "[]");
    const auto two = to_text(std::vector<TessnetDiscoveryDevice>{relay_without_directory(), relay_without_directory()});
    EXPECT_EQ(two.front(), '[');
    // With n characters per device the text is 2n + 3 long: two brackets, a comma and two devices.
    // Half of that, rounded down, less 1 is n, the index of the first device's closing brace.
    EXPECT_EQ(two.find(R"(},{"id":)"), two.size() / 2 - 1);
}

}  // namespace
}  // namespace tessnet_monitor::model
