// The binding against the real libtessnet_ffi: two runtimes on 127.0.0.1 open a session
// and exchange a message each way, seen as owned events.
#include "tessnet/v2/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <optional>

#include "tessnet/v2/c_text.hpp"

namespace tessnet::v2 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Profile kMobility{"org.tessnet.mobility", "mobility-v1", 1, 0};

// Both ends get the same secret and the same single profile, which their session is authenticated
// and negotiated with. A failed start is reported here but handed back as null, so a caller must
// assert the pointer before using it.
std::shared_ptr<Runtime> start(const std::string& uid) {
    auto config = RuntimeConfig::make(uid, 0);  // the system picks the port
    config.shared_secret = "loopback-test-secret";
    config.profiles = {kMobility};
    auto runtime = Runtime::start(config);
    EXPECT_TRUE(runtime) << runtime.error();
    return runtime ? *runtime : nullptr;
}

// The first event that satisfies `match`, within a generous deadline.
template <class T>
std::optional<T> wait_for(EventReceiver& rx, const std::function<bool(const T&)>& match) {
    // One deadline covers the whole wait: each receive gets only the time that is left, so a
    // stream of events that do not match cannot stretch the 20 seconds.
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        auto r = rx.recv_for(deadline - Clock::now());
        // Lagging means that older events were overwritten, not that the channel has ended, so the
        // next read may still bring the wanted one.
        if (r.status == vantor::async::RecvStatus::lagged) continue;
        if (!r.has_value()) break;
        // Events of another type, or that `match` refuses, are used up here. Wait for events on
        // one receiver in the order they arrive, or the earlier one is gone by the time it is
        // asked for.
        if (const T* e = std::get_if<T>(r.value->get()); e != nullptr && match(*e)) return *e;
    }
    return std::nullopt;
}

TEST(RuntimeWithLibrary, RefusedStartLeavesNothingBehind) {
    auto runtime = Runtime::start(RuntimeConfig::make("", 0));  // no endpoint uid
    ASSERT_FALSE(runtime);
    // The library's own code for the empty uid has to reach the caller unchanged.
    EXPECT_EQ(runtime.error(), Error{1});
}

TEST(RuntimeWithLibrary, TwoRuntimesOpenASessionAndExchangeAMessageEachWay) {
    auto station = start("gcs-1");
    auto vehicle = start("vehicle-1");
    ASSERT_TRUE(station && vehicle);
    // Both receivers must exist before the connect below: a receiver sees only what is posted
    // after it was made, so a link or session event fired earlier would be missed and its wait
    // would time out.
    auto station_events = station->subscribe();
    auto vehicle_events = vehicle->subscribe();

    // listening_port is not one of the program's functions; the test needs the port.
    const std::uint16_t port = tessnet_v2_runtime_listening_port(vehicle->raw());
    ASSERT_NE(port, 0);
    tessnet_v2_peer_t record{};
    const std::string host = "127.0.0.1";
    ASSERT_EQ(tessnet_v2_runtime_connect(station->raw(), {host.data(), host.size()}, port, &record), 0);
    const Peer to_vehicle{c_buffer(record.peer_id, sizeof record.peer_id),
                          c_buffer(record.address, sizeof record.address), record.port};
    EXPECT_EQ(to_vehicle.address, "127.0.0.1");
    EXPECT_EQ(to_vehicle.port, port);
    // The session is asked for only after the link is reported up, since it runs over that
    // connection.
    ASSERT_TRUE(wait_for<event::PeerLink>(station_events, [&](const event::PeerLink& e) {
        return e.peer_id == to_vehicle.id && e.connected;
    }));

    // The call returns the session id itself rather than a result code, so 0 is what marks a
    // failure.
    const std::uint64_t session = tessnet_v2_runtime_open_session(
        station->raw(), {to_vehicle.id.data(), to_vehicle.id.size()});
    ASSERT_NE(session, 0u);
    // Both ends report the session under the same id, so one predicate serves both receivers.
    // Events for its earlier states are read and passed over.
    auto active = [session](const event::Session& e) {
        return e.session_id == session && e.state == event::kSessionActive;
    };
    auto station_side = wait_for<event::Session>(station_events, active);
    auto vehicle_side = wait_for<event::Session>(vehicle_events, active);
    ASSERT_TRUE(station_side && vehicle_side) << "the session never became active";
    EXPECT_TRUE(station_side->authenticated);
    EXPECT_EQ(station_side->peer_id, to_vehicle.id);
    // The vehicle did not dial, so it knows the station by the peer id in its own session event.
    // The reply below goes out with address and port left empty.
    const Peer to_station{vehicle_side->peer_id, "", 0};

    EXPECT_EQ(station->session_endpoint_uid(to_vehicle, session).value(), "vehicle-1");
    EXPECT_TRUE(station->session_has_profile(to_vehicle, session, "org.tessnet.mobility", 1));
    EXPECT_TRUE(station->session_supports_profile(to_vehicle, session, "org.tessnet.mobility", 1, 0));
    // Neither runtime offers this profile in its config, so it cannot be part of what the session
    // agreed on. No lossy lane was bound either, hence the second no.
    EXPECT_FALSE(station->session_has_profile(to_vehicle, session, "com.kestrane.vantor", 2));
    EXPECT_FALSE(station->session_has_lossy_lane(to_vehicle, session));

    const TypeRef state_type{"org.tessnet.mobility", "mobility.state", 1, 0};
    const std::vector<std::uint8_t> request = {1, 2, 3};
    // Family 6 comes out as an Rpc event at the other end. The correlation id is 0 because this
    // message opens the exchange and answers nothing.
    auto sent = station->publish(to_vehicle, session, 6, 1, Target::endpoint({"vehicle-1"}),
                                 state_type, request, 0, 8000, 1, "");
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->session_id, session);
    // Matching on the id assigned at publish ties the event to this very message, whatever else
    // arrives on the channel.
    auto at_vehicle = wait_for<event::Rpc>(vehicle_events, [&](const event::Rpc& e) {
        return e.message.message_id == sent->message_id;
    });
    ASSERT_TRUE(at_vehicle) << "the station's message never reached the vehicle";
    EXPECT_EQ(at_vehicle->message.source_uid, "gcs-1");
    EXPECT_EQ(at_vehicle->message.payload, request);
    EXPECT_EQ(at_vehicle->message.type_ref, state_type);
    EXPECT_EQ(at_vehicle->message.session_id, session);
    EXPECT_EQ(at_vehicle->message.target, Target::endpoint({"vehicle-1"}));
    EXPECT_EQ(at_vehicle->message.operation, 1);
    EXPECT_EQ(at_vehicle->message.ttl_ms, 8000u);

    const std::vector<std::uint8_t> reply = {4, 5};
    // The reply points back at the request: the station's message id goes in as the correlation
    // id, and the station's wait below looks for exactly that value.
    auto answered = vehicle->publish(to_station, session, 6, 2, Target::endpoint({"gcs-1"}), state_type,
                                     reply, sent->message_id, 8000, 1, "");
    ASSERT_TRUE(answered) << answered.error();
    auto at_station = wait_for<event::Rpc>(station_events, [&](const event::Rpc& e) {
        return e.message.correlation_id == sent->message_id;
    });
    ASSERT_TRUE(at_station) << "the vehicle's reply never reached the station";
    EXPECT_EQ(at_station->message.source_uid, "vehicle-1");
    EXPECT_EQ(at_station->message.payload, reply);
    EXPECT_EQ(at_station->message.peer_id, to_vehicle.id);

    // An unknown peer is the library's refusal, carried as the binding's error.
    auto nowhere = station->publish({"tcp://127.0.0.1:1", "", 0}, session, 6, 1,
                                    Target::endpoint({"vehicle-1"}), state_type, request, 0, 8000, 1, "");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().code, 0);
}

