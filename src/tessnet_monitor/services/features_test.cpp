// The feature service against the simulated vehicle on 127.0.0.1: the monitor's runtime in
// session with it, requests through the service, replies through the dispatcher. The 8 s
// wait runs on the monitor's manual clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "async/testing/cancellable_task.hpp"
#include "com/kestrane/vantor/v2/features.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/services/features.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
using model::ReplyError;
using model::TessnetMonitorInner;
using features::SnapshotOr;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

// Given to both the vehicle and the monitor, which have to agree on it for the session to open.
const std::string kFeaturesSecret = "features-test-secret";
// The id under which the tests look up the fixture's one connection.
const std::string kFeaturesConnection = "c1";

using ::tessnet_monitor::model::testing::error_of;

// Each test calls connect() first, then either request(), which blocks until the outcome is there,
// or launch() when it has to act while the request is still pending. State is read through
// locked(), because the monitor's runtime works on other threads.
struct Features : testing::MonitorSystemTest {
    // A fixed wall time gives every run the same starting point.
    Features() { clock.set_wall_ms(1'750'000'000'000); }

    // The vehicle offers b, a and b again, and answers as `script` says.
    void connect(std::vector<testing::SimRule> script = {}) {
        SimVehicleOptions o;
        o.shared_secret = kFeaturesSecret;
        // The two descriptors of b differ in title and text, so a test can tell which of them was
        // kept.
        o.features = {{"b", "first b", "the first"}, {"a", "A", "alpha"}, {"b", "second b", "the second"}};
        o.script = std::move(script);
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        // The clock jumps 8 s at a time, which the liveness loop would read as silence.
        ASSERT_EQ(start_monitor(station(6, "features-test", kFeaturesSecret)), "");
        // Comes last, as a session needs both the vehicle and the monitor running.
        ASSERT_EQ(open_session(), "");
    }

    // Waits up to 20 s of real time, independent of the manual clock, so a request that hangs
    // fails the test instead of blocking it for good.
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        auto result = launch(std::move(task));
        return finished(result, 20s);
    }
    SnapshotOr request(std::string type, std::optional<std::string> name = std::nullopt) {
        return run(features::request_feature(state, kFeaturesConnection, std::move(type), std::move(name)));
    }
    // Waits until the vehicle has seen `count` feature requests.
    bool vehicle_saw(std::size_t count) {
        // 2000 polls with 5 ms between them give up after about 10 s.
        for (int i = 0; i < 2000; ++i) {
            std::size_t n = 0;
            // rfind with position 0 is a prefix test: "FeatureGetRequest" counts, a request of
            // another family does not. The total runs from the vehicle's start, so callers pass a
            // cumulative count.
            for (const auto& r : vehicle->requests_seen()) n += r.type_ref.name.rfind("Feature", 0) == 0 ? 1 : 0;
            if (n >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The pending list request has armed its deadline: one step of 8 s ends it.
    bool wait_armed() {
        for (int i = 0; i < 2000; ++i) {
            // Looks for a pending record of any type, so the stop tests can use it too.
            const bool pending =
                locked([](TessnetMonitorInner& inner) { return !inner.connections.at(kFeaturesConnection).pending_features.empty(); });
            if (pending) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

// The vehicle lists b, a, b. The names keep all three entries in that order, while the details,
// keyed by name, hold two.
TEST_F(Features, AListReplyKeepsTheListedOrderAndOneDetailPerName) {
    connect();
    const auto listed = request("FeatureListRequest");
    ASSERT_EQ(error_of(listed), "");
    const auto& snapshot = std::get<model::TessnetMonitorSnapshot>(listed);
    ASSERT_EQ(snapshot.connections.size(), 1u);
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kFeaturesConnection);
        EXPECT_EQ(c.feature_names, (std::vector<std::string>{"b", "a", "b"}));
        ASSERT_EQ(c.feature_details.size(), 2u);
        // The map is sorted by key, so a comes first although b was listed first.
        EXPECT_EQ(c.feature_details.begin()->first, "a");
        EXPECT_EQ(c.feature_details.at("b").title, "second b") << "the later descriptor of a name wins";
        EXPECT_EQ(c.feature_status, "READY");
    });
}

// The cases run one after the other over a single connection. After each one sent, the last
// request the vehicle saw must be that case's request.
TEST_F(Features, GetStartAndStopCarryTheNameAndAnEmptyNameIsSentAsIs) {
    connect();
    struct Case {
        std::string type;
        std::optional<std::string> name;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"FeatureGetRequest", "a", ""},
        {"FeatureStartRequest", "a", ""},
        {"FeatureStopRequest", "b", ""},
        {"FeatureGetRequest", std::nullopt, "unknown feature"},
        {"FeatureStopRequest", "zz", "unknown feature"},
        {"FeatureResetRequest", "a", "unsupported feature RPC: FeatureResetRequest"},
    };
    // Counts requests that reach the vehicle: five of the six cases, since the unsupported type is
    // refused before it is published.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(error_of(request(c.type, c.name)), c.error);
        // Skipped before the counter goes up; otherwise vehicle_saw would wait for a request that
        // is not coming.
        if (c.type == "FeatureResetRequest") continue;
        ++sent;
        ASSERT_TRUE(vehicle_saw(sent));
        const auto last = vehicle->requests_seen().back();
        EXPECT_EQ(last.type_ref.name, c.type);
        EXPECT_EQ(last.type_ref.major, 2);
        EXPECT_EQ(last.type_ref.minor, 0);
        // One message type reads the payloads of get, start and stop alike. This holds as long as
        // the three encode their name in the same way.
        com::kestrane::vantor::v2::FeatureGetRequest carried;
        // decode gives a value that tests true on failure, hence the inverted check.
        ASSERT_FALSE(tessnet::profiles::decode(last.payload, &carried));
        EXPECT_EQ(carried.name(), c.name.value_or(""));
    }
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.connections.at(kFeaturesConnection).feature_status, "WAIT") << "no list request was made";
    });
    EXPECT_EQ(error_of(run(features::request_feature(state, "c404", "FeatureListRequest", std::nullopt))),
              "unknown TessNet connection: c404");
    // Set by hand: the connection stays in the map, so the request fails on its state and not as
    // an unknown id.
    locked([](TessnetMonitorInner& inner) {
        inner.connections.at(kFeaturesConnection).state = model::ConnectionState::interrupted;
    });
    EXPECT_EQ(error_of(request("FeatureStopRequest", "a")), "Feature endpoint session is not active");
}

