// The configuration and runtime-log services end to end: the monitor's runtime in session
// with the simulated vehicle on 127.0.0.1, requests through the services, replies through
// the dispatcher. Every timed wait of the monitor runs on its manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "async/testing/cancellable_task.hpp"
#include "tessnet/v2/configuration.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/services/configuration/requests.hpp"
#include "tessnet_monitor/services/logs.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
namespace wire = tessnet::configuration;
namespace requests = configuration::requests;
using model::ReplyError;
using model::TessnetMonitorInner;
using SnapshotOr = model::ReplyOr<model::TessnetMonitorSnapshot>;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

// Both ends take this same value: options() gives it to the vehicle and connect() gives it to the
// station.
const std::string kServicesSecret = "services-test-secret";
const std::string kServicesConnection = "c1";

// Each snapshot holds one value, rate_hz = 10, so the patch tests have a known key to change or
// unset. The two snapshots in options() differ only in variant and revision.
wire::ConfigSnapshot snapshot(std::string resource, std::string variant, std::string revision) {
    wire::ConfigSnapshot s;
    s.resource_id = std::move(resource);
    s.variant_id = std::move(variant);
    s.revision = std::move(revision);
    // The explicit std::int64_t picks the integer alternative of the value; a plain 10 would be an
    // int and leave the choice to conversion rules.
    s.values = {{"rate_hz", std::int64_t{10}}};
    return s;
}

wire::ConfigResourceDescriptor resource(std::string id, std::string title) {
    wire::ConfigResourceDescriptor d;
    d.id = std::move(id);
    d.title = std::move(title);
    d.readable = true;
    return d;
}

using ::tessnet_monitor::model::testing::error_of;

// Fixture for the configuration and log services. A test calls connect(), then uses run() for a
// request that gets an answer, or launch() with run_out() for one whose wait must expire on the
// manual clock.
struct Services : testing::MonitorSystemTest {
    Services() { clock.set_wall_ms(1'750'000'000'000); }

    static SimVehicleOptions options(bool legacy) {
        SimVehicleOptions o;
        o.shared_secret = kServicesSecret;
        o.configuration.legacy = legacy;
        // The ids are out of order and "b" comes twice, so the list test can see both the ordering
        // and which duplicate stays.
        o.configuration.listed = {resource("b", "first b"), resource("a", "A"), resource("b", "second b")};
        // The two snapshots of "res" carry different revisions, "1" without a variant and "3" for
        // "var", so a test can tell from the revision alone which one came back.
        o.configuration.snapshots = {snapshot("res", "", "1"), snapshot("res", "var", "3")};
        // The log is 18 bytes, two lines of 9 with their newlines. The chunk offsets 0 and 9 and
        // the final cursor 18 in the log test depend on this length.
        o.runtime_logs = {{"r1", "mapper", "line one\nline two\n"}};
        return o;
    }

    // The monitor's runtime in an active session with the vehicle, registered as "c1"; its
    // liveness loop left running.
    void connect(bool legacy) { connect(options(legacy)); }
    // Starts the vehicle first, then the monitor, then opens the session. The ASSERT macros need a
    // void function and leave only this helper, so a test body goes on after a failure here. A
    // test that needs special behaviour passes its own options, changed from options().
    void connect(SimVehicleOptions o) {
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        ASSERT_EQ(start_monitor(station(5, "services-test", kServicesSecret), testing::StoppedLoops::none), "");
        ASSERT_EQ(open_session(), "");
    }

    // Launches the task and waits for it without moving the monitor clock. A request that is never
    // answered would not reach its time-out here; such a test needs run_out().
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        auto result = launch(std::move(task));
        return finished(result, 20s);
    }

    // Advances the monitor clock past the 8 s wait until the task ends.
    template <class T>
    T run_out(std::future<T>& done) {
        // Each turn gives the task 20 ms of real time and then moves the monitor clock by 1 s, so
        // an 8 s wait ends after about nine turns. Going in steps matters: a wait that starts
        // after the first advances still runs out. After 200 turns the loop gives up and get()
        // blocks until the task ends.
        for (int i = 0; i < 200 && done.wait_for(20ms) != std::future_status::ready; ++i) clock.advance(1000ms);
        return done.get();
    }

    // Requests the vehicle received, by message family: the tests here use 7 for configuration and
    // 8 for runtime logs.
    std::vector<testing::SimRequest> seen(std::uint8_t family) const { return seen_in(family); }
};