// An allocation failure on the library's receive thread, in the program's own callback path
// (the copy, the tap, the post): that event is dropped and counted, the process and the
// session go on.
TEST(RuntimeWithLibrary, AnAllocationFailureInTheEventCallbackDropsOnlyThatEvent) {
    auto station = start("gcs-1");
    auto config = RuntimeConfig::make("vehicle-1", 0);
    config.shared_secret = "loopback-test-secret";
    config.profiles = {kMobility};
    // The tap runs inside the library's callback before the post, so a throw here takes the path
    // of a real allocation failure. Events without a message must get past the null check, or the
    // vehicle's link and session events would fail too.
    auto started = Runtime::start(config, [](const Event& e) {
        const Message* m = message_of(e);
        if (m != nullptr && m->type_ref.name == "explode") throw std::bad_alloc();
        return true;
    });
    ASSERT_TRUE(station && started);
    auto vehicle = *started;
    auto station_events = station->subscribe();
    auto vehicle_events = vehicle->subscribe();
    const std::uint16_t port = tessnet_v2_runtime_listening_port(vehicle->raw());
    tessnet_v2_peer_t record{};
    const std::string host = "127.0.0.1";
    ASSERT_EQ(tessnet_v2_runtime_connect(station->raw(), {host.data(), host.size()}, port, &record), 0);
    const Peer to_vehicle{c_buffer(record.peer_id, sizeof record.peer_id),
                          c_buffer(record.address, sizeof record.address), record.port};
    const std::uint64_t session =
        tessnet_v2_runtime_open_session(station->raw(), {to_vehicle.id.data(), to_vehicle.id.size()});
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(wait_for<event::Session>(station_events, [&](const event::Session& e) {
        return e.session_id == session && e.state == event::kSessionActive;
    }));
    const std::vector<std::uint8_t> payload(1 << 20, 7);  // a large copy, as a real one would be
    // The failing message goes first. The arrival of "fine" then shows that both the callback and
    // the session outlived the throw, and that the drop was counted before the counter is read
    // below.
    for (const char* name : {"explode", "fine"}) {
        auto sent = station->publish(to_vehicle, session, 6, 1, Target::endpoint({"vehicle-1"}),
                                     TypeRef{"org.tessnet.mobility", name, 1, 0}, payload, 0, 8000, 1, "");
        ASSERT_TRUE(sent) << sent.error();
    }
    auto fine = wait_for<event::Rpc>(vehicle_events, [](const event::Rpc& e) { return e.message.type_ref.name == "fine"; });
    ASSERT_TRUE(fine) << "the event after the failed one never arrived";
    EXPECT_EQ(fine->message.payload.size(), payload.size());
    // Each runtime counts in its own callback context, so the vehicle's drop leaves the station's
    // counter at 0.
    EXPECT_EQ(vehicle->events_dropped(), 1u);
    EXPECT_EQ(station->events_dropped(), 0u);
}

}  // namespace
}  // namespace tessnet::v2
