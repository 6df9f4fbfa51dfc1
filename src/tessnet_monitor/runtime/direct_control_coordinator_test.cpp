// The direct-control coordinator's decision for one vehicle, case by case, on a manual
// clock: which check stops a control, with which reason, and when a control falls due.
#include "tessnet_monitor/runtime/direct_control_coordinator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::runtime::direct_control_coordinator {
namespace {

using namespace std::chrono_literals;
using model::ContinuousControl;
using Mode = ContinuousControl::Mode;

// One attached vehicle "c1::v" on an ACTIVE connection, fit for a control of `mode`.
void populate(model::TessnetMonitorInner& inner, Mode mode) {
        // One steady and one wall reading stamp everything below, so ages start at zero and a test
        // has to spoil just one value.
        const std::uint64_t now_ms = inner.now_ms();
        const auto now = inner.clock.steady_now();
        model::ConnectionContext c(now);
        c.state = model::ConnectionState::active;
        inner.connections.emplace("c1", std::move(c));
        model::VehicleContext v;
        v.vehicle_key = "c1::v";
        v.connection_id = "c1";
        v.entity_uid = "v";
        v.attached = true;
        const bool ugv = mode == Mode::ugv_velocity_lease;
        v.agent_type = ugv ? "ugv" : "uav";
        // Capabilities and status blocks for the three modes are filled in whatever the mode, so a
        // case fails for the item it changes and not for one left out. Agent type, lease scope and
        // control mode are what differ.
        v.capabilities = {"com.kestrane.vantor.uav.direct-control.v1", "com.kestrane.vantor.ugv.velocity-lease.v1",
                          "com.kestrane.vantor.gimbal.v1"};
        v.gimbal_supported = true;
        // The velocity lease needs localization too: without it local_control_ready fails, as the
        // "no localization" case shows.
        v.localization.emplace();
        v.localization->status_code = 1;
        v.localization->pose.emplace();
        v.localization->input_instant = now;
        v.localization->pose_instant = now;
        v.localization->received_at_ms = now_ms;
        v.uav_control_state.emplace();
        v.uav_control_state->fsm_state = 3;
        v.uav_control_state->received_at_ms = now_ms;
        v.flight_control_state.emplace();
        // landed and manual_override keep their initial values, which have to be false for the fit
        // UAV case to pass.
        v.flight_control_state->armed = true;
        v.flight_control_state->received_at_ms = now_ms;
        v.ugv_control_state.emplace();
        v.ugv_control_state->odom_ready = true;
        v.ugv_control_state->control_state = 1;
        v.ugv_control_state->received_at_ms = now_ms;
        v.gimbal_state.emplace();
        v.gimbal_state->received_at_ms = now_ms;
        // The same string keys the lease and goes into the control. stop_reason finds the lease by
        // it, so a mismatch would stop the control for want of a valid lease.
        const std::string scope = ugv ? "org.tessnet.mobility" : "com.kestrane.vantor";
        model::AuthorityLease lease = model::AuthorityLease::create(scope, now);
        lease.state = "CONTROLLER";
        lease.requires_revalidation = false;
        lease.expires_at = now + 300s;
        v.authority_leases.emplace(scope, lease);
        ContinuousControl control;
        control.authority_scope = scope;
        control.message_type = {"com.kestrane.vantor", "UavDirectControlGoal", 2, 0};
        control.payload = {1, 2, 3};
        // Due at once: a pass over an unspoiled vehicle tries a re-send straight away, which the
        // refused re-send test relies on.
        control.next_refresh_at = now;
        control.starter_renewed_at = now;
        control.correlation_id = 41;
        control.mode = mode;
        v.continuous_control = control;
        inner.vehicles.emplace(v.vehicle_key, std::move(v));
}

struct Fixture {
    // Declared ahead of inner, since members are initialised in this order and inner is built from
    // this clock.
    model::testing::ManualClock clock;
    model::TessnetMonitorInner inner{clock.clock()};
    std::uint64_t now_ms = 0;

    explicit Fixture(Mode mode) {
        // Set before now_ms is read and the vehicle is stamped. It must be large enough for the
        // cases to subtract up to 2501 from the unsigned now_ms without wrapping below zero.
        clock.set_wall_ms(1'000'000);
        now_ms = inner.now_ms();
        populate(inner, mode);
    }

    model::VehicleContext& vehicle() { return inner.vehicles.at("c1::v"); }

