// The shell, mapping, flight-controller log and planner requests end to end: the monitor
// connected to the simulated vehicle over 127.0.0.1, every timed wait on the monitor's
// manual clock (a time-out is one clock step once the vehicle has the request).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/fc_log.hpp"
#include "tessnet_monitor/actions/mapping.hpp"
#include "tessnet_monitor/actions/planner.hpp"
#include "tessnet_monitor/actions/shell.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/deliver.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::actions {
namespace {

using namespace std::chrono_literals;
namespace shell_v1 = org::tessnet::shell::v1;
namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;
using testing::SimBehaviour;
using testing::SimVehicle;
using testing::SimVehicleOptions;

// Given to both the station and the simulated vehicle; the session relies on the two being equal.
const std::string kRequestsSecret = "requests-test-secret";
const std::string kRequestsUid = "R3QU3ST5";

using ::vantor::testing::eventually;
using ::vantor::testing::deliver;
using ::tessnet_monitor::model::testing::error_of;
using ::vantor::testing::real_wall_ms;

struct Requests : testing::MonitorSystemTest {
    std::pair<vantor::async::BroadcastSender<model::TessnetShellOutputEvent>,
              vantor::async::BroadcastReceiver<model::TessnetShellOutputEvent>>
        shell_channel;

    // The base class is built before shell_channel, yet its setup needs the channel's sender. The
    // channel is therefore made first and passed to the second constructor, which copies the
    // sender into the setup and then moves the pair into the member.
    Requests() : Requests(vantor::async::broadcast<model::TessnetShellOutputEvent>(16)) {}
    explicit Requests(decltype(shell_channel) channel)
        : MonitorSystemTest(setup(channel.first)), shell_channel(std::move(channel)) {
        // The vehicle stamps its samples with the real time; the station's wall agrees.
        clock.set_wall_ms(real_wall_ms());
    }

    static testing::MonitorSetup setup(vantor::async::BroadcastSender<model::TessnetShellOutputEvent> shell) {
        auto s = testing::MonitorSetup::streaming();
        s.shell_output = std::move(shell);
        return s;
    }

    template <class T>
    std::future<T> run(boost::asio::awaitable<T> task) {
        return launch(std::move(task));
    }

    // Moves the monitor clock in small steps (the authority wait looks every 25 ms) until
    // the vehicle has seen `count` requests of `type_name`. `before_step` runs ahead of each
    // step: how many steps pass before the task even starts depends on the machine, so
    // whatever the task checks on its way (a fresh pose) is renewed as a live vehicle would.
    bool advance_until_seen(const std::string& type_name, std::size_t count,
                            const std::function<void()>& before_step = [] {}) {
        // The count is checked before the clock moves, so if the vehicle already has the request
        // no step is made. The 20 s bound is real time, whereas each turn adds 25 ms of monitor
        // time: 40 turns make one monitor second.
        return eventually([&] {
            if (seen(type_name) >= count) return true;
            before_step();
            clock.advance(25ms);
            return false;
        }, 20s);
    }

    // Hides the base's function of the same name, which returns the requests themselves. The count
    // runs over the whole test, so a second request of a type is awaited as 2, not as 1 again.
    std::size_t seen(const std::string& type_name) const { return MonitorSession::seen(type_name).size(); }

    static SimVehicleOptions options() {
        SimVehicleOptions o;
        o.endpoint_uid = kRequestsUid;
        o.shared_secret = kRequestsSecret;
        // These are exactly the two planner capabilities that planner_contract demands of a UAV.
        // Mapping is left out on purpose of the mapping test, which needs uav-1 to be refused for
        // lacking it.
        o.entities = {{"uav-1",
                       "uav",
                       "UAV 1",
                       "hw-1",
                       {"com.kestrane.vantor.uav.v1", "com.kestrane.vantor.uav.planner.set-home.v1",
                        "com.kestrane.vantor.uav.planner.cancel-current.v1"},
                       {}}};
        // Silent on the bootstrap's catalog request: the coordinator's second one is applied.
        o.script = {{"stream_catalog.request", 4, SimBehaviour::silent, 0ms, 1}};
        return o;
    }