// While the connection's layout is not known, describe first sends a get, whose reply settles the
// layout, and only then sends its own request. The test checks both messages in order and the
// state they leave.
TEST_F(Services, ADescribeOnAnUnverifiedConnectionProbesWithAGetThenDescribesInTheSettledLayout) {
    connect(false);
    // The language is three spaces. It counts as not given, and the describe goes out with
    // "zh-CN".
    const auto described = run(requests::describe(state, kServicesConnection, "res", "   "));
    ASSERT_EQ(error_of(described), "");
    const auto requests_seen = seen(7);
    ASSERT_EQ(requests_seen.size(), 2u);
    // Operation 5 is the get used as a probe and operation 3 the describe. The probe names the
    // same resource with an empty variant.
    EXPECT_EQ(requests_seen[0].operation, 5);
    EXPECT_EQ(requests_seen[0].type_ref.name, "configuration.resource_get.request");
    EXPECT_EQ(wire::ConfigResourceGetRequest::decode(requests_seen[0].payload).value(),
              (wire::ConfigResourceGetRequest{"res", ""}));
    EXPECT_EQ(requests_seen[1].operation, 3);
    EXPECT_EQ(wire::ConfigResourceDescribeRequest::decode(requests_seen[1].payload).value(),
              (wire::ConfigResourceDescribeRequest{"res", "zh-CN"}));
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_EQ(c.configuration_layout, model::ConfigurationLayout::current);
        EXPECT_EQ(c.configuration_status, "describe ok: ");
        EXPECT_EQ(c.configuration_resources.count("res"), 1u);
    });
}

// Here the get is the first request, so its own reply settles the layout and no separate probe is
// needed.
TEST_F(Services, ALegacyGetReplyIsUpgradedStoredUnderItsKeyAndSettlesTheLayout) {
    connect(true);
    const auto got = run(requests::get(state, kServicesConnection, "res", std::string("var")));
    ASSERT_EQ(error_of(got), "");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        // Snapshots are keyed by resource id, the separator 0x1F and the variant. The hex escape
        // ends at 1F because 'v' is not a hex digit; a variant starting with a letter from a to f
        // would be drawn into the escape and need a split literal.
        ASSERT_EQ(c.configuration_snapshots.count("res\x1Fvar"), 1u);
        EXPECT_EQ(c.configuration_snapshots.at("res\x1Fvar").revision, "3");
        EXPECT_EQ(c.configuration_layout, model::ConfigurationLayout::legacy);
    });
    // Under the legacy layout a describe carries the resource id alone, and the reply's
    // schemas are upgraded too.
    ASSERT_EQ(error_of(run(requests::describe(state, kServicesConnection, "res", "en"))), "");
    // seen() returns its vector by value, so the last request is copied out here; a reference into
    // that temporary would dangle after this statement.
    const auto described = seen(7).back();
    // A two-byte length, low byte first (3, 0), then the three bytes of "res". The language "en"
    // asked for above is not in the payload.
    EXPECT_EQ(described.payload, (std::vector<std::uint8_t>{3, 0, 'r', 'e', 's'}));
}

// The vehicle holds "res" at revision "1". A patch that expects "0" is refused and the conflict is
// recorded on the connection and in the events; the same patch expecting "1" is applied and moves
// the stored revision to "2".
TEST_F(Services, APatchRefusedAsStaleGivesTheConflictText) {
    connect(false);
    // The empty string after "res" is the variant and "0" is the expected revision, which no
    // snapshot in options() has.
    model::types::configuration::TessnetConfigPatchRequest stale{kServicesConnection, "res", "", "0", {}, false};
    stale.updates.push_back({"rate_hz", {std::int64_t{20}}});
    EXPECT_EQ(error_of(run(requests::patch(state, stale))), "configuration conflict: stale");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_EQ(c.configuration_status, "patch conflict: stale");
        EXPECT_EQ(c.last_error, "stale");
        EXPECT_EQ(inner.events.back().result_code, 5);
    });
    // Copied from the refused request with only the expected revision changed, so the refusal can
    // have no other cause than the revision.
    auto fresh = stale;
    fresh.expected_revision = "1";
    ASSERT_EQ(error_of(run(requests::patch(state, fresh))), "");
    locked([](TessnetMonitorInner& inner) {
        // With an empty variant the key still ends in the separator, so it is "res\x1F" and not
        // "res".
        EXPECT_EQ(inner.connections.at(kServicesConnection).configuration_snapshots.at("res\x1F").revision, "2");
    });
}

