// Publishing, lossy lanes, connects and entities through the exports, between two
// runtimes on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>

#include "libtessnet_ffi/capi/runtime_family_testing.hpp"

namespace {

using namespace tessnet_capi_testing;

// The two sides offer the same major of x with minors 4 and 2, and the session settles on the
// lower one. Minor 2 is therefore supported and minor 3 is not, although the station itself offers
// 4.
TEST(RuntimeFamily, NegotiatedProfileGatesPublishing) {
    Endpoint station("gcs-1", kSecret, {{"x", 1, 4, ""}});
    Endpoint vehicle("vehicle-1", kSecret, {{"x", 1, 2, ""}});
    auto link = connect(station, vehicle);
    ASSERT_TRUE(link);
    const std::uint64_t id = tessnet_v2_runtime_open_session(station.handle(), sv(link->to_vehicle));
    ASSERT_TRUE(station.events().wait_for(session_in(id, 4)));
    ASSERT_TRUE(vehicle.events().wait_for(session_in(id, 4)));
    const std::string x = "x";
    EXPECT_EQ(tessnet_v2_runtime_session_has_profile(station.handle(), sv(link->to_vehicle), id, sv(x), 1), 1);
    EXPECT_EQ(tessnet_v2_runtime_session_supports_profile(station.handle(), sv(link->to_vehicle), id, sv(x), 1, 2), 1);
    EXPECT_EQ(tessnet_v2_runtime_session_supports_profile(station.handle(), sv(link->to_vehicle), id, sv(x), 1, 3), 0);
    // Major 2 was offered by neither side, and a shared major 1 does not stand in for it.
    EXPECT_EQ(tessnet_v2_runtime_session_has_profile(station.handle(), sv(link->to_vehicle), id, sv(x), 2), 0);

    EXPECT_EQ(publish(station, link->to_vehicle, id, "x", 1, 0), 0);
    EXPECT_EQ(publish(station, link->to_vehicle, id, "x", 1, 2), 0);
    // The same limits hold when sending: minor 3 is above the agreed 2, and the next line's major
    // is unknown, so both are refused with 12 at the sender.
    EXPECT_EQ(publish(station, link->to_vehicle, id, "x", 1, 3), 12);
    EXPECT_EQ(publish(station, link->to_vehicle, id, "x", 2, 0), 12);

    // A broadcast that lists a uid cannot be framed; the handle stays as it was.
    tessnet_v2_message_handle_t handle{5, 6, 7};
    // Target kind 4 is the broadcast and takes no uids. The handle starts as 5, 6, 7, so a message
    // id of 6 afterwards shows that the failed call did not write to it.
    EXPECT_EQ(publish(station, link->to_vehicle, id, "x", 1, 0, 1, &handle, {"uav-1"}, 4), 2);
    EXPECT_EQ(handle.message_id, 6u);

    // The vehicle judges an envelope for a session it does not have.
    tessnet_v2_message_handle_t stray{};
    // The sender returns 0 even though no session id + 40 exists, so the refusal has to be looked
    // for in the vehicle's events.
    ASSERT_EQ(publish(station, link->to_vehicle, id + 40, "tessnet.core", 2, 0, 1, &stray), 0);
    const auto refused = vehicle.events().wait_for([](const Event& e) { return e.kind == 4; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_code, 8);
    EXPECT_EQ(refused->error_text, "inactive session, source mismatch, or target mismatch");
    // Ties the refusal to this envelope through the message id that publish handed back.
    EXPECT_EQ(refused->message_id, stray.message_id);
    EXPECT_EQ(refused->family, 6);
    // The envelope named id + 40, but an event of kind 4 reports the id of its session record,
    // which is 0 here.
    EXPECT_EQ(refused->session_id, 0u);
    EXPECT_EQ(refused->peer_id, link->to_station);
}

// Follows a lossy lane from binding to closing. The lane is a second link with its own peer id,
// while the session and its messages stay under the control peer.
TEST(RuntimeFamily, LossyLaneCarriesClassThreeUnderTheControlPeerAndFallsBack) {
    Endpoint station("gcs-1", kSecret);
    Endpoint vehicle("vehicle-1", kSecret);
    auto link = connect(station, vehicle);
    ASSERT_TRUE(link);
    const std::uint64_t id = tessnet_v2_runtime_open_session(station.handle(), sv(link->to_vehicle));
    ASSERT_TRUE(station.events().wait_for(session_in(id, 4)));
    ASSERT_TRUE(vehicle.events().wait_for(session_in(id, 4)));
    ASSERT_EQ(tessnet_v2_runtime_bind_lossy_lane(station.handle(), sv(link->to_vehicle), id), 0);
    EXPECT_EQ(tessnet_v2_runtime_session_has_lossy_lane(station.handle(), sv(link->to_vehicle), id), 1);
    // The vehicle sees the lane as one more link coming up, told apart only by a peer id that
    // differs from the control link's. That id is kept to recognise the same link going down
    // later.
    const auto lane_up = vehicle.events().wait_for([&](const Event& e) {
        return e.kind == 2 && e.link_up && e.peer_id != link->to_station;
    });
    ASSERT_TRUE(lane_up);
    const std::string vehicle_lane = lane_up->peer_id;
    // The station knows of its lane as soon as the bind returns, but the vehicle learns of it over
    // the network, so its side is polled.
    EXPECT_TRUE(eventually([&] {
        return tessnet_v2_runtime_session_has_lossy_lane(vehicle.handle(), sv(link->to_station), id) == 1;
    }));

    ASSERT_EQ(publish(station, link->to_vehicle, id, "tessnet.core", 2, 0, 3), 0);
    const auto sample = vehicle.events().wait_for([](const Event& e) { return e.kind == 1 && e.qos == 3; });
    ASSERT_TRUE(sample);
    // The receiver names the control peer and not the lane's own id, so a subscriber can match
    // samples to the session without knowing about lanes.
    EXPECT_EQ(sample->peer_id, link->to_station);

    // On the station the lane's peer id is the control peer's id with "#lossy" appended. Closing
    // that id leaves the control link open.
    const std::string lane = link->to_vehicle + "#lossy";
    tessnet_v2_runtime_close_peer(station.handle(), sv(lane));
    // Checked without waiting, since the closing side must drop the lane before the call returns.
    EXPECT_EQ(tessnet_v2_runtime_session_has_lossy_lane(station.handle(), sv(link->to_vehicle), id), 0);
    ASSERT_TRUE(vehicle.events().wait_for([&](const Event& e) {
        return e.kind == 2 && !e.link_up && e.peer_id == vehicle_lane;
    }));
    // With the lane gone, the publish must still succeed and arrive. Class 4 is used so that the
    // wait cannot be met by the class 3 sample already recorded.
    ASSERT_EQ(publish(station, link->to_vehicle, id, "tessnet.core", 2, 0, 4), 0);
    ASSERT_TRUE(vehicle.events().wait_for([](const Event& e) { return e.kind == 1 && e.qos == 4; }));
    // Each session event overwrites the last, so the loop ends with the newest state. The value 4
    // shows that losing the lane did not move the session out of its active state; an empty string
    // would mean no session event was seen.
    std::string still_active;
    for (const Event& e : vehicle.events().all()) {
        if (e.kind == 3 && e.session_id == id) still_active = std::to_string(e.session_state);
    }
    EXPECT_EQ(still_active, "4");
}

// The order matters: the session is opened while the station runs, so that the calls after the
// stop use a peer and session id that were once valid.
TEST(RuntimeFamily, ConnectEntitiesAndAStoppedRuntime) {
    Endpoint station("gcs-1", kSecret);
    Endpoint vehicle("vehicle-1", kSecret);
    const std::string host = "127.0.0.1";
    // The output record is optional; a null pointer still connects.
    EXPECT_EQ(tessnet_v2_runtime_connect(station.handle(), sv(host), vehicle.port(), nullptr), 0);
    tessnet_v2_peer_t prepared;
    // The 0x5A fill makes untouched bytes visible. A host name in place of a numeric address is
    // refused with 1, and the record keeps its fill.
    std::memset(&prepared, 0x5A, sizeof prepared);
    const std::string name = "vehicle.local";
    EXPECT_EQ(tessnet_v2_runtime_connect(station.handle(), sv(name), vehicle.port(), &prepared), 1);
    EXPECT_EQ(static_cast<unsigned char>(prepared.address[0]), 0x5A);
    tessnet_v2_peer_t record;
    // Filled again so that the checks on peer_id[255] and address[63] mean something: both strings
    // are far shorter, so a zero there shows that the bytes after the text were cleared as well.
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(tessnet_v2_runtime_connect(station.handle(), sv(host), vehicle.port(), &record), 0);
    const std::string id = "tcp://127.0.0.1:" + std::to_string(vehicle.port());
    EXPECT_STREQ(record.peer_id, id.c_str());
    EXPECT_STREQ(record.address, "127.0.0.1");
    EXPECT_EQ(record.port, vehicle.port());
    EXPECT_EQ(record.peer_id[255], 0);
    EXPECT_EQ(record.address[63], 0);

    const std::string a = "uav-1";
    const std::string empty;
    const tessnet_v2_string_view_t good[] = {sv(a)};
    const tessnet_v2_string_view_t mixed[] = {sv(a), sv(empty)};
    EXPECT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle.handle(), good, 1), 0);
    // One empty uid refuses the whole list, even though the first entry is good.
    EXPECT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle.handle(), mixed, 2), 1);
    // Pointer and count must agree: null with 1 and an array with 0 are both refused, while null
    // with 0 is a valid empty list.
    EXPECT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle.handle(), nullptr, 1), 1);
    EXPECT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle.handle(), good, 0), 1);
    EXPECT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle.handle(), nullptr, 0), 0);

    const std::uint64_t session = tessnet_v2_runtime_open_session(station.handle(), sv(id));
    ASSERT_TRUE(station.events().wait_for(session_in(session, 4)));
    tessnet_v2_runtime_stop(station.handle());
    char uid[129];
    // After the stop the session is no longer found, so the lookup gives 10, the code also used
    // for an unknown session id.
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(id), session, uid, sizeof uid), 10);
    EXPECT_EQ(tessnet_v2_runtime_open_session(station.handle(), sv(id)), 0u);
    // Profile x was never negotiated here, and that refusal, 12, is given even on a stopped
    // runtime. The tessnet.core type passes that check and gets 10 instead.
    EXPECT_EQ(publish(station, id, session, "x", 1, 0), 12);
    EXPECT_EQ(publish(station, id, session, "tessnet.core", 2, 0), 10);
    // The code for a stopped runtime depends on the call: binding a lane gives 1 and connecting
    // gives 9.
    EXPECT_EQ(tessnet_v2_runtime_bind_lossy_lane(station.handle(), sv(id), session), 1);
    EXPECT_EQ(tessnet_v2_runtime_connect(station.handle(), sv(host), vehicle.port(), nullptr), 9);
}

