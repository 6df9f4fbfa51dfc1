// The visual lane against real peers on loopback: the simulated vehicle, whose library
// accepts lane binds, and a raw frame tap whose connection has no listener behind it, so
// every bind the library tries is refused. Every wait of the task runs on the monitor's
// manual clock; the task reports each pass before it waits, and the tests move the clock
// only then.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet_monitor/runtime/visual_lane.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_samples.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
using model::TessnetMonitorInner;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using tessnet_testing::FrameTap;
using visual_lane::Pass;
using visual_lane::Step;
using LogLine = vantor::diagnostics::testing::LogLine;

const std::string kSecret = "visual-lane-test-secret";

template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// The passes the lane tasks report, in order.
class Passes {
public:
    void push(const std::string& connection_id, const Pass& pass) {
        {
            std::lock_guard lock(mutex_);
            passes_.emplace_back(connection_id, pass);
        }
        changed_.notify_all();
    }
    // The next pass of the connection; nothing when none comes (a failure, not a timing).
    std::optional<Pass> next(const std::string& connection_id) {
        std::unique_lock lock(mutex_);
        std::optional<Pass> out;
        changed_.wait_for(lock, 20s, [&] {
            for (auto it = passes_.begin(); it != passes_.end(); ++it) {
                if (it->first != connection_id) continue;
                out = it->second;
                passes_.erase(it);
                return true;
            }
            return false;
        });
        return out;
    }
    // Passes until one of `step`.
    std::optional<Pass> until(const std::string& connection_id, Step step) {
        for (;;) {
            auto pass = next(connection_id);
            if (!pass || pass->step == step) return pass;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, Pass>> passes_;
};

struct VisualLane : tessnet_monitor::testing::MonitorSystemTest {
    VisualLane() : MonitorSystemTest(setup()) {}
    static tessnet_monitor::testing::MonitorSetup setup() {
        auto s = tessnet_monitor::testing::MonitorSetup::sized(2, 16);
        s.visual_capacity = 16;
        return s;
    }

    vantor::diagnostics::testing::LogCapture& logs = vantor::diagnostics::testing::LogCapture::instance();
    // The capture holds every line of the process: an earlier test or a repeated run may
    // have logged for a connection of the same id (the vehicle's port comes round again,
    // the tap's id is fixed), so only the lines from this test's start count.
    const std::size_t first_line = logs.tracing_lines().size();
    std::shared_ptr<Passes> passes = std::make_shared<Passes>();
    std::unique_ptr<FrameTap> tap;

    // Stopped ahead of the tap its lanes may be reading.
    ~VisualLane() override { stop(*state); }

    visual_lane::Observer observer() {
        return [p = passes](const std::string& connection_id, const Pass& pass) { p->push(connection_id, pass); };
    }

    // A started monitor whose lanes report their passes; the liveness loop is stopped, as
    // the clock jumps here would read as a silent vehicle.
    void start_monitor() {
        ASSERT_EQ(MonitorSession::start_monitor(station(5, "visual-lane-test", kSecret)), "");
        visual_lane::install(state, executor, observer());
    }

    std::shared_ptr<v2::Runtime> runtime() {
        return locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    }

    // Connected to the simulated vehicle; the connect starts the lane task.
    void connect_vehicle(SimVehicleOptions o = {}) {
        o.shared_secret = kSecret;
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        id = connection_id_of(vehicle->options().endpoint_uid, "127.0.0.1", vehicle->port());
        auto connected = connect_to(vehicle->port());
        ASSERT_EQ(connected.wait_for(20s), std::future_status::ready);
        auto r = connected.get();
        ASSERT_TRUE(r) << r.error();
    }

    bool lane_ready() {
        return locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).visual_lane_ready; });
    }

    v2::Peer peer() { return locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).peer; }); }
    std::uint64_t session() {
        return locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).session_id; });
    }

    std::vector<LogLine> lane_lines(const std::string& event) const {
        std::vector<LogLine> out;
        const std::vector<LogLine> lines = logs.tracing_lines();
        for (std::size_t i = first_line; i < lines.size(); ++i) {
            const auto& f = lines[i]["fields"];
            if (f.value("event", "") == event && f.value("connection_id", "") == id) out.push_back(lines[i]);
        }
        return out;
    }

    // A line of the event for this connection whose fields hold every member of `match`.
    bool lane_line_arrives(const std::string& event, const LogLine& match) const {
        return eventually([&] {
            for (const auto& line : lane_lines(event)) {
                const auto& f = line["fields"];
                bool all = true;
                for (const auto& [key, value] : match.items()) all = all && f.contains(key) && f.at(key) == value;
                if (all) return true;
            }
            return false;
        });
    }

    // Exactly `n` lines of the event for this connection, once the writer has caught up.
    bool lines_reach(const std::string& event, std::size_t n) const {
        return eventually([&] { return lane_lines(event).size() >= n; }) && lane_lines(event).size() == n;
    }

    // The lane of the session as the station's library keeps it: closed alone, the session
    // stays. Until the vehicle's library has seen the lane end it still holds it and leaves
    // the next bind unanswered, which the task would only learn by its 2 s time-out: wait
    // for the vehicle too.
    void close_lane_only() {
        const std::size_t closed = vehicle->links_closed();
        runtime()->close_peer(v2::Peer{peer().id + "#lossy", "", 0});
        ASSERT_TRUE(eventually([&] { return !runtime()->session_has_lossy_lane(peer(), session()); }));
        ASSERT_TRUE(eventually([&] { return vehicle->links_closed() > closed; }));
    }
};

