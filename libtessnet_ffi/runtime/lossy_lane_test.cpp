/*
 * Tests the lossy lane, a session's second connection for traffic classes 3 and 4, from both ends.
 * RuntimePair tests join two real runtimes in one process, a station that dials and binds and a
 * vehicle that accepts, and look at routing, events, leases and descriptors. The two fixtures
 * replace one side with a scripted peer, so that wrong, missing or badly timed messages can be
 * sent to the real side. Numeric results are ErrorCode values: 0 ok, 1 invalid_argument, 7
 * timeout, 10 not_found, 11 conflict.
 */
#include "libtessnet_ffi/runtime/lossy_lane.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"
#include "libtessnet_ffi/wire/authority.hpp"

namespace tessnet::v2 {
namespace {

using testing::RuntimePair;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

// Shortens Runtime::publish to what the tests vary and returns its result code. With no type
// given, the name becomes the type name under "tessnet.core" 2.0, which the event matchers look
// for; with a type given, the name is ignored.
std::uint16_t publish(Runtime& runtime, const std::string& peer, std::uint64_t session,
                      QosClass qos, std::string name, MessageFamily message_family = family::rpc,
                      std::uint8_t operation = 1, TargetSelector target = TargetSelector::broadcast(),
                      TypeRef type = {}, Bytes payload = {}) {
    if (type.ns.empty()) type = {"tessnet.core", 2, 0, std::move(name)};
    return runtime.publish(peer, session, message_family, operation, target, type, payload,
                           nullptr, 0, 5000, qos, "");
}

// Every socket of this process whose close-on-exec flag is off.
std::vector<std::string> inheritable_sockets() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // On Linux the link of a socket reads "socket:[inode]", so this prefix picks sockets out
        // of files, pipes and the rest. The entry's file name is the descriptor number.
        if (ec || target.string().rfind("socket:", 0) != 0) continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        // A negative result means the descriptor was closed since it was listed; such an entry is
        // passed over.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(entry.path().filename().string() + " " + target.string());
    }
    return found;
}

// A process the program starts must not inherit the listener, a link or a lane.
TEST(LossyLane, NoSocketOfEitherSideIsInheritedByAProgramItStarts) {
    // Both runtimes live in this process, so one scan covers the listeners, both ends of the link
    // and both ends of the lane.
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    ASSERT_TRUE(testing::eventually([&] { return pair.vehicle.session_has_lossy_lane(pair.to_station, id); }));
    const auto inheritable = inheritable_sockets();
    // The text after the condition is evaluated on failure alone, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(inheritable.empty()) << inheritable.size() << " sockets, first " << inheritable.front();
}

// The descriptors this process holds, by number, with what each one is (but the listing's
// own).
std::vector<std::string> open_descriptors() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // Iterating the directory opens a descriptor of its own, whose link leads into /proc.
        // Leaving it out keeps two listings comparable.
        if (!ec && target.string().rfind("/proc/", 0) != 0) found.push_back(entry.path().filename().string() + " " + target.string());
    }
    return found;
}

std::string descriptor_list(const std::vector<std::string>& descriptors) {
    std::string text;
    for (const auto& d : descriptors) text += "\n  " + d;
    return text;
}

// A vehicle's link and its lane cost each side one socket apiece, nothing more: a fleet of
// vehicles must not run the station out of descriptors. Ending the link gives them back.
TEST(LossyLane, ALinkAndItsLaneHoldOneSocketEachOnEitherSideAndNoOtherDescriptor) {
    RuntimePair pair;
    // Taken after the pair exists, so the listeners and whatever else the runtimes hold at rest
    // are already counted.
    const auto before = open_descriptors();
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    ASSERT_TRUE(testing::eventually([&] { return pair.vehicle.session_has_lossy_lane(pair.to_station, id); }));
    const auto during = open_descriptors();
    std::vector<std::string> added;
    for (const auto& d : during) {
        // An entry is the number together with the link target, so a number reused for a new
        // socket still shows up as added.
        if (std::find(before.begin(), before.end(), d) == before.end()) added.push_back(d);
    }
    // Link and lane are two connections, and both ends of each are in this process: 2 x 2 = 4
    // sockets.
    EXPECT_EQ(during.size(), before.size() + 4) << "added:" << descriptor_list(added);
    // The leading space belongs to the entry's form, such as "12 socket:[345]".
    for (const auto& d : added) EXPECT_NE(d.find(" socket:["), std::string::npos) << d;

    // Closing the control connection must take the lane along, or the count would stay above the
    // starting one.
    pair.station.close_peer(pair.to_vehicle);
    EXPECT_TRUE(testing::eventually([&] { return open_descriptors().size() == before.size(); }))
        << "left:" << descriptor_list(open_descriptors());
}