// The vehicle lists b, a, b. The monitor stores them by id, which leaves two entries with "a"
// first, and the later "b" replaces the earlier one.
TEST_F(Services, AListReplyKeepsOneEntryPerIdInKeyOrder) {
    connect(false);
    ASSERT_EQ(error_of(run(requests::list(state, kServicesConnection))), "");
    locked([](TessnetMonitorInner& inner) {
        const auto& resources = inner.connections.at(kServicesConnection).configuration_resources;
        ASSERT_EQ(resources.size(), 2u);
        EXPECT_EQ(resources.begin()->first, "a");
        EXPECT_EQ(resources.at("b").title, "second b");
    });
}

TEST_F(Services, RuntimeLogReadsCapTheirSizeRefuseZeroAndAccumulateWithoutRepeats) {
    connect(false);
    using model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest;
    // A maximum of 0 bytes is refused inside the monitor, before anything is published; the check
    // on family 8 below relies on no log request having been made earlier in this test.
    EXPECT_EQ(error_of(run(logs::read(state, {kServicesConnection, "r1", 0, 0}))),
              "runtime log maxBytes must be greater than zero");
    EXPECT_TRUE(seen(8).empty()) << "nothing is sent";

    ASSERT_EQ(error_of(run(logs::list(state, kServicesConnection))), "");
    ASSERT_EQ(error_of(run(logs::read(state, {kServicesConnection, "r1", 0, 5000000}))), "");
    // The list request belongs to family 8 too, so the read is taken from the end.
    const auto read = seen(8).back();
    // The payload is 16 bytes: a two-byte length, the two bytes of "r1", the eight-byte cursor and
    // the four-byte maximum.
    ASSERT_EQ(read.payload.size(), 2u + 2u + 8u + 4u);
    // Low byte first, 00 00 10 00 is 0x00100000, that is 1048576. The 5000000 asked for was cut to
    // this limit before sending.
    EXPECT_EQ(std::vector<std::uint8_t>(read.payload.end() - 4, read.payload.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x00}))
        << "1048576 as the maximum";

    // Chunks of 9 bytes: the second continues the first; a repeated read does not add twice.
    ASSERT_EQ(error_of(run(logs::read(state, {kServicesConnection, "r1", 0, 9}))), "");
    ASSERT_EQ(error_of(run(logs::read(state, {kServicesConnection, "r1", 9, 9}))), "");
    // The previous read moved the cursor to 18, so offset 9 no longer continues the stored text.
    // The content is replaced by this reply's nine bytes, and the cursor comes to 9 + 9 = 18
    // again.
    ASSERT_EQ(error_of(run(logs::read(state, {kServicesConnection, "r1", 9, 9}))), "");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_EQ(c.runtime_logs.count("r1"), 1u);
        const auto& content = c.runtime_log_contents.at("r1");
        EXPECT_EQ(content.content, "line two\n") << "the repeated read starts over instead of appending";
        EXPECT_EQ(content.next_cursor, 18u);
        EXPECT_TRUE(content.eof);
        EXPECT_EQ(c.runtime_log_status, "read ok: r1");
    });
}

// The describe depends on its probe. When the probe gets no answer the whole call ends with the
// get's time-out text, and a second request is never sent.
TEST_F(Services, AProbeThatTimesOutEndsTheDescribeWithTheGetTimeOutAndSendsNoDescribe) {
    auto o = options(false);
    // Only the get is silenced. A describe sent by mistake would reach the vehicle and raise the
    // count checked below.
    o.script = {{"configuration.resource_get.request", std::nullopt, testing::SimBehaviour::silent}};
    connect(std::move(o));
    // launch() returns while the request still waits, which lets run_out() move the clock; run()
    // would sit on an unanswered request.
    auto done = launch(requests::describe(state, kServicesConnection, "res", ""));
    EXPECT_EQ(error_of(run_out(done)), "Configuration request get timed out after 8000 ms");
    // The clock is the test's own: the wait can run out before the vehicle has read the get.
    for (int i = 0; i < 1000 && seen(7).empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(seen(7).size(), 1u);
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_EQ(c.configuration_status, "TIMEOUT");
        // The time-out has to remove the pending record as well as report the error; otherwise a
        // record nobody waits for would stay on the connection.
        EXPECT_TRUE(c.pending_configuration.empty());
        EXPECT_EQ(inner.last_error, "Configuration request get timed out after 8000 ms");
    });
}

