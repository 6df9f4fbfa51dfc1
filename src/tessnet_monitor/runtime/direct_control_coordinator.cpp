/*
 * Keeps running continuous controls alive by sending their start goals again, and ends those that
 * fail a check. A pass begins in tick, which under one hold of the state lock expires unanswered
 * goals, takes the verdicts of decide and clears the controls that must end; stop_reason judges a
 * single vehicle. Sending follows with that hold released, so the result of a re-send is applied
 * after looking up the vehicle and action id again. run repeats the pass until its stop flag is
 * set.
 */
#include "tessnet_monitor/runtime/direct_control_coordinator.hpp"

#include <algorithm>

#include "async/wait_clock.hpp"
#include "tessnet_monitor/actions/commands.hpp"
#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "tessnet_monitor/runtime/feedback_handler.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::direct_control_coordinator {

namespace {

using model::TessnetMonitorInner;
using Mode = model::ContinuousControl::Mode;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::uint8_t kActionFamily = 5;
constexpr std::uint8_t kStartGoal = 1;
constexpr std::uint32_t kResendTtlMs = 8000;
constexpr const char* kSource = "direct-control";
constexpr const char* kGimbalCapability = "com.kestrane.vantor.gimbal.v1";
// tick compares the reason with this constant to pick the stops that are also sent to the vehicle,
// so stop_reason must return exactly this text.
constexpr const char* kStarterSilent = "console stopped renewing";

bool has_capability(const model::VehicleContext& v, const char* id) {
    return std::find(v.capabilities.begin(), v.capabilities.end(), id) != v.capabilities.end();
}

// An empty block is not fresh. The limit itself still passes: with a limit of 2500 ms, a report
// 2500 ms old is fresh and one of 2501 ms is not.
template <class Block>
bool fresh(const std::optional<Block>& block, std::uint64_t now_ms) {
    return block && model::age_at(block->received_at_ms, now_ms) <= model::snapshot_fresh_for_ms;
}

bool control_stack_ready(const model::VehicleContext& v, Mode mode, std::uint64_t now_ms) {
    const model::VehicleKind kind = model::VehicleKind::parse(v.agent_type);
    switch (mode) {
        case Mode::uav_direct_control:
            // fresh comes before the field reads because it also proves that the optional holds a
            // value; && stops there when it is empty.
            return kind == model::VehicleKind::uav && has_capability(v, "com.kestrane.vantor.uav.direct-control.v1") &&
                   fresh(v.uav_control_state, now_ms) &&
                   (v.uav_control_state->fsm_state == 3 || v.uav_control_state->fsm_state == 5) &&
                   fresh(v.flight_control_state, now_ms) && v.flight_control_state->armed &&
                   !v.flight_control_state->landed && !v.flight_control_state->manual_override;
        case Mode::ugv_velocity_lease:
            return kind == model::VehicleKind::ugv && has_capability(v, "com.kestrane.vantor.ugv.velocity-lease.v1") &&
                   fresh(v.ugv_control_state, now_ms) && v.ugv_control_state->odom_ready &&
                   (v.ugv_control_state->control_state == 1 || v.ugv_control_state->control_state == 2);
        case Mode::gimbal_control:
            return kind == model::VehicleKind::uav && v.gimbal_supported && has_capability(v, kGimbalCapability) &&
                   fresh(v.gimbal_state, now_ms);
    }
    return false;
}

std::string stopped_text(const std::string& vehicle_key, std::uint64_t action_id, const std::string& reason) {
    return "native direct-control renewal stopped for " + vehicle_key + " action #" + std::to_string(action_id) +
           ": " + reason;
}

// A control stopped because its starter fell silent is ended on the vehicle too, at once:
// left to run out, the vehicle's own goal lease (750 ms from a console) would keep it moving
// past the 1500 ms its operator was given.
struct DeadManStop {
    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    Mode mode = Mode::uav_direct_control;
    std::uint64_t action_id = 0;
};

// Failures are logged and not retried, since tick has already cleared the control. It takes the
// state lock itself, so tick calls it after its own hold has ended.
void send_dead_man_stop(model::MonitorState& state, const DeadManStop& stop) {
    auto envelope = actions::control_stop_envelope(stop.mode, stop.action_id);
    if (auto* error = std::get_if<model::ReplyError>(&envelope)) {
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            model::push_log(inner, "error", kSource, stopped_text(stop.vehicle_key, stop.action_id, "stop not built: " + error->text));
        });
        return;
    }
    const auto& e = std::get<actions::ActionEnvelope>(envelope);
    // Publishing and labelling share one hold, so no other holder of the lock sees the sent
    // message without its label.
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        auto sent = publish_connection_locked(inner, stop.connection_id, kActionFamily, e.action_operation,
                                              tessnet::v2::Target::entity({stop.entity_uid}), e.type_ref, e.payload,
                                              e.correlation_id, kResendTtlMs, "");
        if (!sent) {
            model::push_log(inner, "error", kSource, stopped_text(stop.vehicle_key, stop.action_id, "stop not sent: " + sent.error()));
            return;
        }
        // The hold is a goal of its own: its updates carry a label like any command's.
        const auto v = inner.vehicles.find(stop.vehicle_key);
        // A zero correlation id means the envelope does not refer to the running action. The
        // vehicle may have left the map since the decision.
        if (e.correlation_id == 0 && v != inner.vehicles.end()) {
            v->second.action_labels.insert_or_assign(sent->message_id, e.action_id);
        }
    });
}