// Covers both sides of the list rule: a second list is refused while the first is pending, and the
// first still runs to its own time-out with its own error.
TEST_F(Features, ASecondListWhileOneIsOutFailsAtOnceAndSilenceTimesTheFirstOut) {
    // Only the list goes unanswered, so the start request below still gets its reply.
    connect({{"FeatureListRequest", std::nullopt, SimBehaviour::silent}});
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    auto first = launch(features::request_feature(state, kFeaturesConnection, "FeatureListRequest", std::nullopt));
    // Without this wait the second list could overtake the first, or the clock could jump before
    // there is a request to expire.
    ASSERT_TRUE(wait_armed());
    EXPECT_EQ(error_of(request("FeatureListRequest")), "Feature catalog request is already in progress");
    EXPECT_EQ(error_of(request("FeatureStartRequest", "a")), "") << "other requests are not held back";
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.connections.at(kFeaturesConnection).feature_status, "LOADING");
    });
    // The two are the first list and the start; the refused second list was not sent.
    ASSERT_TRUE(vehicle_saw(2));
    // Exactly the length of the wait: the deadline is reached by this one step.
    clock.advance(8000ms);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    const std::string text = "Feature RPC FeatureListRequest timed out after 8000 ms";
    EXPECT_EQ(error_of(first.get()), text);
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kFeaturesConnection);
        EXPECT_EQ(c.feature_status, "ERROR");
        EXPECT_EQ(c.feature_error, text);
        EXPECT_EQ(c.last_error, text);
        EXPECT_EQ(inner.last_error, text);
        EXPECT_TRUE(c.pending_features.empty());
        EXPECT_EQ(inner.logs.back().source, "feature");
        EXPECT_EQ(inner.logs.back().level, "error");
    });
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.feature.failed", {{"request_type", "FeatureListRequest"}}));
}

// Two stops on the same connection. The first expires in its own session and leaves errors; the
// second finds the session id changed and leaves none.
TEST_F(Features, AStopTimingOutMarksOnlyTheLastErrorsAndAReconnectedSessionLeavesItsOutcomeUnknown) {
    connect({{"FeatureStopRequest", std::nullopt, SimBehaviour::silent}});
    auto stopping = launch(features::request_feature(state, kFeaturesConnection, "FeatureStopRequest", "a"));
    ASSERT_TRUE(wait_armed());
    clock.advance(8000ms);
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(error_of(stopping.get()), "Feature RPC FeatureStopRequest timed out after 8000 ms");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kFeaturesConnection);
        // Still the value from before the request: losing a stop says nothing about the catalog.
        EXPECT_EQ(c.feature_status, "WAIT");
        EXPECT_FALSE(c.feature_error);
        EXPECT_EQ(c.last_error, "Feature RPC FeatureStopRequest timed out after 8000 ms");
    });

    auto again = launch(features::request_feature(state, kFeaturesConnection, "FeatureStopRequest", "a"));
    ASSERT_TRUE(wait_armed());
    const auto logged = locked([](TessnetMonitorInner& inner) {
        // Stands for a reconnect during the wait: the id noted when the request was sent no longer
        // matches.
        inner.connections.at(kFeaturesConnection).session_id += 1;
        // Counted after the sending, so a later difference could only come from the expiry.
        return inner.logs.size();
    });
    clock.advance(8000ms);
    ASSERT_EQ(again.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(error_of(again.get()),
              "Feature RPC FeatureStopRequest ended without a reply in its session; its outcome is unknown")
        << "not a snapshot, which would read as success";
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.at(kFeaturesConnection).pending_features.empty());
        EXPECT_EQ(inner.logs.size(), logged) << "no log entry";
    });
}

// Cancelling must clean up the pending record without the marks a time-out leaves, although both
// end through the same expire callback.
TEST_F(Features, AWaiterWhoseCallerWentAwayLeavesNoTimeOutBehind) {
    connect({{"FeatureListRequest", std::nullopt, SimBehaviour::silent}});
    // Taken before the request starts, so sending must not add an entry either.
    const auto logged = locked([](TessnetMonitorInner& inner) { return inner.logs.size(); });
    vantor::async::testing::CancellableTask<SnapshotOr> task(
        executor.executor(), features::request_feature(state, kFeaturesConnection, "FeatureListRequest", std::nullopt));
    // The record has to exist before the cancel, or the test would not show that it is removed.
    ASSERT_TRUE(wait_armed());
    task.cancel();
    ASSERT_EQ(task.result().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(error_of(task.result().get()), "Feature RPC FeatureListRequest was cancelled before a response arrived");
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(kFeaturesConnection);
        // A record left behind would make the next list request fail as already in progress.
        EXPECT_TRUE(c.pending_features.empty());
        EXPECT_NE(c.feature_status, "ERROR");
        EXPECT_FALSE(c.last_error);
        EXPECT_FALSE(inner.last_error);
        EXPECT_EQ(inner.logs.size(), logged);
    });
}

}  // namespace
}  // namespace tessnet_monitor::services