// A list waits in one session while the connection moves on to the next. When the wait expires,
// its record must go, but no time-out may be written on the newer session.
TEST_F(Services, ARecordOfAnOlderSessionIsRemovedWhenItsWaitRunsOut) {
    auto o = options(false);
    o.script = {{"configuration.resource_list.request", std::nullopt, testing::SimBehaviour::silent}};
    connect(std::move(o));
    auto done = launch(requests::list(state, kServicesConnection));
    // The session may change only after the request has gone out, or the request would belong to
    // the new session. The lambda is called on the spot so that the polling loop yields one value
    // to assert; it allows about 5 s of real time.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 1000 && seen(7).empty(); ++i) std::this_thread::sleep_for(5ms);
        return !seen(7).empty();
    }());
    // Raising the id by one stands for a reconnect: the waiting record keeps the old id and no
    // longer matches its connection.
    locked([](TessnetMonitorInner& inner) { inner.connections.at(kServicesConnection).session_id += 1; });
    const auto result = run_out(done);
    EXPECT_EQ(error_of(result), "") << "a fresh snapshot, as for a request nothing is left of";
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_TRUE(c.pending_configuration.empty()) << "the record does not outlive its session";
        // The status stays as sending left it. "TIMEOUT" would blame the new session for a request
        // it never made.
        EXPECT_EQ(c.configuration_status, "REQUESTED");
    });
}

// A patch changes the vehicle, so unlike a list it may not end quietly with a snapshot when its
// session is gone: it may or may not have been applied, and the caller is told so.
TEST_F(Services, APatchWhoseSessionChangedBeforeItsWaitRanOutEndsWithAnUnknownOutcome) {
    auto o = options(false);
    o.script = {{"configuration.resource_patch.request", std::nullopt, testing::SimBehaviour::silent}};
    connect(std::move(o));
    model::types::configuration::TessnetConfigPatchRequest patch{kServicesConnection, "res", "", "1", {}, false};
    patch.updates.push_back({"rate_hz", {std::int64_t{20}}});
    auto done = launch(requests::patch(state, patch));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 1000; ++i) {
            // A pending record alone is not enough, since the layout probe leaves one too.
            // Together with two received requests it shows that the patch itself is the one
            // waiting.
            const bool sent = locked([](TessnetMonitorInner& inner) {
                return !inner.connections.at(kServicesConnection).pending_configuration.empty();
            });
            if (sent && seen(7).size() == 2) return true;  // the layout probe, then the patch
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }());
    locked([](TessnetMonitorInner& inner) { inner.connections.at(kServicesConnection).session_id += 1; });
    EXPECT_EQ(error_of(run_out(done)),
              "Configuration request patch ended without a reply in its session; its outcome is unknown");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.at(kServicesConnection).pending_configuration.empty());
    });
}