// The station has no link or session at all, so a result of 1 shows that the missing pointer is
// reported ahead of the unknown peer.
TEST(RuntimeFamily, PublishWithoutTargetOrTypeIsAMissingArgument) {
    Endpoint station("gcs-1", kSecret);
    const tessnet_v2_target_view_t broadcast{4, nullptr, 0};
    const std::string ns = "tessnet.core";
    const std::string name = "probe";
    const tessnet_v2_type_ref_view_t type{sv(ns), 2, 0, sv(name)};
    const std::string peer = "tcp://127.0.0.1:1";
    tessnet_v2_message_handle_t out{1, 2, 3};
    EXPECT_EQ(tessnet_v2_runtime_publish(station.handle(), sv(peer), 1, 6, 1, nullptr, &type,
                                         {nullptr, 0}, 0, 5000, 1, {nullptr, 0}, &out),
              1);
    EXPECT_EQ(tessnet_v2_runtime_publish(station.handle(), sv(peer), 1, 6, 1, &broadcast, nullptr,
                                         {nullptr, 0}, 0, 5000, 1, {nullptr, 0}, &out),
              1);
    // The handle started as 1, 2, 3; the message id is still 2 after both refusals.
    EXPECT_EQ(out.message_id, 2u);
}

}  // namespace