TEST(LossyLane, BindsOnceAndBothSidesReportIt) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(pair.station.session_has_lossy_lane(pair.to_vehicle, id));
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    EXPECT_TRUE(pair.station.session_has_lossy_lane(pair.to_vehicle, id));
    ASSERT_TRUE(testing::eventually([&] { return pair.vehicle.session_has_lossy_lane(pair.to_station, id); }));
    // The second call finds lane_peer_id set and returns ok without dialling again.
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);

    SessionInfo station_side;
    ASSERT_TRUE(pair.station.session(pair.to_vehicle, id, &station_side));
    EXPECT_EQ(station_side.lane_peer_id, pair.to_vehicle + "#lossy");
    // The binding side raises no link event for its lane; the accepting side sees one.
    EXPECT_EQ(pair.station_events->count(testing::link_event(true)), 1u);
    // One for the control connection and one for the lane, which the vehicle accepts like any
    // other connection.
    EXPECT_EQ(pair.vehicle_events->count(testing::link_event(true)), 2u);

    // Whatever side sends it, lane traffic arrives under the control connection's name.
    ASSERT_EQ(publish(pair.vehicle, pair.to_station, id, 3, "to-station"), 0);
    const auto at_station = pair.station_events->wait_for(testing::message_event("to-station"));
    ASSERT_TRUE(at_station.has_value());
    EXPECT_EQ(at_station->event.peer.id, pair.to_vehicle);
    // The station dialled the vehicle, so its name for the peer carries the listening port and not
    // the lane's.
    EXPECT_EQ(at_station->event.peer.port, pair.vehicle.listening_port());
}

TEST(LossyLane, RefusedArgumentsAndStates) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_NE(id, 0u);
    // Session id 0 is refused as an argument (1), while an unknown session or an unknown peer is
    // not found (10).
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, 0), 1);
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id + 50), 10);
    EXPECT_EQ(pair.station.bind_lossy_lane("tcp://127.0.0.1:1", id), 10);

    // One lane per control connection: a second session of it cannot have its own.
    const std::uint64_t second = pair.open_active_session();
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    // The lane's id is the control peer's id plus "#lossy", the same for both sessions, so the
    // second one meets the first one's entry and gets conflict.
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, second), 11);

    pair.station.stop();
    // The running flag is tested before the session is looked up, so a stopped runtime gives 1 and
    // not 10.
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 1);
}

TEST(LossyLane, ClosedLaneLeavesTheSessionAndRoutesLossyTrafficOverTheControlConnection) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    ASSERT_TRUE(testing::eventually([&] { return pair.vehicle.session_has_lossy_lane(pair.to_station, id); }));
    // Counts all events so far, of whatever kind; the later comparison allows exactly one more,
    // the lane's link-down.
    const std::size_t sessions_before = pair.vehicle_events->count(testing::any_event());

    pair.station.close_peer(pair.to_vehicle + "#lossy");
    // No waiting here: on the side that closes, the lane is gone when close_peer returns.
    EXPECT_FALSE(pair.station.session_has_lossy_lane(pair.to_vehicle, id));
    // The vehicle forgets the lane once its reader has seen the end, a moment after the
    // connection itself is swept away.
    SessionInfo s;
    ASSERT_TRUE(testing::eventually([&] {
        return !pair.vehicle.session_has_lossy_lane(pair.to_station, id) &&
               pair.vehicle.session(pair.to_station, id, &s) && s.lane_peer_id.empty();
    }));
    EXPECT_EQ(s.state, SessionState::active);
    // Only the lane's link-down: no session event.
    ASSERT_TRUE(pair.vehicle_events->wait_for(testing::link_event(false)));
    EXPECT_EQ(pair.vehicle_events->count(testing::any_event()), sessions_before + 1);

    // Class 3 would take the lane; with none bound it goes over the control connection and still
    // arrives.
    ASSERT_EQ(publish(pair.station, pair.to_vehicle, id, 3, "fallback"), 0);
    EXPECT_TRUE(pair.vehicle_events->wait_for(testing::message_event("fallback")));
    // Succeeds only if the closed lane also left lane_peers; a leftover entry would give 11.
    EXPECT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    EXPECT_TRUE(pair.station.session_has_lossy_lane(pair.to_vehicle, id));
}