    // The monitor's own connect, discovery asked where nothing answers; the clock jumps 8 s
    // at a time, which the liveness loop would read as silence.
    void connect(SimVehicleOptions o) {
        // A failed ASSERT in this helper ends only the helper: the calling test is marked failed
        // but goes on with its next line, so look at the first failure reported.
        ASSERT_EQ(start_monitor(station(5, "requests-test", kRequestsSecret)), "");
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        ASSERT_EQ(MonitorSession::connect(), "");
    }

    void attach() { ASSERT_EQ(attach_vehicle(), ""); }
};

// The shell output operation of the console's back end, played here: the session the open
// reply names, its output subscription, and the wait for the vehicle's answer to it.
ReplyOr<model::Acknowledged> open_output(Requests& t, const shell_v1::ShellOpenResponse& opened) {
    // The completion half goes into the shell's record for the monitor to fulfil; the answer half
    // stays here and is polled below.
    auto [completion, answer] = vantor::async::oneshot<ReplyOr<model::Acknowledged>>();
    auto published = t.locked([&](TessnetMonitorInner& inner) -> runtime::Published<tessnet::v2::MessageHandle> {
        // Creates the record if the connection has none. Session and stream are written before the
        // subscription is published, all under one lock, so output or an answer cannot be handled
        // against a half-filled record. The waiter holds the message id of the subscription, which
        // is known only after publishing, and is set only if publishing worked.
        auto& shell = inner.shell_sessions[t.id];
        shell.session_uid = opened.session_uid();
        shell.output_stream_uid = opened.output_stream_uid();
        shell.state = "SUBSCRIBING";
        auto handle = runtime::publish_shell_subscription_locked(inner, t.id, opened.output_stream_uid());
        if (handle) shell.waiter = model::ShellWaiter{handle->message_id, std::move(completion)};
        return handle;
    });
    if (!published) return ReplyError{published.error()};
    std::optional<ReplyOr<model::Acknowledged>> got;
    // ASSERT cannot be used in a function that returns a value, so a missing answer is recorded
    // with EXPECT and then handed back as the error "no answer", which makes the caller's own
    // check fail too.
    EXPECT_TRUE(eventually([&] {
        auto r = answer.try_recv();
        if (r.has_value()) got = std::move(*r.value);
        return got.has_value();
    }, 20s));
    return got ? std::move(*got) : ReplyOr<model::Acknowledged>{ReplyError{"no answer"}};
}

// Covers the refusals made before a shell request is sent: no such connection, a profile that was
// not negotiated, and a connection that is not active. The plain options do not switch the shell
// on, which gives the second case.
TEST_F(Requests, ShellNeedsAnActiveConnectionThatNegotiatedTheProfile) {
    connect(options());
    auto unknown = run(shell::request(state, "c404", "ShellOpenRequest", "ShellOpenResponse", {}));
    EXPECT_EQ(error_of(finished(unknown)), "unknown TessNet connection");
    auto open = run(shell::request(state, id, "ShellOpenRequest", "ShellOpenResponse", {}));
    EXPECT_EQ(error_of(finished(open)), "remote endpoint did not negotiate Shell profile");
    // The profile is still missing at this point, so getting the "not active" text shows that the
    // connection's state is checked ahead of the profile.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).state = model::ConnectionState::interrupted; });
    auto interrupted = run(shell::request(state, id, "ShellOpenRequest", "ShellOpenResponse", {}));
    EXPECT_EQ(error_of(finished(interrupted)), "TessNet connection is not active");
    EXPECT_EQ(seen("ShellOpenRequest"), 0u) << "nothing was sent";
}

// Runs a shell from opening through its output to its end, then lets one write time out. It covers
// both ways in which the monitor waits here: the subscription's waiter and the pending requests.
TEST_F(Requests, AShellSessionStreamsItsOutputWithTheDroppedByteCounts) {
    auto o = options();
    o.shell = true;
    // Three samples with one attribute case each: a valid count, a count that is no number, and an
    // end of output with no data but an exit code.
    o.shell_output = {{"abc", {{"shell.dropped_bytes", "5"}}},
                      {"xyz", {{"shell.dropped_bytes", "abc"}}},
                      {"", {{"shell.eof", "true"}, {"shell.exit_code", "0"}}}};
    // Leaves the one write of this test unanswered, so that its time-out can be reached by moving
    // the clock.
    o.script.push_back({"ShellWriteRequest", 6, SimBehaviour::silent, 0ms, 1});
    connect(std::move(o));

    shell_v1::ShellOpenRequest asked;
    asked.set_cols(80);
    asked.set_rows(24);
    auto opening = run(shell::request(state, id, "ShellOpenRequest", "ShellOpenResponse",
                                      tessnet::profiles::encode(asked)));
    auto opened_bytes = finished(opening);
    ASSERT_EQ(error_of(opened_bytes), "");
    shell_v1::ShellOpenResponse opened;
    // decode returns an error if there is one and nothing on success, hence ASSERT_FALSE for a
    // reply that decoded.
    ASSERT_FALSE(tessnet::profiles::decode(std::get<model::PayloadBytes>(opened_bytes), &opened));
    EXPECT_EQ(opened.cols(), 80u);
    auto& output = shell_channel.second;
    ASSERT_EQ(error_of(open_output(*this, opened)), "");

    std::vector<model::TessnetShellOutputEvent> events;
    // Each poll drains whatever is queued, and the vector outlives the polls, so samples that
    // arrive apart still add up to three in the order they came.
    ASSERT_TRUE(eventually([&] {
        for (auto r = output.try_recv(); r.has_value(); r = output.try_recv()) events.push_back(**r.value);
        return events.size() >= 3;
    }, 20s));
    EXPECT_EQ(events[0].connection_id, id);
    EXPECT_EQ(events[0].session_uid, opened.session_uid());
    EXPECT_EQ(events[0].dropped_bytes, 5u);
    EXPECT_EQ(events[1].dropped_bytes, 0u) << "\"abc\" is no count";
    // The record's text form is checked as well as its fields, because the bytes change shape
    // there: the three bytes of "abc" are the 24 bits that base64 writes as the four characters
    // YWJj.
    const std::string json = vantor::record::to_text(events[0]);
    EXPECT_NE(json.find("\"dataBase64\":\"YWJj\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"droppedBytes\":5"), std::string::npos) << json;
    EXPECT_TRUE(events[2].eof);
    // The last sample's attributes end up in the session record: the text "0" becomes the number
    // 0, and the state that open_output set to SUBSCRIBING is now CLOSED.
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.shell_sessions.at(id).state, "CLOSED");
        EXPECT_EQ(inner.shell_sessions.at(id).exit_code, 0);
    });

    // The vehicle never answers this write: the wait ends on the clock, and nothing stays.
    shell_v1::ShellWriteRequest write;
    // The session is already CLOSED, yet the write still reaches the vehicle, as the wait below
    // shows; the time-out is thus that of a request really sent.
    write.set_session_uid(opened.session_uid());
    write.set_data("ls\n");
    auto writing = run(shell::request(state, id, "ShellWriteRequest", "ShellWriteResponse",
                                      tessnet::profiles::encode(write)));
    // The clock may move only after the vehicle has the request. If it moved earlier, the wait
    // could start after the jump, and its deadline would lie another 8 s ahead on a clock that
    // nobody moves.
    ASSERT_TRUE(eventually([&] { return seen("ShellWriteRequest") == 1; }, 20s));
    clock.advance(8000ms);
    EXPECT_EQ(error_of(finished(writing)), "Shell request ShellWriteRequest timed out");
    // A timed-out request must take its pending record with it; otherwise records would pile up
    // for every silent vehicle.
    EXPECT_TRUE(locked([&](TessnetMonitorInner& inner) { return inner.shell_sessions.at(id).pending_requests.empty(); }));
}