TEST_F(VisualLane, TheConnectBindsTheLaneAndALaneOnlyCloseIsBoundAgain) {
    start_monitor();
    connect_vehicle();
    ASSERT_TRUE(passes->until(id, Step::binding));
    auto after = passes->next(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->step, Step::waiting);
    EXPECT_EQ(after->wait, visual_lane::kCheckPeriod);
    EXPECT_TRUE(lane_ready());
    EXPECT_TRUE(runtime()->session_has_lossy_lane(peer(), session()));
    ASSERT_TRUE(lane_line_arrives("tessnet.visual_lane.restored", {{"channel", "lossy"}}));
    EXPECT_TRUE(lane_lines("tessnet.visual_lane.state").empty()) << "the bind set the flag; no change to report";

    close_lane_only();
    ASSERT_TRUE(eventually([&] { return !lane_ready(); })) << "the lane's link event clears the flag";
    clock.advance(visual_lane::kCheckPeriod);
    ASSERT_TRUE(passes->until(id, Step::binding));
    auto rebound = passes->next(id);
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->step, Step::waiting);
    EXPECT_EQ(rebound->failures, 0u);
    EXPECT_TRUE(lane_ready());
    EXPECT_TRUE(runtime()->session_has_lossy_lane(peer(), session()));
    EXPECT_TRUE(lines_reach("tessnet.visual_lane.restored", 2));
}

