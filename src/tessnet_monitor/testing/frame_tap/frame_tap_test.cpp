// The frame tap against the program's binding: it plays a vehicle frame by frame and sees
// what the binding sends, including the authority frames a library peer would consume.
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"

namespace tessnet_monitor::testing {
namespace {

using namespace std::chrono_literals;
using tessnet_testing::FrameTap;
using tessnet_testing::TapFrame;
namespace v2 = tessnet::v2;

// What the played vehicle offers in both hand-shakes and in the discovery reply.
const std::vector<tessnet_testing::TapProfile> kVehicleProfiles = {
    {"org.tessnet.mobility", 1, 0, "mobility-v1"}, {"com.kestrane.vantor", 2, 9, "vantor-v2.9"}};

TEST(FrameTap, SeesTheAuthorityRequestTheBindingSends) {
    TestStation station("gcs:1");
    ASSERT_TRUE(station.started());
    const std::uint16_t port = tessnet_v2_runtime_listening_port(station.runtime().raw());
    auto tap = FrameTap::connect(port);
    ASSERT_TRUE(tap);
    // The tap opens the session here, so it picks the id; 77 is then what the station's event and
    // the captured frame must show.
    ASSERT_TRUE(tap->open_session(77, "vehicle-9", std::string(v2::default_shared_secret()), kVehicleProfiles));

    // The vehicle as the station's runtime knows it: the id the runtime gave this connection and
    // the tap's own port, not the port the station listens on.
    const v2::Peer vehicle{tap->runtime_side_peer_id(), "127.0.0.1", tap->local_port()};
    // Publishing waits for the station's own event, since the tap's view of the hand-shake does
    // not show that the station has reported the session active.
    auto active = station.wait_for<v2::event::Session>([](const v2::event::Session& e) {
        return e.session_id == 77 && e.state == v2::event::kSessionActive;
    });
    ASSERT_TRUE(active);
    auto payload = protocol::encode_authority_request("com.kestrane.vantor", 300000, false).value();
    // The 2 and 3 after the session id are the family and operation the captured frame is checked
    // for below.
    auto handle = station.runtime().publish(vehicle, 77, 2, 3, v2::Target::entity({"uav-9"}),
                                            protocol::core_type("authority.request"), payload, 0, 8000, 1, "");
    ASSERT_TRUE(handle) << handle.error().to_string();

    // Skips frames of other families, such as session control, that may arrive before the request.
    auto frame = tap->read_until([](const TapFrame& f) { return f.family == 2; });
    ASSERT_TRUE(frame) << "no authority frame reached the tap";
    EXPECT_EQ(frame->operation, 3);
    EXPECT_EQ(frame->session_id, 77u);
    // Ties the captured frame to this very publish call, not just to some authority request.
    EXPECT_EQ(frame->message_id, handle->message_id);
    EXPECT_EQ(frame->source_uid, "gcs:1");
    EXPECT_EQ(frame->target_kind, 2);
    EXPECT_EQ(frame->target_uids, std::vector<std::string>{"uav-9"});
    EXPECT_EQ(frame->type_name, "authority.request");
    EXPECT_EQ(frame->payload, payload);
}

TEST(FrameTap, PlaysAVehicleThatWithholdsSessionReady) {
    // The roles are reversed from the test above: the tap listens and the station connects, so the
    // tap must exist first to supply its port.
    auto tap = FrameTap::listen();
    ASSERT_TRUE(tap);
    TestStation station("gcs:1");
    tessnet_v2_peer_t record{};
    const std::string host = "127.0.0.1";
    ASSERT_EQ(tessnet_v2_runtime_connect(station.runtime().raw(), {host.data(), host.size()}, tap->listening_port(),
                                         &record),
              0);
    // Takes the connection the station has just made; the tap can read or send nothing before
    // this.
    ASSERT_TRUE(tap->accept());
    const std::string peer_id = v2::c_buffer(record.peer_id, sizeof record.peer_id);
    const auto session = tessnet_v2_runtime_open_session(station.runtime().raw(), {peer_id.data(), peer_id.size()});
    ASSERT_NE(session, 0u);
    // Family 1, operation 1 is the hello. Its session id must be the station's, because the tap
    // answers under that same id.
    auto hello = tap->read_until([](const TapFrame& f) { return f.family == 1 && f.operation == 1; });
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->session_id, session);
    ASSERT_TRUE(tap->send_hand_shake(session, "vehicle-9", std::string(v2::default_shared_secret()), kVehicleProfiles,
                                     /*with_ready=*/false));
    // Proves an absence, so a passing run waits the full 500 ms. Everything but the ready frame
    // was sent, which leaves its lack as the reason the session stays inactive.
    EXPECT_FALSE(station.wait_for<v2::event::Session>(
        [&](const v2::event::Session& e) { return e.session_id == session && e.state == v2::event::kSessionActive; },
        500ms))
        << "the session became active without the vehicle's session.ready";
}

TEST(FrameTap, EncodesADiscoveryReplyToAQuery) {
    // 32 bytes is room for the query, not its size; the encoder reports the size in length and the
    // resize below trims the rest, so the reply encoder gets the exact datagram.
    std::vector<std::uint8_t> query(32);
    std::size_t length = 0;
    const std::string key = "discovery-key";
    ASSERT_EQ(tessnet_v2_discovery_encode_query(41, 7, 4, {key.data(), key.size()}, query.data(), query.size(), &length),
              0);
    query.resize(length);
    tessnet_testing::TapAdvertisement advertisement;
    advertisement.endpoint_uid = "sim-vehicle-1";
    advertisement.tcp_port = 9696;
    advertisement.profiles = kVehicleProfiles;
    advertisement.entities = {{"uav-1", "uav", "UAV 1", 1, 3, {}}};
    const auto reply = tessnet_testing::encode_discovery_reply(query, key, advertisement);
    ASSERT_FALSE(reply.empty());
    // Decoded by the binding, not by the library that encoded it, so the two must agree on the
    // format. The 41 is the number the query was made with.
    auto* decoded = tessnet_v2_discovery_decode_reply({reply.data(), reply.size()}, {key.data(), key.size()}, 41);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(tessnet_v2_discovery_tcp_port(decoded), 9696);
    EXPECT_EQ(tessnet_v2_discovery_entity_count(decoded), 1u);
    // The decoded object is released by hand, so it must come after the last read of it.
    tessnet_v2_discovery_advertisement_destroy(decoded);
    // Three arbitrary bytes do not decode as a query, and the failure shows as an empty reply even
    // though key and advertisement are the ones that worked above.
    EXPECT_TRUE(tessnet_testing::encode_discovery_reply({1, 2, 3}, key, advertisement).empty());
}

}  // namespace
}  // namespace tessnet_monitor::testing