// Covers listing, a read that times out and a read that succeeds, and what each of them does to
// the progress kept for a log.
TEST_F(Requests, FlightControllerLogsListReadAndRecordProgress) {
    auto o = options();
    // One log with id 3 and 4096 bytes; the list's size and the total in the read progress below
    // both come from this length.
    o.fc_logs = {{3, 1'700'000'000, std::vector<std::uint8_t>(4096, 0x5A)}};
    // The log exchange is of vendor 2.19; the library sends nothing a session did not negotiate.
    o.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0}, {"com.kestrane.vantor", "vantor-v2.19", 2, 19}};
    o.script.push_back({"FcLogReadRequest", 6, SimBehaviour::silent, 0ms, 1});
    connect(std::move(o));
    // Asked before attach, so the refusal must come from the monitor itself; the count of list
    // requests seen by the vehicle stays at 0.
    auto unattached = run(fc_log::list(state, key));
    EXPECT_EQ(error_of(finished(unattached)), kNotAttachedText);
    EXPECT_EQ(seen("FcLogListRequest"), 0u);
    attach();

    auto listing = run(fc_log::list(state, key));
    auto listed = finished(listing);
    ASSERT_EQ(error_of(listed), "");
    const auto& result = std::get<model::types::media::TessnetFcLogListResult>(listed);
    EXPECT_TRUE(result.success);
    ASSERT_EQ(result.logs.size(), 1u);
    EXPECT_EQ(result.logs[0].id, 3);
    EXPECT_EQ(result.logs[0].size_bytes, 4096u);

    // The first read goes unanswered.
    auto silent = run(fc_log::read(state, key, 3, 0, 512));
    ASSERT_TRUE(eventually([&] { return seen("FcLogReadRequest") == 1; }, 20s));
    // A chunk may take 30 s.
    clock.advance(29999ms);
    // One millisecond before the limit the record must still be pending. The next step brings the
    // total to 29999 + 1 = 30000 ms and ends the wait, which pins the limit from both sides.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.pending_fc_log.size(); }), 1u);
    clock.advance(1ms);
    EXPECT_EQ(error_of(finished(silent)), "FcLogReadRequest 超时");
    // A read that got no chunk leaves no progress; a log without progress reads as 0 of 0.
    EXPECT_EQ(fc_log::read_progress(key, 3), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    auto reading = run(fc_log::read(state, key, 3, 1024, 512));
    auto chunk = finished(reading);
    ASSERT_EQ(error_of(chunk), "");
    EXPECT_EQ(std::get<vantor_v2::FcLogReadResponse>(chunk).data().size(), 512u);
    // Progress is the end of the chunk, not the number of bytes received: offset 1024 plus 512
    // bytes gives 1536 of 4096, although the first 1024 bytes were never fetched.
    EXPECT_EQ(fc_log::read_progress(key, 3), (std::pair<std::uint64_t, std::uint64_t>{1536, 4096}));
    // Progress is kept by vehicle and log id, so reading log 3 leaves log 9 at zero.
    EXPECT_EQ(fc_log::read_progress(key, 9), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_fc_log.empty(); }));
}