// The vehicle's lidar frames travel on the lane once it is bound and reach the console.
TEST_F(VisualLane, PointCloudsFromTheVehicleArriveAsVisualEvents) {
    auto events = senders.visual.subscribe();
    SimVehicleOptions o;
    o.streams = {SimVehicleOptions::point_cloud_stream("uav-1", 20.0)};
    o.profiles.push_back({"org.tessnet.visual", "visual-sample-v1", 1, 0});
    start_monitor();
    // The connect asks for the catalog once the connection is ACTIVE; its answer binds the
    // lidar stream. The clock stays put, so liveness cannot interrupt the connection meanwhile.
    connect_vehicle(std::move(o));
    ASSERT_TRUE(passes->until(id, Step::waiting));
    ASSERT_TRUE(lane_ready());
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            return inner.connections.at(id).visual_stream_bindings.contains("uav-1.lidar");
        });
    }));
    locked([&](TessnetMonitorInner& inner) {
        for (auto& [key, v] : inner.vehicles) {
            if (v.connection_id == id) v.attached = true;
        }
    });
    model::PendingTopicSubscriptionRequest r;
    r.stream_uid = "uav-1.lidar";
    r.topic_name = "uav-1.lidar";
    r.max_rate_hz = 20.0F;
    r.max_payload_bytes = 65536;
    r.subscribe = true;
    ASSERT_TRUE(topic_subscriptions::publish_subscription(*state, id, r));
    auto r2 = events.recv_for(20s);
    ASSERT_TRUE(r2.has_value()) << "no visual event";
    const model::TessnetVisualSampleEvent& e = **r2.value;
    EXPECT_EQ(e.connection_id, id);
    EXPECT_EQ(e.vehicle_key, id + "::uav-1");
    EXPECT_EQ(e.sample.visual_kind, "point_cloud");
    EXPECT_EQ(e.sample.visual_role, "lidar");
    EXPECT_EQ(e.sample.point_count, testing::sim_point_cloud_points);
    EXPECT_EQ(e.sample.frame_id, "map");
    EXPECT_TRUE(runtime()->session_has_lossy_lane(peer(), session())) << "the lane carried it";
}

TEST_F(VisualLane, RefusedBindsWaitTwoSecondsThenThirty) {
    start_monitor();
    // From 127.0.0.2: the library's lane connect to the tap's own port then cannot be
    // given that port as its source and reach itself, which would time out instead.
    tap = FrameTap::connect(tessnet_v2_runtime_listening_port(runtime()->raw()), "127.0.0.2");
    ASSERT_TRUE(tap);
    ASSERT_TRUE(tap->open_session(91, "vehicle-9", kSecret,
                                  {{"org.tessnet.mobility", 1, 0, "mobility-v1"},
                                   {"com.kestrane.vantor", 2, 9, "vantor-v2.9"}}));
    id = "vehicle-9@tap";
    locked([&](TessnetMonitorInner& inner) {
        model::ConnectionContext c(clock.steady_now());
        c.connection_id = id;
        c.endpoint_uid = "vehicle-9";
        c.peer.id = tap->runtime_side_peer_id();
        c.session_id = 91;
        c.state = model::ConnectionState::active;
        inner.connections.emplace(id, std::move(c));
    });
    // Nothing listens on the tap's own port: the library's lane connect is refused.
    visual_lane::spawn(state, executor, runtime(), id, peer(), 91, observer());

    const std::chrono::milliseconds expected[] = {visual_lane::kFirstRetry, visual_lane::kLaterRetry,
                                                  visual_lane::kLaterRetry};
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(passes->until(id, Step::binding)) << attempt;
        auto wait = passes->next(id);
        ASSERT_TRUE(wait) << attempt;
        EXPECT_EQ(wait->step, Step::waiting);
        EXPECT_EQ(wait->failures, attempt);
        EXPECT_EQ(wait->wait, expected[attempt - 1]) << attempt;
        ASSERT_TRUE(lane_line_arrives("tessnet.visual_lane.bind.failed",
                                      {{"attempt", attempt}, {"error_code", 10}, {"error", "TESSNET_V2_ERROR(10)"}}))
            << attempt;
        // One millisecond early the task still sleeps; then its deadline passes.
        clock.advance(wait->wait - 1ms);
        clock.advance(1ms);
    }
    EXPECT_FALSE(lane_ready());
    EXPECT_TRUE(lane_lines("tessnet.visual_lane.restored").empty());
}

