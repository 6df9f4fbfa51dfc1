// The runtime family through the exports, as the program uses it: starting a handle, the
// session hand-shake between two runtimes on 127.0.0.1 and the event views it produces.
#include <gtest/gtest.h>

#include <cstring>

#include "libtessnet_ffi/capi/runtime_family_testing.hpp"

namespace {

using namespace tessnet_capi_testing;

// All the refused starts use one handle, which must stay stopped and still be able to start once
// the config is valid.
TEST(RuntimeFamily, AbiVersionAndStartChecks) {
    EXPECT_EQ(tessnet_v2_abi_version(), 2);
    tessnet_v2_runtime_t* h = tessnet_v2_runtime_create();
    ASSERT_NE(h, nullptr);
    tessnet_v2_runtime_config_t config;
    std::memset(&config, 0, sizeof config);
    // The caller states the size of its record, which lets the library tell older and newer
    // layouts apart.
    config.struct_size = 96;
    EXPECT_EQ(tessnet_v2_runtime_start(h, &config), 1);  // empty endpoint uid
    EXPECT_EQ(tessnet_v2_runtime_start(h, nullptr), 1);
    const std::string uid = "gcs-1";
    config.endpoint_uid = sv(uid);
    const tessnet_v2_profile_view_t profile{sv(uid), 1, 0, {nullptr, 0}};
    // A profile list needs pointer and count to agree. Null with 2 is refused, and so is a real
    // pointer with 0; the secondary list follows the same rule.
    config.profiles = nullptr;
    config.profile_count = 2;
    EXPECT_EQ(tessnet_v2_runtime_start(h, &config), 1);
    config.profiles = &profile;
    config.profile_count = 0;
    EXPECT_EQ(tessnet_v2_runtime_start(h, &config), 1);
    // Puts the primary list back to a valid empty one, so that the next refusal can only come from
    // the secondary list.
    config.profiles = nullptr;
    config.secondary_profiles = &profile;
    config.secondary_profile_count = 0;
    EXPECT_EQ(tessnet_v2_runtime_start(h, &config), 1);
    config.secondary_profiles = nullptr;
    // Port 0 shows that none of the refused starts left a listener behind.
    EXPECT_EQ(tessnet_v2_runtime_listening_port(h), 0);

    // A larger record from a newer caller: the bytes past 96 are not read.
    struct Larger {
        // Copies config as it stands now, with a uid and no profiles, so the larger struct_size is
        // the only thing unusual about this start.
        tessnet_v2_runtime_config_t base;
        std::uint64_t extra;
    } larger{config, 0xFFFFFFFFFFFFFFFFu};
    larger.base.struct_size = sizeof larger;
    ASSERT_EQ(tessnet_v2_runtime_start(h, &larger.base), 0);
    const std::uint16_t port = tessnet_v2_runtime_listening_port(h);
    EXPECT_NE(port, 0);
    // A different port is asked for so that a restart would be noticed: the second start returns
    // 0, yet the port must stay the one from the first.
    config.listen_port = 1;
    EXPECT_EQ(tessnet_v2_runtime_start(h, &config), 0);  // running: nothing changes
    EXPECT_EQ(tessnet_v2_runtime_listening_port(h), port);
    tessnet_v2_runtime_stop(h);
    EXPECT_EQ(tessnet_v2_runtime_listening_port(h), 0);
    // The handle is still valid here, so the 0 comes from the null callback alone.
    EXPECT_EQ(tessnet_v2_runtime_subscribe(h, nullptr, nullptr), 0u);
    tessnet_v2_runtime_destroy(h);
}

// One vehicle meets a station with the right secret and then an intruder with a wrong one. The
// first half also covers the buffer rules for reading the remote endpoint uid.
TEST(RuntimeFamily, HandShakeStatesEndpointUidAndWrongSecret) {
    Endpoint station("gcs-1", kSecret);
    Endpoint vehicle("vehicle-1", kSecret);
    ASSERT_EQ(station.start_result(), 0);
    ASSERT_NE(station.subscription(), 0u);
    auto link = connect(station, vehicle);
    ASSERT_TRUE(link);
    const std::uint64_t id = tessnet_v2_runtime_open_session(station.handle(), sv(link->to_vehicle));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(station.events().wait_for(session_in(id, 4)));
    ASSERT_TRUE(vehicle.events().wait_for(session_in(id, 4)));
    // Collects the states in order of arrival. Both sides have been seen in state 4 before this is
    // called, so the lists already hold the whole hand-shake.
    auto states = [&](Endpoint& e) {
        std::vector<int> out;
        for (const Event& ev : e.events().all()) {
            if (ev.kind == 3 && ev.session_id == id) out.push_back(ev.session_state);
        }
        return out;
    };
    EXPECT_EQ(states(vehicle), (std::vector<int>{1, 2, 3, 4}));
    // The side that opens the session gets no events for states 1 and 2; its first is 3.
    EXPECT_EQ(states(station), (std::vector<int>{3, 4}));

    char uid[129];
    // The text vehicle-1 has 9 characters and its terminator sits at index 9. The fill must
    // survive at index 10, which shows that nothing past the terminator is written.
    std::memset(uid, 'x', sizeof uid);
    ASSERT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(link->to_vehicle), id, uid,
                                                      sizeof uid),
              0);
    EXPECT_STREQ(uid, "vehicle-1");
    EXPECT_EQ(uid[10], 'x');
    // Nine bytes hold the text but not its terminator, so the call fails with 1 and writes
    // nothing, not even a shortened uid. Ten bytes are exactly enough.
    char small[9];
    std::memset(small, 'y', sizeof small);
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(link->to_vehicle), id, small,
                                                      sizeof small),
              1);
    EXPECT_EQ(small[0], 'y');
    char exact[10];
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(link->to_vehicle), id, exact,
                                                      sizeof exact),
              0);
    // An unknown session gives 10, while a null buffer gives 1 whatever size is claimed for it.
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(link->to_vehicle), id + 9, uid,
                                                      sizeof uid),
              10);
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(station.handle(), sv(link->to_vehicle), id, nullptr, 5),
              1);

    Endpoint intruder("gcs-2", "another-secret");
    auto bad = connect(intruder, vehicle);
    ASSERT_TRUE(bad);
    const std::uint64_t refused = tessnet_v2_runtime_open_session(intruder.handle(), sv(bad->to_vehicle));
    // hello, then the refused secret, then profiles and ready on a rejected record.
    auto intruder_states = [&] {
        // Filtered by peer and not by session id, which keeps the station's earlier hand-shake on
        // the same vehicle out of the list.
        std::vector<int> out;
        for (const Event& e : vehicle.events().all()) {
            if (e.kind == 3 && e.peer_id == bad->to_station) out.push_back(e.session_state);
        }
        return out;
    };
    // The refusal comes in several steps, so the check waits for all four events before comparing
    // their order.
    ASSERT_TRUE(eventually([&] { return intruder_states().size() == 4; }));
    EXPECT_EQ(intruder_states(), (std::vector<int>{1, 5, 5, 5}));
    char none[129];
    // The opener did get a session id, but without a completed hand-shake there is no remote uid
    // to read, and the result is the same 10 as for an unknown session.
    EXPECT_EQ(tessnet_v2_runtime_session_endpoint_uid(intruder.handle(), sv(bad->to_vehicle), refused,
                                                      none, sizeof none),
              10);
    for (const Event& e : intruder.events().all()) EXPECT_NE(e.kind, 3) << "the opener stays in state 1";
}