// Three set-home requests in turn: the first is never answered, the second is answered only after
// its time-out, and the third is answered normally. The order of the two script entries decides
// which request gets which treatment.
TEST_F(Requests, PlannerSilenceTimesOutAndALateReplyOnlyWarns) {
    auto o = options();
    o.script.push_back({"PlannerSetHomeRequest", 6, SimBehaviour::silent, 0ms, 1});
    // The answer is held back for an hour, far beyond the 8 s limit, and comes out when the test
    // calls release_delayed.
    o.script.push_back({"PlannerSetHomeRequest", 6, SimBehaviour::answer, 3600s, 1});
    // Catalogued as the station takes localization ("protobuf"), so a catalog never marks
    // the vehicle's localization unsupported.
    // One sample a stream, at subscription: later ones would carry the vehicle's real time
    // into a station whose clock the test steps, and replace the pose set below as stale.
    for (auto& stream : o.streams) {
        stream.encoding = "protobuf";
        // At 0.001 Hz the samples lie 1000 s apart, so a second one is not due within the test.
        stream.rate_hz = 0.001;
    }
    connect(std::move(o));
    attach();
    // The pose a fresh localization sample leaves (its projection is not part of these
    // tests): local frame "odom", taken now on the monitor clock.
    std::string frame;
    // Puts a pose into the vehicle's state and then reads it back through vehicle_context, the
    // same look-up that set_home uses. True therefore means that set_home would find the pose
    // ready at this clock reading; the frame name is taken from there too, not assumed to be the
    // "odom" written above.
    auto fresh_pose = [&] {
        locked([&](TessnetMonitorInner& inner) {
            model::LocalizationContext context;
            context.status_code = 1;
            context.ready = true;
            context.input_instant = inner.clock.steady_now();
            context.pose_instant = context.input_instant;
            context.pose = model::LocalizationPose{};
            context.pose->frame_id = "odom";
            // The pose is tagged with the session that the vehicle's connection has now, found by
            // way of the vehicle's connection id.
            context.session_id = inner.connections.at(inner.vehicles.at(key).connection_id).session_id;
            inner.vehicles.at(key).localization = std::move(context);
        });
        auto context = vehicle_context(*state, key);
        const auto* c = std::get_if<VehicleActionContext>(&context);
        if (c == nullptr || !c->localization_ready) return false;
        frame = c->navigation_frame_id;
        return true;
    };
    ASSERT_TRUE(fresh_pose());
    // The frame is wrapped in spaces for all three requests, so each of them passes the frame
    // check only because set_home trims it.
    planner::TessnetPlannerSetHomeRequest home{key, {1.0, 2.0, 3.0}, "  " + frame + " "};

    auto silent = run(planner::set_home(state, home));
    ASSERT_TRUE(advance_until_seen("PlannerSetHomeRequest", 1, [&] { (void)fresh_pose(); }));
    // The request has been seen, so its wait is already running; a step of the full limit reaches
    // the deadline however much of it the small steps used up.
    clock.advance(8000ms);
    EXPECT_EQ(error_of(finished(silent)), "Planner RPC PlannerSetHomeRequest timed out after 8000 ms");

    ASSERT_TRUE(fresh_pose());
    auto late = run(planner::set_home(state, home));
    // On a loaded machine a renewed localization subscription can bring the vehicle's own
    // sample, whose real time is stale on the stepped clock, between the pose's refresh and
    // the request's check. Such a request is refused before it is sent; it is asked again.
    for (int attempt = 1; attempt < 3; ++attempt) {
        // Ends as soon as either the vehicle has the second request or the task has finished
        // early. Until then each turn renews the pose before it moves the clock, so that the pose
        // is never older than one step when the task looks at it.
        ASSERT_TRUE(eventually([&] {
            if (seen("PlannerSetHomeRequest") >= 2 || late.wait_for(0s) == std::future_status::ready) return true;
            (void)fresh_pose();
            clock.advance(25ms);
            return false;
        }, 20s));
        if (seen("PlannerSetHomeRequest") >= 2) break;
        // Only a refusal for a stale pose may be retried; another outcome fails the test. Taking
        // the result uses up the future, which is why a new request is stored in it below. With
        // the first try, the loop allows three requests in all.
        ASSERT_EQ(error_of(late.get()), "controller odometry is missing, invalid, or stale");
        ASSERT_TRUE(fresh_pose());
        late = run(planner::set_home(state, home));
    }
    // Checks the last retry, which the loop starts without waiting for it. The failure text takes
    // the result only if it is ready, so reporting cannot block on a request still under way.
    ASSERT_TRUE(advance_until_seen("PlannerSetHomeRequest", 2, [&] { (void)fresh_pose(); }))
        << (late.wait_for(0s) == std::future_status::ready ? error_of(late.get()) : "still asking");
    // The vehicle has the request but holds its answer, so for the monitor this is the same
    // silence as in the first case.
    clock.advance(8000ms);
    EXPECT_EQ(error_of(finished(late)), "Planner RPC PlannerSetHomeRequest timed out after 8000 ms");
    const auto session = locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).session_id; });
    // The pending record went with the time-out, so the answer let go here finds nobody waiting.
    // It must show up as a log entry and change nothing else.
    vehicle->release_delayed();
    ASSERT_TRUE(eventually([&] {
        return locked([](TessnetMonitorInner& inner) {
            return std::any_of(inner.logs.begin(), inner.logs.end(),
                               [](const auto& entry) { return entry.source == "planner"; });
        });
    }, 20s));
    locked([&](TessnetMonitorInner& inner) {
        std::vector<model::TessnetMonitorLogEntry> planner_entries;
        for (const auto& entry : inner.logs) {
            if (entry.source == "planner") planner_entries.push_back(entry);
        }
        // Exactly one entry, though two requests timed out: a time-out is reported to the caller
        // and not logged, and only the late answer writes a line.
        ASSERT_EQ(planner_entries.size(), 1u);
        EXPECT_EQ(planner_entries[0].level, "warning");
        // Only the start of the text is compared, since the correlation that follows is a message
        // id the test does not know.
        EXPECT_TRUE(planner_entries[0].message.starts_with("late or unmatched Planner RPC response session=" +
                                                           std::to_string(session) + " correlation="))
            << planner_entries[0].message;
        EXPECT_TRUE(inner.pending_planner.empty());
    });

    // The vehicle's own frame with spaces around it is the frame; it goes without them.
    ASSERT_TRUE(fresh_pose());
    // Both script entries are used up, so the vehicle answers by its normal behaviour. This also
    // shows that the earlier time-outs and the late answer do not spoil a following request.
    auto answered = run(planner::set_home(state, home));
    auto result = finished(answered);
    ASSERT_EQ(error_of(result), "");
    EXPECT_TRUE(std::get<planner::TessnetPlannerOperationResult>(result).accepted);
    EXPECT_EQ(std::get<planner::TessnetPlannerOperationResult>(result).message, "home set");
}