// Both parameters are taken by value so the coroutine frame holds its own copies; references could
// dangle once spawn_direct_control_coordinator has returned.
boost::asio::awaitable<void> run(model::SharedMonitorState state, model::StopFlag stop) {
    while (!stop->load()) {
        tick(*state);
        auto waits = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
        // The deadline counts from the end of the pass, so a pass of 20 ms gives a period of about
        // 70 ms.
        auto sleeping = vantor::async::async_sleep_until(waits, vantor::async::clock_now(waits) + kPause);
        co_await std::move(sleeping);
    }
}

}  // namespace

// The control must be set, as it is dereferenced unchecked; decide skips vehicles without one. The
// first check to fail names the reason. now times leases and renewals, while now_ms times the
// received reports.
std::optional<std::string> stop_reason(const TessnetMonitorInner& inner, const model::VehicleContext& v, Instant now,
                                       std::uint64_t now_ms) {
    const model::ContinuousControl& control = *v.continuous_control;
    // Gimbal control does not need odometry, so attachment is checked by itself; in the other
    // modes a detached vehicle already fails local_control_ready.
    if (control.mode == Mode::gimbal_control) {
        if (!control_stack_ready(v, control.mode, now_ms)) return "vehicle control stack is no longer ready";
        if (!v.attached) return "vehicle is detached";
    } else {
        if (!v.local_control_ready(now)) return "controller odometry is stale";
        if (!control_stack_ready(v, control.mode, now_ms)) return "vehicle control stack is no longer ready";
    }
    const auto c = inner.connections.find(v.connection_id);
    if (c == inner.connections.end() || !c->second.is_active()) {
        return "TessNet connection is not active";
    }
    const auto lease = v.authority_leases.find(control.authority_scope);
    if (lease == v.authority_leases.end() || lease->second.state != "CONTROLLER" ||
        lease->second.requires_revalidation || lease->second.expires_at <= now + kLeaseMargin) {
        return "authority lease is not safely valid";
    }
    // The dead-man: silence from the starter means its operator let go, or its console or
    // client is gone; the station stops feeding the vehicle and ends the control on it.
    if (now - control.starter_renewed_at > model::ContinuousControl::starter_silence_limit) {
        return std::string(kStarterSilent);
    }
    return std::nullopt;
}

// Changes nothing in the state. A vehicle gives at most one entry, and a stop wins over a due
// refresh; the entries hold copies, so they can be used after the lock is released.
Decisions decide(const TessnetMonitorInner& inner, Instant now, std::uint64_t now_ms) {
    Decisions out;
    for (const auto& [key, v] : inner.vehicles) {
        if (!v.continuous_control) continue;
        const model::ContinuousControl& control = *v.continuous_control;
        if (auto reason = stop_reason(inner, v, now, now_ms)) {
            out.stops.push_back({key, control.correlation_id, std::move(*reason)});
        } else if (control.next_refresh_at <= now) {
            out.due.push_back({key, v.connection_id, v.entity_uid, control.message_type, control.payload,
                               control.correlation_id});
        }
    }
    return out;
}

void tick(model::MonitorState& state) {
    std::vector<DeadManStop> dead_man;
    const Decisions decisions = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        // Goals the vehicle never answered end here too, on the same beat.
        feedback_handler::expire_unanswered(inner);
        Decisions d = decide(inner, inner.clock.steady_now(), inner.now_ms());
        for (const Stop& s : d.stops) {
            model::VehicleContext& v = inner.vehicles.at(s.vehicle_key);
            auto& control = v.continuous_control;
            if (!control || control->correlation_id != s.action_id) continue;
            // The mode has to be copied before the reset below destroys the control.
            if (s.reason == kStarterSilent) {
                dead_man.push_back({s.vehicle_key, v.connection_id, v.entity_uid, control->mode, s.action_id});
            }
            control.reset();
            model::push_log(inner, "warn", kSource, stopped_text(s.vehicle_key, s.action_id, s.reason));
        }
        return d;
    });
    for (const DeadManStop& stop : dead_man) send_dead_man_stop(state, stop);
    for (const DueRefresh& r : decisions.due) {
        auto sent = publish_connection(state, r.connection_id, kActionFamily, kStartGoal,
                                       tessnet::v2::Target::entity({r.entity_uid}), r.type_ref, r.payload,
                                       r.action_id, kResendTtlMs, "");
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            const auto v = inner.vehicles.find(r.vehicle_key);
            if (v == inner.vehicles.end()) return;
            auto& control = v->second.continuous_control;
            // The lock was free during the send, so the control may have ended or given way to a
            // newer action, which this result must not touch.
            if (!control || control->correlation_id != r.action_id) return;
            if (sent) {
                // Counted from the send, not from the old due time, so delays do not pile up into
                // a burst: due at 200 ms and sent at 230 ms, it is next due at 430 ms.
                control->next_refresh_at = inner.clock.steady_now() + model::ContinuousControl::refresh_interval;
            } else {
                control.reset();
                model::push_log(inner, "error", kSource, stopped_text(r.vehicle_key, r.action_id, sent.error()));
            }
        });
    }
}

// The loop and the caller share the returned flag; setting it ends the loop at its next check, not
// in the middle of a pass or a sleep.
model::StopFlag spawn_direct_control_coordinator(const model::SharedMonitorState& state,
                                                 vantor::async::Executor& executor) {
    model::StopFlag stop = model::make_stop_flag();
    executor.spawn("tessnet-direct-control", run(state, stop));
    return stop;
}

}  // namespace tessnet_monitor::runtime::direct_control_coordinator