// The connection is interrupted while the bind runs: the task waits the interruption out
// instead of ending, and binds the lane again once the connection has recovered.
TEST_F(VisualLane, AnInterruptionDuringTheBindIsWaitedOutAndTheLaneRestoredAfterRecovery) {
    start_monitor();
    std::shared_ptr<std::atomic<bool>> interrupt_next_bind = std::make_shared<std::atomic<bool>>(true);
    auto state_ref = state;
    visual_lane::install(state, executor, [p = passes, interrupt_next_bind, state_ref, this](const std::string& c,
                                                                                             const Pass& pass) {
        if (pass.step == Step::binding && interrupt_next_bind->exchange(false)) {
            model::with_monitor_state(*state_ref, [&](TessnetMonitorInner& inner) {
                link_health::transition_to_interrupted(inner, c, model::LivenessCause::link_down, "test",
                                                       clock.steady_now());
            });
        }
        p->push(c, pass);
    });
    // Nothing may arrive from the vehicle while it is interrupted: a valid inbound message
    // would end the interruption. Its library still answers the lane bind.
    SimVehicleOptions silent;
    silent.script = {{"entity_directory", 3, testing::SimBehaviour::silent, 0ms, -1},
                     {"stream_catalog.request", 4, testing::SimBehaviour::silent, 0ms, -1}};
    connect_vehicle(std::move(silent));
    ASSERT_TRUE(passes->until(id, Step::binding));
    auto after = passes->next(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->step, Step::waiting) << "the task lives on";
    EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).state; }),
              model::ConnectionState::interrupted);
    EXPECT_TRUE(lane_lines("tessnet.visual_lane.restored").empty()) << "not while interrupted";

    // Still interrupted, with no lane: the task checks and waits, and binds nothing.
    close_lane_only();
    clock.advance(visual_lane::kCheckPeriod);
    auto waiting = passes->next(id);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->step, Step::waiting);
    EXPECT_FALSE(lane_ready());

    locked([&](TessnetMonitorInner& inner) { link_health::recover_connection(inner, id, clock.steady_now()); });
    clock.advance(visual_lane::kCheckPeriod);
    ASSERT_TRUE(passes->until(id, Step::binding));
    auto rebound = passes->next(id);
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->step, Step::waiting);
    EXPECT_EQ(rebound->failures, 0u) << "the bind after the recovery took";
    EXPECT_TRUE(lane_ready());
    EXPECT_TRUE(runtime()->session_has_lossy_lane(peer(), session()));
    EXPECT_TRUE(lines_reach("tessnet.visual_lane.restored", 1));
}

TEST_F(VisualLane, StopEndsEveryLaneTaskWithoutAnotherBind) {
    start_monitor();
    connect_vehicle();
    ASSERT_TRUE(passes->until(id, Step::waiting));
    auto second = SimVehicle::start([] {
        SimVehicleOptions o;
        o.endpoint_uid = "sim-vehicle-2";
        o.shared_secret = kSecret;
        return o;
    }());
    ASSERT_TRUE(second) << second.error();
    const std::string first_id = id;
    {
        auto connected = connect_to((*second)->port());
        ASSERT_EQ(connected.wait_for(20s), std::future_status::ready);
        ASSERT_TRUE(connected.get());
    }
    const std::string second_id = connection_id_of("sim-vehicle-2", "127.0.0.1", (*second)->port());
    ASSERT_TRUE(passes->until(second_id, Step::waiting));
    EXPECT_EQ(executor.tasks().count(visual_lane::kTaskName), 2u);

    stop(*state);
    clock.advance(visual_lane::kCheckPeriod);
    ASSERT_TRUE(passes->until(first_id, Step::ended));
    ASSERT_TRUE(passes->until(second_id, Step::ended));
    EXPECT_TRUE(eventually([&] { return executor.tasks().count(visual_lane::kTaskName) == 0; }));
    id = first_id;
    EXPECT_TRUE(lane_lines("tessnet.visual_lane.bind.failed").empty());
}

}  // namespace
}  // namespace tessnet_monitor::runtime