    // Time stands still here: cases move the stamps, while the clock and the saved now_ms stay as
    // they were, so limits can be hit to the millisecond.
    std::optional<std::string> reason() {
        return stop_reason(inner, vehicle(), clock.steady_now(), now_ms);
    }
};

TEST(DirectControlDecision, EachCheckStopsWithItsReason) {
    struct Case {
        const char* name;
        Mode mode;
        std::function<void(Fixture&)> change;
        std::optional<std::string> reason;
    };
    const std::string stack = "vehicle control stack is no longer ready";
    // With now_ms at 1,000,000, a UGV state stamped 997,500 is still fresh and one stamped 997,499
    // is not; a stamp 9000 ms ahead counts as fresh. A detached UAV is reported as stale odometry
    // and a detached gimbal under its own reason, because they take different branches in
    // stop_reason.
    const Case cases[] = {
        {"fit uav", Mode::uav_direct_control, [](Fixture&) {}, std::nullopt},
        {"fit ugv", Mode::ugv_velocity_lease, [](Fixture&) {}, std::nullopt},
        {"fit gimbal", Mode::gimbal_control, [](Fixture&) {}, std::nullopt},
        {"landed", Mode::uav_direct_control, [](Fixture& f) { f.vehicle().flight_control_state->landed = true; }, stack},
        {"manual override", Mode::uav_direct_control,
         [](Fixture& f) { f.vehicle().flight_control_state->manual_override = true; }, stack},
        {"fsm 4", Mode::uav_direct_control, [](Fixture& f) { f.vehicle().uav_control_state->fsm_state = 4; }, stack},
        {"fsm 5", Mode::uav_direct_control, [](Fixture& f) { f.vehicle().uav_control_state->fsm_state = 5; },
         std::nullopt},
        {"no capability", Mode::uav_direct_control, [](Fixture& f) { f.vehicle().capabilities.clear(); }, stack},
        {"ugv state 2500 ms old", Mode::ugv_velocity_lease,
         [](Fixture& f) { f.vehicle().ugv_control_state->received_at_ms = f.now_ms - 2500; }, std::nullopt},
        {"ugv state 2501 ms old", Mode::ugv_velocity_lease,
         [](Fixture& f) { f.vehicle().ugv_control_state->received_at_ms = f.now_ms - 2501; }, stack},
        {"ugv state from the future", Mode::ugv_velocity_lease,
         [](Fixture& f) { f.vehicle().ugv_control_state->received_at_ms = f.now_ms + 9000; }, std::nullopt},
        {"detached uav", Mode::uav_direct_control, [](Fixture& f) { f.vehicle().attached = false; },
         "controller odometry is stale"},
        {"no localization", Mode::ugv_velocity_lease, [](Fixture& f) { f.vehicle().localization.reset(); },
         "controller odometry is stale"},
        {"detached gimbal", Mode::gimbal_control, [](Fixture& f) { f.vehicle().attached = false; },
         "vehicle is detached"},
        {"gimbal unsupported", Mode::gimbal_control, [](Fixture& f) { f.vehicle().gimbal_supported = false; }, stack},
        {"interrupted", Mode::uav_direct_control,
         [](Fixture& f) { f.inner.connections.at("c1").state = model::ConnectionState::interrupted; },
         "TessNet connection is not active"},
        {"operator disconnect", Mode::gimbal_control,
         [](Fixture& f) { f.inner.connections.at("c1").manual_disconnect = true; }, "TessNet connection is not active"},
        {"lease exactly 15 s", Mode::uav_direct_control,
         [](Fixture& f) {
             // This equals now + kLeaseMargin, and the <= in stop_reason counts equality as too
             // short; the next case adds one millisecond and passes.
             f.vehicle().authority_leases.at("com.kestrane.vantor").expires_at = f.clock.steady_now() + 15s;
         },
         "authority lease is not safely valid"},
        {"lease 15.001 s", Mode::uav_direct_control,
         [](Fixture& f) {
             f.vehicle().authority_leases.at("com.kestrane.vantor").expires_at = f.clock.steady_now() + 15001ms;
         },
         std::nullopt},
        {"renewal in flight", Mode::uav_direct_control,
         [](Fixture& f) { f.vehicle().authority_leases.at("com.kestrane.vantor").pending = true; }, std::nullopt},
        {"starter silent 1500 ms", Mode::ugv_velocity_lease,
         [](Fixture& f) { f.vehicle().continuous_control->starter_renewed_at = f.clock.steady_now() - 1500ms; },
         std::nullopt},
        {"starter silent 1501 ms", Mode::gimbal_control,
         [](Fixture& f) { f.vehicle().continuous_control->starter_renewed_at = f.clock.steady_now() - 1501ms; },
         "console stopped renewing"},
        {"starter silent, vehicle landed", Mode::uav_direct_control,
         [](Fixture& f) {
             // Two checks fail at once here. The stack check runs before the silence check, so its
             // reason wins; swapping them would also make tick send a stop to the vehicle.
             f.vehicle().continuous_control->starter_renewed_at = f.clock.steady_now() - 5s;
             f.vehicle().flight_control_state->landed = true;
         },
         stack},
        {"revalidation", Mode::ugv_velocity_lease,
         [](Fixture& f) { f.vehicle().authority_leases.at("org.tessnet.mobility").requires_revalidation = true; },
         "authority lease is not safely valid"},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps one change from leaking into the next.
        Fixture f(c.mode);
        c.change(f);
        EXPECT_EQ(f.reason(), c.reason) << c.name;
    }
}

TEST(DirectControlDecision, AControlFallsDueAtItsRefreshTime) {
    Fixture f(Mode::uav_direct_control);
    const auto now = f.clock.steady_now();
    // The control is fit but 10 ms early, so it belongs in neither list. Below, a refresh time
    // equal to now is already due.
    f.vehicle().continuous_control->next_refresh_at = now + 10ms;
    auto d = decide(f.inner, now, f.now_ms);
    EXPECT_TRUE(d.due.empty());
    EXPECT_TRUE(d.stops.empty());
    f.vehicle().continuous_control->next_refresh_at = now;
    d = decide(f.inner, now, f.now_ms);
    // ASSERT ends the test on a wrong size, before the reads of d.due[0] could go out of range.
    ASSERT_EQ(d.due.size(), 1u);
    EXPECT_EQ(d.due[0].vehicle_key, "c1::v");
    EXPECT_EQ(d.due[0].entity_uid, "v");
    // 41 is the correlation id set by populate; decide hands it on as the action id.
    EXPECT_EQ(d.due[0].action_id, 41u);
    EXPECT_EQ(d.due[0].payload, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(DirectControlDecision, ATickStopsALandedVehiclesControlWithOneLogLine) {
    model::testing::ManualClock clock;
    auto state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
        populate(inner, Mode::uav_direct_control);
        // The control is also due, so without the landed flag this pass would try a re-send
        // instead.
        inner.vehicles.at("c1::v").flight_control_state->landed = true;
    });
    tick(*state);
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
        EXPECT_FALSE(inner.vehicles.at("c1::v").continuous_control);
        // On a mismatch ASSERT leaves just this lambda, which keeps the reads of logs[0] within
        // range. The level is warn because the control was judged unfit; a failed re-send logs an
        // error.
        ASSERT_EQ(inner.logs.size(), 1u);
        EXPECT_EQ(inner.logs[0].level, "warn");
        EXPECT_EQ(inner.logs[0].source, "direct-control");
        EXPECT_EQ(inner.logs[0].message,
                  "native direct-control renewal stopped for c1::v action #41: vehicle control stack is no longer ready");
    });
}

TEST(DirectControlDecision, ARefusedResendEndsTheControlWithAnError) {
    model::testing::ManualClock clock;
    auto state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { populate(inner, Mode::uav_direct_control); });
    tick(*state);  // no runtime: the publisher refuses
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
        EXPECT_FALSE(inner.vehicles.at("c1::v").continuous_control);
        ASSERT_EQ(inner.logs.size(), 1u);
        EXPECT_EQ(inner.logs[0].level, "error");
        // rfind with start 0 matches at the beginning or not at all. The rest of the line is the
        // publisher's own error text, which the test leaves open.
        EXPECT_EQ(inner.logs[0].message.rfind("native direct-control renewal stopped for c1::v action #41: ", 0), 0u);
    });
    // With the control cleared, the second pass has nothing to send, so a refused send is neither
    // retried nor logged again.
    tick(*state);
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { EXPECT_EQ(inner.logs.size(), 1u); });
}

}  // namespace
}  // namespace tessnet_monitor::runtime::direct_control_coordinator