// Tells the monitor's own refusals, which are errors and send nothing, from the vehicle's refusal,
// which is a result with success false.
TEST_F(Requests, MappingNeedsItsCapabilityAndARefusalIsAResult) {
    auto o = options();
    // The second UAV has the mapping capability that the first lacks, so one session serves both
    // the refused and the accepted case.
    o.entities.push_back({"uav-2", "uav", "UAV 2", "hw-2", {"com.kestrane.vantor.uav.v1", mapping::kMappingCapability}, {}});
    o.script.push_back({"MappingStopRequest", 6, SimBehaviour::refuse, 0ms, 1});
    connect(std::move(o));
    attach();
    const std::string mapper = id + "::uav-2";
    // The key is the connection id, "::" and the entity's uid. The wait is needed because
    // connecting and attaching the first vehicle does not promise that the second is already
    // recorded.
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.contains(mapper); });
    }, 20s));
    // Qualified because the fixture's own attach, which takes no arguments, hides the namespace's
    // function inside the test.
    auto attaching = run(actions::attach(state, mapper, true));
    ASSERT_EQ(error_of(finished(attaching)), "");

    const auto payload = tessnet::profiles::encode(vantor_v2::MappingStartRequest{});
    auto unknown = run(mapping::rpc(state, "c9::ghost", mapping::kMappingCapability, "MappingStartRequest", payload,
                                    "MappingStartResponse"));
    EXPECT_EQ(error_of(finished(unknown)), "unknown vehicle: c9::ghost");
    // This vehicle is known and attached, so the missing capability is the only thing left to
    // refuse it for.
    auto without = run(mapping::rpc(state, key, mapping::kMappingCapability, "MappingStartRequest", payload,
                                    "MappingStartResponse"));
    EXPECT_EQ(error_of(finished(without)), "mapping capability is unavailable");
    EXPECT_EQ(seen("MappingStartRequest"), 0u);

    auto starting = run(mapping::rpc(state, mapper, mapping::kMappingCapability, "MappingStartRequest", payload,
                                     "MappingStartResponse"));
    auto started = finished(starting);
    ASSERT_EQ(error_of(started), "");
    EXPECT_TRUE(std::get<model::TessnetMappingOperationResult>(started).success);
    auto stopping = run(mapping::rpc(state, mapper, mapping::kMappingCapability, "MappingStopRequest",
                                     tessnet::profiles::encode(vantor_v2::MappingStopRequest{}), "MappingStopResponse"));
    auto stopped = finished(stopping);
    // The error text must be empty here and success false below: a caller that looked only for
    // errors would take the refusal for a success.
    ASSERT_EQ(error_of(stopped), "") << "a refusal is the vehicle's answer";
    EXPECT_FALSE(std::get<model::TessnetMappingOperationResult>(stopped).success);
}