// Goes through a link, a session and a message event in turn. The record has the same shape for
// all of them, so fields that do not belong to a kind are checked for their resting values.
TEST(RuntimeFamily, EventViewsCarryTheirKindsFields) {
    Endpoint station("gcs-1", "");
    Endpoint vehicle("vehicle-1", "", {{"x", 1, 2, ""}});
    auto link = connect(station, vehicle);
    ASSERT_TRUE(link);
    // The timeout of 0 means the event must already be recorded when connect returns.
    const auto up = station.events().wait_for([](const Event& e) { return e.kind == 2; }, 0ms);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->peer_id, link->to_vehicle);
    EXPECT_TRUE(up->link_up);
    EXPECT_EQ(up->session_id, 0u);
    // A link event has no session or message of its own. State 1, family 1, qos 1 and target kind
    // 4 are what its untouched session record and envelope hold, copied like any others.
    EXPECT_EQ(up->session_state, 1);
    EXPECT_EQ(up->family, 1);
    EXPECT_EQ(up->qos, 1);
    EXPECT_EQ(up->target_kind, 4);
    EXPECT_TRUE(up->payload_null);
    // The recorder passes itself as the user pointer and must get the same address back.
    EXPECT_EQ(up->user, &station.events());
    EXPECT_TRUE(up->padding_zero);

    // An empty secret on both sides is a secret like any other.
    const std::uint64_t id = tessnet_v2_runtime_open_session(station.handle(), sv(link->to_vehicle));
    const auto active = vehicle.events().wait_for(session_in(id, 4));
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->auth_verified);
    EXPECT_EQ(active->family, 1);
    EXPECT_EQ(active->operation, 0);
    EXPECT_TRUE(active->payload.empty());
    ASSERT_TRUE(station.events().wait_for(session_in(id, 4)));

    tessnet_v2_message_handle_t handle{};
    // Sent with qos 2 to one named uid, target kind 1, so that these fields differ from the
    // resting values checked on the link event.
    ASSERT_EQ(publish(station, link->to_vehicle, id, "tessnet.core", 2, 0, 2, &handle, {"vehicle-1"}, 1), 0);
    EXPECT_EQ(handle.session_id, id);
    EXPECT_EQ(handle.correlation_id, 77u);
    const auto message = vehicle.events().wait_for([](const Event& e) { return e.kind == 1; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->peer_id, link->to_station);
    EXPECT_EQ(message->session_id, id);
    // The id handed to the sender is the one the receiver sees, which lets the two ends match a
    // message.
    EXPECT_EQ(message->message_id, handle.message_id);
    EXPECT_EQ(message->correlation_id, 77u);
    EXPECT_EQ(message->family, 6);
    EXPECT_EQ(message->operation, 2);
    EXPECT_EQ(message->qos, 2);
    EXPECT_EQ(message->ttl_ms, 8000u);
    EXPECT_EQ(message->source_uid, "gcs-1");
    EXPECT_EQ(message->target_kind, 1);
    EXPECT_EQ(message->target_uids, std::vector<std::string>{"vehicle-1"});
    EXPECT_EQ(message->type_ns, "tessnet.core");
    EXPECT_EQ(message->type_major, 2);
    EXPECT_EQ(message->type_name, "probe");
    EXPECT_EQ(message->payload, (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_TRUE(message->padding_zero);

    // A null user pointer reaches the callback as null.
    static std::atomic<int> null_users{0};
    // The callback has no captures, so that it converts to a plain C function pointer; it reaches
    // the counter because that is static. Any event with a null user adds one.
    const auto plain = tessnet_v2_runtime_subscribe(
        vehicle.handle(), [](const tessnet_v2_event_t*, void* user) { null_users += user == nullptr; },
        nullptr);
    ASSERT_NE(plain, 0u);
    // The new subscriber needs a fresh event to be called, since the earlier message was delivered
    // before it subscribed.
    ASSERT_EQ(publish(station, link->to_vehicle, id, "tessnet.core", 2, 0), 0);
    // Subscribers are called in the order they subscribed: this one after the recorder.
    EXPECT_TRUE(eventually([] { return null_users.load() >= 1; }));
    tessnet_v2_runtime_unsubscribe(vehicle.handle(), plain);
}

}  // namespace
