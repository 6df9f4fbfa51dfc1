// Which connection and vehicle an inbound message belongs to.
#include <gtest/gtest.h>

#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime {
namespace {

using model::TessnetMonitorInner;

// Builds the state both lookups read, with the two tables in agreement: entity "uav1" on
// connection "a@h:1" gets the key "a@h:1::uav1", which stands both in the connection's
// vehicle_keys and as the key in inner.vehicles. emplace leaves an entry that already has the key
// as it is, so a test that wants to replace a connection must erase it first.
void add_connection(TessnetMonitorInner& inner, const std::string& id, const std::string& peer, std::uint64_t session,
                    const std::string& endpoint, std::vector<std::string> entities) {
    model::ConnectionContext c(std::chrono::steady_clock::time_point{});
    c.connection_id = id;
    c.peer.id = peer;
    c.session_id = session;
    c.endpoint_uid = endpoint;
    for (const std::string& e : entities) {
        const std::string key = id + "::" + e;
        c.vehicle_keys.push_back(key);
        model::VehicleContext v;
        v.vehicle_key = key;
        v.connection_id = id;
        v.entity_uid = e;
        inner.vehicles.emplace(key, std::move(v));
    }
    inner.connections.emplace(id, std::move(c));
}

TEST(ProjectionCommon, MessagesFindTheirConnectionAndVehicle) {
    TessnetMonitorInner inner;
    add_connection(inner, "a@h:1", "tcp://h:1", 5, "a", {"uav1", "uav2"});
    add_connection(inner, "b@h:2", "tcp://h:2", 6, "b", {"solo"});
    add_connection(inner, "c@h:3", "tcp://h:3", 7, "c", {});
    // Each row is one message and the answers expected of it. The last three rows each spoil one
    // of the three identity fields of connection "a@h:1" and keep a valid entity, which shows that
    // a known entity does not make up for a wrong session, endpoint or peer.
    const struct {
        const char* name;
        const char* peer;
        std::uint64_t session;
        const char* source;
        const char* channel;
        std::optional<std::string> connection;
        std::optional<std::string> vehicle;
    } cases[] = {
        {"named entity", "tcp://h:1", 5, "a", "uav2", "a@h:1", "a@h:1::uav2"},
        {"unknown entity", "tcp://h:1", 5, "a", "uav9", "a@h:1", std::nullopt},
        {"no entity, two vehicles", "tcp://h:1", 5, "a", "", "a@h:1", std::nullopt},
        {"no entity, one vehicle", "tcp://h:2", 6, "b", "", "b@h:2", "b@h:2::solo"},
        {"named entity, one vehicle", "tcp://h:2", 6, "b", "solo", "b@h:2", "b@h:2::solo"},
        {"another connection's entity", "tcp://h:2", 6, "b", "uav1", "b@h:2", std::nullopt},
        {"no vehicles", "tcp://h:3", 7, "c", "", "c@h:3", std::nullopt},
        {"old session", "tcp://h:1", 4, "a", "uav1", std::nullopt, std::nullopt},
        {"other endpoint", "tcp://h:1", 5, "b", "uav1", std::nullopt, std::nullopt},
        {"other peer", "tcp://h:9", 5, "a", "uav1", std::nullopt, std::nullopt},
    };
    // All rows ask the same inner, so whatever the lookups remembered for one row is still there
    // when the next row asks.
    for (const auto& c : cases) {
        tessnet::v2::Message m;
        m.peer_id = c.peer;
        m.session_id = c.session;
        m.source_uid = c.source;
        m.channel = c.channel;
        EXPECT_EQ(connection_id_for_message(inner, m), c.connection) << c.name;
        EXPECT_EQ(vehicle_key_for_message(inner, m), c.vehicle) << c.name;
    }
}

// The lookups remember their answers; a table changed since gives the new answer, never the
// remembered one.
TEST(ProjectionCommon, ARememberedAnswerNeverOutlivesTheTablesItCameFrom) {
    TessnetMonitorInner inner;
    add_connection(inner, "a@h:1", "tcp://h:1", 5, "a", {"uav1", "uav2"});
    // Peer and source stay fixed, so that only the session and the named entity tell the messages
    // of this test apart.
    const auto message = [](std::uint64_t session, const char* channel) {
        tessnet::v2::Message m;
        m.peer_id = "tcp://h:1";
        m.session_id = session;
        m.source_uid = "a";
        m.channel = channel;
        return m;
    };
    // Gives the lookups an answer to remember. It is an ASSERT because the steps below prove
    // nothing unless this first lookup succeeded.
    ASSERT_EQ(vehicle_key_for_message(inner, message(5, "uav1")), "a@h:1::uav1");
    // The connection's next session: the old one's messages belong to nothing.
    inner.connections.at("a@h:1").session_id = 6;
    EXPECT_EQ(connection_id_for_message(inner, message(5, "uav1")), std::nullopt);
    EXPECT_EQ(vehicle_key_for_message(inner, message(6, "uav1")), "a@h:1::uav1");
    // The vehicle gone, and then its entity under another key.
    inner.vehicles.erase("a@h:1::uav1");
    // Only the vehicle table lost the entry: the connection's vehicle_keys still lists
    // "a@h:1::uav1", and that leftover key must not be answered.
    EXPECT_EQ(vehicle_key_for_message(inner, message(6, "uav1")), std::nullopt);
    model::VehicleContext v;
    v.vehicle_key = "a@h:1::uav1-renamed";
    v.connection_id = "a@h:1";
    v.entity_uid = "uav1";
    // The new key is not added to the connection's vehicle_keys, so the expected answer can come
    // only from the vehicle's own connection_id and entity_uid.
    inner.vehicles.emplace(v.vehicle_key, v);
    EXPECT_EQ(vehicle_key_for_message(inner, message(6, "uav1")), "a@h:1::uav1-renamed");
    // The connection gone, and then the same peer under another connection id.
    inner.connections.erase("a@h:1");
    EXPECT_EQ(connection_id_for_message(inner, message(6, "uav1")), std::nullopt);
    // The renamed vehicle still stands in the table under connection id "a@h:1" with the same
    // entity uid, so the answer "a@h:9::uav1" also shows that a vehicle of another connection id
    // is passed over.
    add_connection(inner, "a@h:9", "tcp://h:1", 6, "a", {"uav1"});
    EXPECT_EQ(connection_id_for_message(inner, message(6, "uav1")), "a@h:9");
    EXPECT_EQ(vehicle_key_for_message(inner, message(6, "uav1")), "a@h:9::uav1");
}

}  // namespace
}  // namespace tessnet_monitor::runtime