// The checks that refuse a planner request before anything is sent, on a state filled by
// hand: no runtime, so a request that passed them all would fail to publish.
struct PlannerChecks : ::testing::Test {
    model::testing::ManualClock clock;
    // Built from the clock above it, so the clock must stay declared first; members are built in
    // the order of their declaration.
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
    vantor::async::Executor executor{1, 1};

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    // The connection is active but has negotiated no vendor profile, which is what lets
    // ensure_profile be tested on a known connection.
    PlannerChecks() {
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.state = model::ConnectionState::active;
            inner.connections.emplace("c1", std::move(c));
        });
    }

    void add(const std::string& key, const std::string& kind, bool localized,
             std::vector<std::string> capabilities = {}) {
        locked([&](TessnetMonitorInner& inner) {
            model::VehicleContext v;
            v.vehicle_key = key;
            v.connection_id = "c1";
            // Cuts off the four characters of "c1::", so "c1::uav-1" gives "uav-1". Keys added
            // here must therefore belong to connection c1.
            v.entity_uid = key.substr(4);
            v.agent_type = kind;
            v.attached = true;
            v.capabilities = std::move(capabilities);
            // Without this block the vehicle has no localization at all, which set_home reports as
            // missing odometry. With it the pose is taken at the clock's present reading, and it
            // stays fresh because these tests never move the clock.
            if (localized) {
                model::LocalizationContext context;
                context.status_code = 1;
                context.ready = true;
                context.input_instant = inner.clock.steady_now();
                context.pose_instant = context.input_instant;
                context.pose = model::LocalizationPose{};
                context.pose->frame_id = "odom";
                v.localization = std::move(context);
            }
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    template <class T>
    T ran(boost::asio::awaitable<T> task) {
        // The promise is shared with the coroutine that fulfils it on the executor, so it lives
        // until both sides are done with it, while the test's own thread waits on the future.
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        executor.spawn("test-task", deliver(std::move(task), done));
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        return result.get();
    }
};

TEST_F(PlannerChecks, SetHomeRefusesBeforeSending) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    add("c1::uav-0", "uav", false);
    add("c1::uav-1", "uav", true);
    add("c1::ugv-1", "ugv", true);
    add("c1::boat", "boat", true);
    struct Case {
        planner::TessnetPlannerSetHomeRequest asked;
        std::string text;
    };
    // The cases follow the order of the checks: vehicle, pose, frame, coordinates, then the
    // contract inside request. Each row passes all checks before its own. The boat, for example,
    // has a pose, and its frame " odom" trims to the right one, so it gets as far as
    // planner_contract and fails on its kind.
    const std::vector<Case> cases{
        {{"c1::nobody", {}, "odom"}, "unknown vehicle: c1::nobody"},
        {{"c1::uav-0", {}, "odom"}, "controller odometry is missing, invalid, or stale"},
        {{"c1::uav-1", {}, ""}, "Planner Home frame must match the current controller frame: requested=; current=odom"},
        {{"c1::uav-1", {}, " map "}, "Planner Home frame must match the current controller frame: requested=map; current=odom"},
        {{"c1::uav-1", {1, 2, nan}, "odom"}, "invalid Planner Home request: Planner home request is invalid"},
        // A UGV's home lies on the ground: its z is never looked at, so the next check speaks.
        {{"c1::ugv-1", {1, 2, nan}, "odom"},
         "connected Bridge does not advertise required capability: com.kestrane.vantor.ugv.planner.set-home.v1"},
        {{"c1::boat", {}, " odom"}, "Planner RPC requires a managed UAV or UGV"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(ran(planner::set_home(state, c.asked))), c.text) << c.asked.vehicle_key;
    }
    // The text differs from that for c1::nobody above, because cancel_current makes no look-up of
    // its own and the first refusal comes from request.
    EXPECT_EQ(error_of(ran(planner::cancel_current(state, "c1::gone"))), "vehicle is not managed by TessNet");
    EXPECT_EQ(error_of(planner::ensure_profile(*state, "c9", 2)), "unknown TessNet connection: c9");
    // The connection is found but supports no vendor profile, so the text names the version asked
    // for: minor 6 appears as 2.6.
    EXPECT_EQ(error_of(planner::ensure_profile(*state, "c1", 6)),
              "connected Bridge does not support com.kestrane.vantor@2.6");
}

TEST(PlannerContract, ByKindAndRequest) {
    struct Case {
        const char* kind;
        const char* request;
        std::string error;
        planner::PlannerContract contract;
    };
    // The second row shows that the kind text is read leniently: spaces around it, capital letters
    // and the "Vantor." prefix still give a UGV. The last row has a valid kind, so its error can
    // only come from the request name.
    const Case cases[] = {
        {"uav", "PlannerCancelTaskRequest", "",
         {"com.kestrane.vantor", "com.kestrane.vantor.uav.planner.cancel-current.v1", 2}},
        {" Vantor.UGV ", "PlannerSetHomeRequest", "",
         {"org.tessnet.mobility", "com.kestrane.vantor.ugv.planner.set-home.v1", 6}},
        {"boat", "PlannerSetHomeRequest", "Planner RPC requires a managed UAV or UGV", {}},
        {"uav", "PlannerFlyRequest", "unsupported Planner RPC request: PlannerFlyRequest", {}},
    };
    for (const Case& c : cases) {
        auto r = planner::planner_contract(c.kind, c.request);
        EXPECT_EQ(error_of(r), c.error) << c.kind << " " << c.request;
        // An empty expected error means that a contract must come back; only then may the variant
        // be read as one.
        if (c.error.empty()) {
            EXPECT_EQ(std::get<planner::PlannerContract>(r), c.contract) << c.kind;
        }
    }
}

TEST(FcLogProgress, ChunksSaturateAndTheLastWriterWins) {
    vantor_v2::FcLogReadResponse chunk;
    chunk.set_offset(1024);
    chunk.set_data(std::string(512, 'x'));
    chunk.set_total_bytes(4096);
    EXPECT_EQ(fc_log::progress_of(chunk), (std::pair<std::uint64_t, std::uint64_t>{1536, 4096}));
    // The end of this chunk does not fit in 64 bits: the largest value minus 10, plus 512, would
    // wrap round to 501 and look like a read near the start. The sum must stop at the largest
    // value instead.
    chunk.set_offset(std::numeric_limits<std::uint64_t>::max() - 10);
    EXPECT_EQ(fc_log::progress_of(chunk).first, std::numeric_limits<std::uint64_t>::max());
    // The calls take no monitor state, so progress is kept apart from it; the key "k" keeps this
    // record clear of the vehicle keys used in the other tests. The second note replaces the
    // first: 15 of 20 remains, not the sum 25.
    fc_log::note_read_progress("k", 1, 10, 20);
    fc_log::note_read_progress("k", 1, 15, 20);
    EXPECT_EQ(fc_log::read_progress("k", 1), (std::pair<std::uint64_t, std::uint64_t>{15, 20}));
}

}  // namespace
}  // namespace tessnet_monitor::actions
