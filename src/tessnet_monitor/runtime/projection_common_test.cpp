// Which connection and vehicle an inbound message belongs to.
#include <gtest/gtest.h>

#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime {
namespace {

using model::TessnetMonitorInner;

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

}  // namespace
}  // namespace tessnet_monitor::runtime