TEST(LossyLane, EndOfTheControlConnectionClosesTheLane) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);
    ASSERT_TRUE(testing::eventually([&] { return pair.vehicle.session_has_lossy_lane(pair.to_station, id); }));
    pair.vehicle.close_peer(pair.to_station);
    // The station's name for the lane has the suffix. The vehicle names it after its remote
    // address and port like any accepted connection, so there the two ends are simply counted.
    EXPECT_TRUE(pair.station_events->wait_for(testing::link_event(false, pair.to_vehicle + "#lossy")));
    EXPECT_TRUE(pair.station_events->wait_for(testing::link_event(false, pair.to_vehicle)));
    EXPECT_TRUE(pair.vehicle_events->wait_for_count(testing::link_event(false), 2));
}

TEST(LossyLane, LeaseTakenOnTheControlConnectionAuthorisesActionsOnTheLane) {
    RuntimeConfig vehicle = testing::loopback_config("vehicle-1");
    vehicle.entities.resize(1);
    vehicle.entities[0].uid = "uav-1";
    vehicle.profiles = {{"org.tessnet.mobility", 1, 0, ""}};
    RuntimeConfig station = testing::loopback_config("gcs-1");
    station.profiles = vehicle.profiles;
    RuntimePair pair(station, vehicle);
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_EQ(pair.station.bind_lossy_lane(pair.to_vehicle, id), 0);

    // Finds an authority answer by its message text. The two texts differ, so the first answer
    // cannot satisfy the wait for the second.
    auto status_with = [&](const std::string& message) {
        return pair.station_events->wait_for([&](const RuntimeEvent& e) {
            AuthorityStatus status;
            return e.kind == RuntimeEventKind::message && e.envelope.family == family::authority &&
                   decode(e.envelope.payload, &status) && status.message == message;
        });
    };
    const Bytes acquire = encode(AuthorityRequest{"org.tessnet.mobility", 60'000, false});
    ASSERT_EQ(publish(pair.station, pair.to_vehicle, id, 1, "authority.request", family::authority,
                      1, TargetSelector::entity("uav-1"), {}, acquire),
              0);
    ASSERT_TRUE(status_with("authority granted"));
    // The same request over the lane: the same holder, answered on the lane.
    ASSERT_EQ(publish(pair.station, pair.to_vehicle, id, 3, "authority.request", family::authority,
                      1, TargetSelector::entity("uav-1"), {}, acquire),
              0);
    // "refreshed" instead of "granted" shows that the vehicle took the request on the lane as
    // coming from the holder on the control connection.
    const auto refreshed = status_with("authority refreshed");
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->event.peer.id, pair.to_vehicle);

    // A type is given, so the name stays empty. Class 4 sends the action over the lane, while the
    // lease behind it was taken with class 1 on the control connection.
    ASSERT_EQ(publish(pair.station, pair.to_vehicle, id, 4, "", family::action, 1,
                      TargetSelector::entity("uav-1"), {"org.tessnet.mobility", 1, 0, "goal"}),
              0);
    const auto goal = pair.vehicle_events->wait_for(testing::message_event("goal"));
    ASSERT_TRUE(goal.has_value());
    EXPECT_EQ(goal->event.peer.id, pair.to_station);
    // The action reached the vehicle's subscribers and raised no error event with code 8.
    EXPECT_EQ(pair.vehicle_events->count(testing::error_event(8)), 0u);
}

// A scripted vehicle in front of a station runtime: it answers the hand-shake by hand and
// plays the accepting side of the lane binding.
class ScriptedVehicle : public ::testing::Test {
protected:
    // The scripted vehicle has been listening since its construction, so connect_peer can complete
    // from the backlog before accept() takes the connection on this same thread. open_session
    // returns with the hand-shake still unanswered; each test decides how far to take it.
    void SetUp() override {
        ASSERT_EQ(station_.start(testing::loopback_config("gcs-1")), 0);
        Peer peer;
        ASSERT_EQ(station_.connect_peer(testing::kLoopback, vehicle_.listening_port(), &peer), 0);
        to_vehicle_ = peer;
        ASSERT_TRUE(vehicle_.accept());
        session_ = station_.open_session(to_vehicle_.id);
        ASSERT_NE(session_, 0u);
    }

    void TearDown() override { station_.stop(); }

    // Reads the station's four hand-shake messages, answers profiles and, if asked, ready.
    void answer_hand_shake(bool ready) {
        std::uint64_t profiles_id = 0;
        std::uint64_t ready_id = 0;
        // All four messages must be read, or later reads on this connection would find them first.
        // The ids of operations 3 and 4 are kept because the answers carry them as correlation
        // ids.
        for (int i = 0; i < 4; ++i) {
            const auto e = vehicle_.read_envelope();
            ASSERT_TRUE(e.has_value());
            if (e->operation == 3) profiles_id = e->message_id;
            if (e->operation == 4) ready_id = e->message_id;
        }
        ASSERT_TRUE(vehicle_.send_envelope(testing::control_envelope(
            session_, "vehicle-1", SessionOperation::profiles, encode_profile_list({}), profiles_id)));
        // Without the ready answer the session stops at negotiated, the state that
        // SessionThatIsNotActiveCannotBind needs.
        if (!ready) {
            ASSERT_TRUE(events_.wait_for(testing::session_event(SessionState::negotiated)));
            return;
        }
        ASSERT_TRUE(vehicle_.send_envelope(testing::control_envelope(
            session_, "vehicle-1", SessionOperation::ready, {}, ready_id)));
        ASSERT_TRUE(events_.wait_for(testing::session_event(SessionState::active)));
    }

    // Binds in the background and lets `answer` reply to the lane's request.
    std::uint16_t bind(const std::function<void(ScriptedPeer& lane, const Envelope& request)>& answer) {
        // bind_lossy_lane blocks until it is answered, so it runs on a second thread while this
        // one plays the vehicle.
        auto result = std::async(std::launch::async,
                                 [&] { return station_.bind_lossy_lane(to_vehicle_.id, session_); });
        // Kept in a member so that the test can go on using the lane after the binding; a second
        // bind() replaces it.
        lane_ = vehicle_.accept_another();
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(lane_.has_value());
        if (lane_) {
            const auto request = lane_->read_envelope();
            EXPECT_TRUE(request.has_value());
            if (request) answer(*lane_, *request);
        }
        return result.get();
    }

    // Correlation id and sender are parameters so that a test can get either one wrong on its own.
    static void answer_with(ScriptedPeer& lane, const Envelope& request, std::uint64_t correlation,
                            std::string source) {
        EXPECT_TRUE(lane.send_envelope(testing::control_envelope(
            request.session_id, std::move(source), SessionOperation::lane_ready, {}, correlation)));
    }

    ScriptedPeer vehicle_ = ScriptedPeer::listen();
    Runtime station_;
    // Declared after the station it refers to, and therefore destroyed before it.
    testing::EventRecorder events_{station_};
    std::optional<ScriptedPeer> lane_;
    Peer to_vehicle_;
    std::uint64_t session_ = 0;
};

TEST_F(ScriptedVehicle, LaneCarriesClassesThreeAndFourOnly) {
    answer_hand_shake(true);
    Envelope seen_request;
    // The request is copied out and examined after the binding, on the test's own thread.
    ASSERT_EQ(bind([&](ScriptedPeer& lane, const Envelope& request) {
                  seen_request = request;
                  answer_with(lane, request, request.message_id, "vehicle-1");
              }),
              0);
    EXPECT_EQ(seen_request.family, family::session_control);
    EXPECT_EQ(seen_request.operation, 5);
    EXPECT_EQ(seen_request.type.name, "session.lane_bind");
    EXPECT_EQ(seen_request.session_id, session_);
    // The request answers nothing, hence correlation id 0; the answer is matched by the request's
    // message id.
    EXPECT_EQ(seen_request.correlation_id, 0u);
    std::string secret;
    ASSERT_TRUE(decode_text(seen_request.payload, &secret));
    EXPECT_EQ(secret, default_shared_secret());

    // The two messages are read from different sockets below, so each read shows which connection
    // its class was given.
    ASSERT_EQ(publish(station_, to_vehicle_.id, session_, 3, "bulky"), 0);
    ASSERT_EQ(publish(station_, to_vehicle_.id, session_, 1, "control"), 0);
    const auto on_lane = lane_->read_envelope();
    ASSERT_TRUE(on_lane.has_value());
    EXPECT_EQ(on_lane->type.name, "bulky");
    const auto on_control = vehicle_.read_envelope();
    ASSERT_TRUE(on_control.has_value());
    EXPECT_EQ(on_control->type.name, "control");

    ASSERT_TRUE(lane_->send_envelope(testing::session_envelope(session_, "sample", {}, 4)));
    const auto sample = events_.wait_for(testing::message_event("sample"));
    ASSERT_TRUE(sample.has_value());
    // Compares the whole peer: what arrived on the lane is reported under the control connection's
    // id, address and port.
    EXPECT_EQ(sample->event.peer, to_vehicle_);
}

TEST_F(ScriptedVehicle, OnlyTheAnswerToItsOwnRequestBindsTheLane) {
    answer_hand_shake(true);
    EXPECT_EQ(bind([&](ScriptedPeer& lane, const Envelope& request) {
                  // Sender right but correlation id off by one: handle_lane_ready finds that it
                  // does not match the stored request id.
                  answer_with(lane, request, request.message_id + 1, "vehicle-1");
                  // Correlation id right but sender wrong: it differs from the session's
                  // remote_endpoint_uid. Neither answer sets lane_peer_id, so the binding ends
                  // with timeout, 7.
                  answer_with(lane, request, request.message_id, "someone-else");
              }),
              7);
    EXPECT_TRUE(lane_->wait_closed());
    EXPECT_FALSE(station_.session_has_lossy_lane(to_vehicle_.id, session_));
}

TEST_F(ScriptedVehicle, UnansweredBindingTimesOutAndClosesTheLane) {
    answer_hand_shake(true);
    // Nobody answers, so the call lasts the full kLaneReadyWaitMs of 2000 ms.
    EXPECT_EQ(bind([](ScriptedPeer&, const Envelope&) {}), 7);
    EXPECT_TRUE(lane_->wait_closed());
    // The session itself is untouched and may bind again.
    EXPECT_EQ(bind([&](ScriptedPeer& lane, const Envelope& request) {
                  // Reaching success needs the lane id to be free again; an entry left over from
                  // the timed-out attempt would give 11.
                  answer_with(lane, request, request.message_id, "vehicle-1");
              }),
              0);
}

TEST_F(ScriptedVehicle, SessionThatIsNotActiveCannotBind) {
    answer_hand_shake(false);
    // Refused on the session's state before anything is dialled, so no lane has to be accepted
    // here.
    EXPECT_EQ(station_.bind_lossy_lane(to_vehicle_.id, session_), 10);
}

TEST_F(ScriptedVehicle, BindingEndsAsSoonAsTheControlConnectionDoes) {
    answer_hand_shake(true);
    // Without the wake-up this would be the 2 s time-out (7); the session is gone (10).
    EXPECT_EQ(bind([&](ScriptedPeer&, const Envelope&) { vehicle_.close(); }), 10);
    EXPECT_TRUE(lane_->wait_closed());
}

TEST_F(ScriptedVehicle, BindingEndsAsSoonAsTheRuntimeStops) {
    answer_hand_shake(true);
    // stop() runs on this thread while the binding waits on the other. It also clears the
    // sessions, but the running flag is tested before the session, so the result is 1 and not 10.
    // The stop() in TearDown then returns at once.
    EXPECT_EQ(bind([&](ScriptedPeer&, const Envelope&) { station_.stop(); }), 1);
}

// A scripted station in front of a vehicle runtime, playing the binding side.
class ScriptedBinder : public ::testing::Test {
protected:
    // The control connection opens session 3 as "gcs-1" from the default local address; a lane has
    // to match all of these to be bound.
    void SetUp() override {
        ASSERT_EQ(vehicle_.start(testing::loopback_config("vehicle-1")), 0);
        control_.emplace(ScriptedPeer::connect(vehicle_.listening_port()));
        ASSERT_TRUE(control_->open_session(kSession, "gcs-1"));
    }

    // Sends a lane binding on a new connection, then a marker that shows it was handled.
    ScriptedPeer try_lane(const char* from_address, std::uint64_t session_id, std::string source,
                          std::string secret = default_shared_secret()) {
        ScriptedPeer lane = ScriptedPeer::connect(vehicle_.listening_port(),
                                                  {.backlog = 16, .receive_buffer_bytes = 0,
                                                   .local_address = from_address});
        EXPECT_TRUE(lane.send_envelope(testing::control_envelope(
            session_id, source, SessionOperation::lane_bind, encode_text(secret))));
        // Ids 1001, 1002 and so on differ between calls and from kSession, so a marker event
        // cannot be mistaken for an earlier one.
        ++markers_;
        // A refused binding gets no answer to wait for. The hello follows it on the same
        // connection, so its session event shows that the binding was handled first. The order
        // matters for the good case too: a connection that carries a session of its own may no
        // longer become a lane.
        EXPECT_TRUE(lane.send_envelope(testing::control_envelope(
            1000 + markers_, source, SessionOperation::hello, encode_text(source))));
        EXPECT_TRUE(events_.wait_for([&](const RuntimeEvent& e) {
            return e.kind == RuntimeEventKind::session && e.session.session_id == 1000 + markers_;
        }));
        return lane;
    }

    static constexpr std::uint64_t kSession = 3;
    Runtime vehicle_;
    testing::EventRecorder events_{vehicle_};
    std::optional<ScriptedPeer> control_;
    std::uint64_t markers_ = 0;
};

TEST_F(ScriptedBinder, RefusedBindingsBindNothingAndAreNotAnswered) {
    const std::string control_id = control_->runtime_side_peer_id();
    // Each of the four is wrong in one respect: remote address, sender uid, session id and secret.
    // The lanes are temporaries, gone at the end of their statements.
    try_lane("127.0.0.2", kSession, "gcs-1");
    try_lane("127.0.0.1", kSession, "someone-else");
    try_lane("127.0.0.1", kSession + 1, "gcs-1");
    try_lane("127.0.0.1", kSession, "gcs-1", "wrong-secret");
    EXPECT_FALSE(vehicle_.session_has_lossy_lane(control_id, kSession));

    // Everything matches now, so the earlier refusals, one wrong secret among them, have not shut
    // out a correct binding from the same address.
    ScriptedPeer good = try_lane("127.0.0.1", kSession, "gcs-1");
    (void)good;
    ASSERT_TRUE(testing::eventually([&] { return vehicle_.session_has_lossy_lane(control_id, kSession); }));
}

TEST_F(ScriptedBinder, RecordsMadeOnALaneGoWithIt) {
    const std::string control_id = control_->runtime_side_peer_id();
    ScriptedPeer lane = try_lane("127.0.0.1", kSession, "gcs-1");
    ASSERT_TRUE(testing::eventually([&] { return vehicle_.session_has_lossy_lane(control_id, kSession); }));
    const std::string lane_id = lane.runtime_side_peer_id();
    // Counts session records held under the lane's own id, as opposed to the control session that
    // merely names the lane.
    auto records_of_lane = [&] {
        std::size_t n = 0;
        for (const SessionInfo& s : vehicle_.sessions()) n += s.peer_id == lane_id ? 1 : 0;
        return n;
    };
    ASSERT_EQ(records_of_lane(), 1u) << "the marker's hello made one";

    lane.close();
    ASSERT_TRUE(events_.wait_for([&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::peer_link && !e.link_up && e.peer.id == lane_id;
    }));
    // Checked without waiting: the records must already be gone when the link-down event is
    // delivered.
    EXPECT_EQ(records_of_lane(), 0u);
    EXPECT_TRUE(events_.wait_for([&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::session && e.peer.id == lane_id &&
               e.session.state == SessionState::closed;
    }));
    // The control session stays, without its lane.
    SessionInfo control;
    // The control session is stored under the control connection's id, so the lane's end clears
    // its lane_peer_id and leaves the rest.
    ASSERT_TRUE(vehicle_.session(control_id, kSession, &control));
    EXPECT_EQ(control.state, SessionState::active);
    EXPECT_TRUE(control.lane_peer_id.empty());
}

}  // namespace
}  // namespace tessnet::v2