// A caller that goes away (an HTTP client hanging up) cancels its wait: that is no time-out,
// and nothing of one is recorded.
TEST_F(Services, AWaiterWhoseCallerWentAwayLeavesNoTimeOutBehind) {
    // One row per service. The request is kept as a function because its awaitable can be made
    // only after the round's connect().
    struct Case {
        const char* silent_type;
        std::function<boost::asio::awaitable<SnapshotOr>(model::SharedMonitorState)> request;
        const char* cancelled;
    };
    // The lambdas are not coroutines; they call the service and hand back its awaitable, so no
    // lambda object has to outlive the wait.
    const Case cases[] = {
        {"configuration.resource_list.request", [](auto s) { return requests::list(s, kServicesConnection); },
         "Configuration request list was cancelled"},
        {"log.read.request", [](auto s) { return logs::read(s, {kServicesConnection, "r1", 0, 10}); },
         "runtime-log read request was cancelled before a response arrived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silent_type);
        auto o = options(false);
        o.script = {{c.silent_type, std::nullopt, testing::SimBehaviour::silent}};
        connect(std::move(o));
        // Taken before the request starts, so the comparison at the end shows that the cancelled
        // wait wrote no log entry.
        const auto logged = locked([](TessnetMonitorInner& inner) { return inner.logs.size(); });
        vantor::async::testing::CancellableTask<SnapshotOr> task(executor.executor(), c.request(state));
        // Adds up both pending maps, so the same check serves the configuration case and the
        // runtime-log case.
        const auto pending = [&] {
            return locked([](TessnetMonitorInner& inner) {
                const auto& connection = inner.connections.at(kServicesConnection);
                return connection.pending_configuration.size() + connection.pending_runtime_logs.size();
            });
        };
        // The cancel must meet a request that is already waiting. Without this loop it could
        // arrive before the record exists, and the test would show nothing about its removal.
        ASSERT_TRUE([&] {
            for (int i = 0; i < 1000 && pending() == 0; ++i) std::this_thread::sleep_for(5ms);
            return pending() == 1;
        }());
        task.cancel();
        ASSERT_EQ(task.result().wait_for(20s), std::future_status::ready);
        EXPECT_EQ(error_of(task.result().get()), c.cancelled);
        EXPECT_EQ(pending(), 0u) << "the record goes all the same";
        locked([&](TessnetMonitorInner& inner) {
            const auto& connection = inner.connections.at(kServicesConnection);
            EXPECT_NE(connection.configuration_status, "TIMEOUT");
            EXPECT_NE(connection.runtime_log_status, "TIMEOUT");
            EXPECT_FALSE(connection.last_error);
            EXPECT_FALSE(inner.last_error);
            EXPECT_EQ(inner.logs.size(), logged);
        });
        // The next round uses the same fixture, so the runtime is stopped and the "c1" entry
        // dropped before connect() registers that id again.
        runtime::stop(*state);
        locked([](TessnetMonitorInner& inner) { inner.connections.clear(); });
    }
}

// The same reset is asked under both layouts. The legacy one cannot express it, so it is refused
// after the probe has settled the layout and before a patch is sent; the current one carries it.
TEST_F(Services, AnUnsetUpdateIsRefusedUnderTheLegacyLayoutAndSentUnderTheCurrentOne) {
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        connect(legacy);
        model::types::configuration::TessnetConfigPatchRequest reset{kServicesConnection, "res", "", "1", {}, false};
        // std::monostate as the value asks for the key to be unset rather than set to something.
        reset.updates.push_back({"rate_hz", {std::monostate{}}});
        const auto result = run(requests::patch(state, reset));
        // The count is unsigned: if no probe had been seen it would wrap to a huge number, which
        // fails both expectations below.
        const auto patches = seen(7).size() - 1;  // after the layout probe
        if (legacy) {
            EXPECT_EQ(error_of(result), "configuration Unset is unsupported by the resource-only contract");
            EXPECT_EQ(patches, 0u);
        } else {
            EXPECT_EQ(error_of(result), "");
            EXPECT_EQ(patches, 1u);
        }
        runtime::stop(*state);
        locked([](TessnetMonitorInner& inner) { inner.connections.clear(); });
    }
}

// An expired log read marks the connection, removes its record and writes a log entry, in contrast
// to the cancelled read above, which writes none.
TEST_F(Services, ARuntimeLogReadWithoutReplyTimesOut) {
    auto o = options(false);
    o.script = {{"log.read.request", std::nullopt, testing::SimBehaviour::silent}};
    connect(std::move(o));
    auto done = launch(logs::read(state, {kServicesConnection, "r1", 0, 10}));
    EXPECT_EQ(error_of(run_out(done)), "runtime-log read request timed out after 8000 ms");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kServicesConnection);
        EXPECT_EQ(c.runtime_log_status, "TIMEOUT");
        EXPECT_TRUE(c.pending_runtime_logs.empty());
        EXPECT_EQ(inner.logs.back().source, "log");
    });
}

}  // namespace
}  // namespace tessnet_monitor::services
