/*
 * Turns one console command into a published action on the vehicle's connection, and answers with
 * the ids that publishing gave it. rules_of maps the command's type to a row of requirements, and
 * send_command works through them in a fixed order: checks, authority, envelope, publication,
 * record. The monitor lock is taken afresh for each step and is not held across the authority
 * wait, so a renewal's control is looked up again after it. A continuous control is recorded on
 * the vehicle once sent, and later renewals, cancels and holds find it there by correlation id or
 * by mode.
 */
#include "tessnet_monitor/actions/commands.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "tessnet_monitor/runtime/vendor_gates.hpp"
#include "tessnet_monitor/actions/action_payload.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "tessnet_monitor/runtime/feedback_handler.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::actions {

namespace {

namespace ops = model::types::operations;
using C = TessnetMonitorCommand;
using model::ReplyError;
using model::TessnetMonitorInner;
using Mode = model::ContinuousControl::Mode;

constexpr std::uint8_t kActionFamily = 5;
constexpr std::uint32_t kActionTtlMs = 8000;
constexpr const char* kVantorVendor = "com.kestrane.vantor";
constexpr const char* kMobility = "org.tessnet.mobility";

// What a kind needs of its vehicle, and what it runs under.
struct KindRules {
    // A row that names a kind must name a capability too: check_entity runs when the kind is set
    // and then uses both, and a null capability would be undefined behaviour in its string
    // comparison.
    std::optional<model::VehicleKind> entity_kind;
    const char* capability = nullptr;
    // Empty skips check_vendor_minor altogether.
    std::optional<std::uint16_t> minimum_vendor_minor;
    // Takes effect only if the command also carries a non-empty expected_controller_frame_id.
    bool compares_frame = false;
    const char* scope = kVantorVendor;  // null: a cancel, which needs no authority step
    // A mode here switches on the renewal checks and makes send_command record the control after
    // sending it.
    std::optional<Mode> continuous;
};

// The rows are filled by position: kind, capability, minor, frame comparison, scope, mode. A new
// field belongs at the end, or the values of the rows shift. A command type without a branch of
// its own takes the last one, which asks for authority under the default scope and nothing more
// from this table.
KindRules rules_of(const C& command) {
    using K = model::VehicleKind;
    return std::visit(
        [](const auto& c) -> KindRules {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::UavDirectControl>) {
                // A lease of 0 makes this a one-off goal: it is published but not recorded as a
                // running control. With a lease of 500 the same command becomes continuous.
                return {{}, nullptr, {}, true, kVantorVendor,
                        c.lease_ms != 0 ? std::optional<Mode>(Mode::uav_direct_control) : std::nullopt};
            } else if constexpr (std::is_same_v<T, C::UavWaypointMission>) {
                return {{}, nullptr, 2, true, kVantorVendor, {}};
            } else if constexpr (std::is_same_v<T, C::UavNavGoal>) {
                return {K::uav, "com.kestrane.vantor.uav.nav-goal.v1", 3, true, kVantorVendor, {}};
            } else if constexpr (std::is_same_v<T, C::UgvMovePoint>) {
                return {K::ugv, "com.kestrane.vantor.ugv.move-point.v1", 5, true, kMobility, {}};
            } else if constexpr (std::is_same_v<T, C::UgvVelocity>) {
                return {K::ugv, "com.kestrane.vantor.ugv.velocity-lease.v1", 5, true, kMobility,
                        c.lease_ms != 0 ? std::optional<Mode>(Mode::ugv_velocity_lease) : std::nullopt};
            } else if constexpr (std::is_same_v<T, C::UgvHold>) {
                return {K::ugv, "com.kestrane.vantor.ugv.hold.v1", 5, false, kMobility, {}};
            } else if constexpr (std::is_same_v<T, C::UgvNavGoal>) {
                return {K::ugv, "com.kestrane.vantor.ugv.nav-goal.v1", 6, true, kMobility, {}};
            } else if constexpr (std::is_same_v<T, C::UgvWaypointMission>) {
                return {K::ugv, "com.kestrane.vantor.ugv.waypoint-mission.v1", 6, true, kMobility, {}};
            } else if constexpr (std::is_same_v<T, C::UgvReturnHome>) {
                return {K::ugv, "com.kestrane.vantor.ugv.return-home.v1", 6, false, kMobility, {}};
            } else if constexpr (std::is_same_v<T, C::CancelUavAction>) {
                // Cancelling a waypoint mission needs minor 2 and cancelling a navigation goal
                // needs 3, the same as starting them. Other action kinds leave the minimum empty,
                // so their cancel goes out without the version check.
                std::optional<std::uint16_t> minor;
                if (c.action_kind == ops::TessnetUavActionKind::waypoint_mission) minor = 2;
                if (c.action_kind == ops::TessnetUavActionKind::nav_goal) minor = 3;
                return {{}, nullptr, minor, false, nullptr, {}};
            } else if constexpr (std::is_same_v<T, C::CancelUgvAction>) {
                return {{}, nullptr, 5, false, nullptr, {}};
            } else if constexpr (std::is_same_v<T, C::CancelUgvPlanning>) {
                return {{}, nullptr, 6, false, nullptr, {}};
            } else if constexpr (std::is_same_v<T, C::GimbalRate>) {
                // No lease is consulted here, unlike the two velocity-style controls: a gimbal
                // rate command is continuous whatever it carries.
                return {K::uav, "com.kestrane.vantor.gimbal.v1", 4, false, kVantorVendor, Mode::gimbal_control};
            } else if constexpr (std::is_same_v<T, C::GimbalAngle> || std::is_same_v<T, C::GimbalCenter> ||
                                 std::is_same_v<T, C::GimbalZoomAbsolute>) {
                return {K::uav, "com.kestrane.vantor.gimbal.v1", 4, false, kVantorVendor, {}};
            } else if constexpr (std::is_same_v<T, C::CancelGimbalRate>) {
                // This cancel skips authority like the others, but it still has to pass the kind,
                // capability and version checks.
                return {K::uav, "com.kestrane.vantor.gimbal.v1", 4, false, nullptr, {}};
            } else {
                // Takeoff, land, hover, emergency kill, UAV return home.
                return {};
            }
        },
        command.value);
}

// The correlation id a command carries, and the expected controller frame.
std::optional<std::uint64_t> correlation_of(const C& command) {
    return std::visit(
        [](const auto& c) -> std::optional<std::uint64_t> {
            // The choice rests on the member's name alone. A new command type takes part by having
            // a correlation_id, and renaming that member would quietly make its renewals look like
            // new goals.
            if constexpr (requires { c.correlation_id; }) {
                return c.correlation_id;
            } else {
                return std::nullopt;
            }
        },
        command.value);
}

std::optional<std::string> expected_frame_of(const C& command) {
    return std::visit(
        [](const auto& c) -> std::optional<std::string> {
            // As with the correlation id, the member's presence decides. A command without it
            // yields an empty result, which step 9 reads as nothing to compare.
            if constexpr (requires { c.expected_controller_frame_id; }) {
                return c.expected_controller_frame_id;
            } else {
                return std::nullopt;
            }
        },
        command.value);
}

// A cancel of a continuous control ends it here, before any check, and stays done.
std::optional<Mode> cancelled_mode(const C& command) {
    // Cancels of missions, navigation goals and other one-off actions yield no mode and leave a
    // running control alone. send_command only asks whether there is a mode; which control ends is
    // settled by its correlation id.
    if (const auto* uav = std::get_if<C::CancelUavAction>(&command.value)) {
        if (uav->action_kind == ops::TessnetUavActionKind::direct_control) return Mode::uav_direct_control;
    } else if (const auto* ugv = std::get_if<C::CancelUgvAction>(&command.value)) {
        if (ugv->action_kind == ops::TessnetUgvActionKind::velocity) return Mode::ugv_velocity_lease;
    } else if (std::holds_alternative<C::CancelGimbalRate>(command.value)) {
        return Mode::gimbal_control;
    }
    return std::nullopt;
}

// The flight controller's control state while the vehicle is emergency-stopped.
constexpr std::uint8_t kEmergencyStopControlState = 6;

// Goals that would fly or move a UAV: refused while the vehicle reports an emergency stop,
// whichever console or client sends them (another kill, the cancels and the gimbal stay).
bool flies(const C& command) {
    // The list is kept by hand: a command type absent from it skips the emergency stop check, so a
    // new goal that moves a UAV has to be added.
    return std::holds_alternative<C::Takeoff>(command.value) || std::holds_alternative<C::Land>(command.value) ||
           std::holds_alternative<C::Hover>(command.value) || std::holds_alternative<C::UavDirectControl>(command.value) ||
           std::holds_alternative<C::UavWaypointMission>(command.value) ||
           std::holds_alternative<C::UavNavGoal>(command.value) || std::holds_alternative<C::UavReturnHome>(command.value);
}

// Only a reported state of 6 refuses. An unknown vehicle, or one with no flight control state yet,
// passes this check and is left to the later steps.
std::optional<ReplyError> check_not_stopped(TessnetMonitorInner& inner, const std::string& vehicle_key) {
    const auto found = inner.vehicles.find(vehicle_key);
    if (found == inner.vehicles.end()) return std::nullopt;
    const auto& flight = found->second.flight_control_state;
    if (flight && flight->control_state == kEmergencyStopControlState) {
        return ReplyError{"vehicle reports an emergency stop (control state 6); restart its system before flying it again"};
    }
    return std::nullopt;
}

std::string renewal_ended_text(std::uint64_t action_id) {
    return "continuous control #" + std::to_string(action_id) + " is no longer active; start it again";
}

const char* kind_text(model::VehicleKind kind) { return kind == model::VehicleKind::ugv ? "ugv" : "uav"; }

// Needs rules.entity_kind to be set, since it is dereferenced unchecked. The kind is tested before
// the capability, so a UGV command sent to a UAV is told about the wrong kind and not about a
// missing capability.
std::optional<ReplyError> check_entity(TessnetMonitorInner& inner, const std::string& vehicle_key,
                                       const KindRules& rules) {
    const auto found = inner.vehicles.find(vehicle_key);
    if (found == inner.vehicles.end()) return ReplyError{"vehicle is not managed by TessNet"};
    const model::VehicleContext& v = found->second;
    if (model::VehicleKind::parse(v.agent_type) != *rules.entity_kind) {
        return ReplyError{std::string("command requires a ") + kind_text(*rules.entity_kind) + " entity"};
    }
    if (std::find(v.capabilities.begin(), v.capabilities.end(), rules.capability) == v.capabilities.end()) {
        return ReplyError{std::string("connected Bridge does not advertise required capability: ") + rules.capability};
    }
    return std::nullopt;
}

// Takes the lock itself, so it must not be called from inside with_monitor_state. The connection
// is looked up again because it can have gone since its id was read.
std::optional<ReplyError> check_vendor_minor(model::MonitorState& state, const std::string& connection_id,
                                             std::uint16_t minor) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<ReplyError> {
        const auto c = inner.connections.find(connection_id);
        if (c == inner.connections.end()) return ReplyError{kConnectionGoneText};
        return runtime::vendor_profile_refusal(inner, c->second, minor);
    });
}

}  // namespace

ActionOr control_stop_envelope(Mode mode, std::uint64_t action_id) {
    switch (mode) {
        case Mode::uav_direct_control:
            return special::action_payload(C{C::CancelUavAction{ops::TessnetUavActionKind::direct_control, action_id}});
        case Mode::gimbal_control: return special::action_payload(C{C::CancelGimbalRate{action_id}});
        // A velocity lease is stopped by a hold, not by a cancel, so action_id goes unused here
        // and the frame is left empty. The other two modes name the control they stop.
        case Mode::ugv_velocity_lease: return action_payload_with_frame(C{C::UgvHold{}}, "");
    }
    // Reached only by a value that is none of the enumerators above.
    return ReplyError{"unknown continuous control"};
}

boost::asio::awaitable<model::ReplyOr<TessnetMonitorCommandAck>> send_command(model::SharedMonitorState state,
                                                                              std::string vehicle_key,
                                                                              TessnetMonitorCommand command) {
    // This bound is tested before step 1, so a refused id leaves the state untouched.
    const std::optional<std::uint64_t> correlation = correlation_of(command);
    if (correlation && *correlation > kMaxConsoleActionId) {
        co_return ReplyError{"correlation id " + std::to_string(*correlation) +
                             " is not an action id of this station (action ids stay below 2^53)"};
    }
    // 1. A cancel ends the continuous control it names at once, whatever follows.
    if (const auto mode = cancelled_mode(command); mode && correlation) {
        // The id must match: if control 41 is running, a late cancel of 40 leaves it alone. The
        // cancel message itself still goes through the steps below.
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            const auto v = inner.vehicles.find(vehicle_key);
            if (v == inner.vehicles.end()) return;
            auto& control = v->second.continuous_control;
            if (control && control->correlation_id == *correlation) control.reset();
        });
    }
    // 2. and 3.
    const KindRules rules = rules_of(command);
    // Commands whose row names no kind, such as takeoff or a direct control, skip both the kind
    // and the capability check.
    if (rules.entity_kind) {
        auto refused = model::with_monitor_state(
            *state, [&](TessnetMonitorInner& inner) { return check_entity(inner, vehicle_key, rules); });
        if (refused) co_return std::move(*refused);
    }
    if (flies(command)) {
        auto stopped = model::with_monitor_state(
            *state, [&](TessnetMonitorInner& inner) { return check_not_stopped(inner, vehicle_key); });
        if (stopped) co_return std::move(*stopped);
    }
    // 4. A hold ends a UGV velocity lease, whatever follows.
    if (std::holds_alternative<C::UgvHold>(command.value)) {
        // Matched by mode and not by id, so whichever velocity lease is running ends, while a
        // control of another mode stays. It comes after the entity check, so a hold refused there
        // leaves the lease as it was.
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            const auto v = inner.vehicles.find(vehicle_key);
            if (v == inner.vehicles.end()) return;
            auto& control = v->second.continuous_control;
            if (control && control->mode == Mode::ugv_velocity_lease) control.reset();
        });
    }
    // A renewal only keeps a running control alive: once the control has ended (its starter
    // fell silent, the vehicle ended it, a newer control replaced it) a late renewal, say from
    // a console that froze and woke up, must not start the vehicle moving again.
    if (rules.continuous && correlation) {
        // A command without a correlation id is a start and does not come here. A missing vehicle
        // is not refused at this point, only a vehicle whose control is absent or runs under
        // another id.
        auto ended = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> std::optional<ReplyError> {
            const auto v = inner.vehicles.find(vehicle_key);
            if (v == inner.vehicles.end()) return std::nullopt;
            const auto& control = v->second.continuous_control;
            if (control && control->correlation_id == *correlation) return std::nullopt;
            return ReplyError{renewal_ended_text(*correlation)};
        });
        if (ended) co_return std::move(*ended);
    }
    // 5.
    if (rules.scope != nullptr) {
        // The one place where this coroutine suspends. The lock is free meanwhile, so the vehicle,
        // its connection and its control can change or vanish, which is why the context is read
        // only afterwards. A null scope goes straight on.
        auto ensuring = ensure_authority(state, vehicle_key, rules.scope);
        auto authority = co_await std::move(ensuring);
        if (auto* error = std::get_if<ReplyError>(&authority)) co_return std::move(*error);
    }
    // 6.
    auto looked_up = vehicle_context(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&looked_up)) co_return std::move(*error);
    // The steps from here to publication share this one snapshot, so the frame compared in step 9
    // is the frame the payload is built with in step 10.
    const VehicleActionContext context = std::get<VehicleActionContext>(std::move(looked_up));
    // 7.
    auto localized = validate_localization_context(command, context.localization_ready);
    if (auto* error = std::get_if<ReplyError>(&localized)) co_return std::move(*error);
    // 8.
    if (rules.minimum_vendor_minor) {
        if (auto refused = check_vendor_minor(*state, context.connection_id, *rules.minimum_vendor_minor)) {
            co_return std::move(*refused);
        }
    }
    // 9.
    if (rules.compares_frame) {
        // An empty expected frame means the sender does not ask for the comparison, and the
        // command goes on.
        if (const auto expected = expected_frame_of(command); expected && !expected->empty()) {
            // Called for its refusal alone: an unusable current frame is reported as such and not
            // as a change of frame.
            auto current = required_navigation_frame(context.navigation_frame_id);
            if (auto* error = std::get_if<ReplyError>(&current)) co_return std::move(*error);
            // A goal given in "map" would mean another place in "odom", so any difference between
            // the two names refuses it.
            if (*expected != context.navigation_frame_id) {
                co_return ReplyError{"controller reference frame changed before send; expected_controller_frame=" +
                                     *expected + "; current_controller_frame=" + context.navigation_frame_id};
            }
        }
    }
    // 10.
    auto built = action_payload_with_frame(std::move(command), context.navigation_frame_id);
    if (auto* error = std::get_if<ReplyError>(&built)) co_return std::move(*error);
    // The command has been moved from by now. What follows must read the envelope and the rules,
    // not the command.
    ActionEnvelope envelope = std::get<ActionEnvelope>(std::move(built));
    // A renewal that repeats the running control unchanged only says its starter is still
    // there: the coordinator keeps the vehicle's stream at one goal per 200 ms, so the renewal
    // is not sent again, and the log is not written four times a second.
    if (rules.continuous && envelope.correlation_id != 0) {
        // The comparison and the renewal of the starter's time share one lock, so the control
        // cannot end or be replaced between them.
        auto kept = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> std::optional<TessnetMonitorCommandAck> {
            const auto v = inner.vehicles.find(vehicle_key);
            if (v == inner.vehicles.end()) return std::nullopt;
            auto& control = v->second.continuous_control;
            // Both type and payload must be equal. A renewal with the same velocity stops here,
            // while one with a new velocity falls through and is published.
            if (!control || control->correlation_id != envelope.correlation_id ||
                control->message_type != envelope.type_ref || control->payload != envelope.payload) {
                return std::nullopt;
            }
            // Only the starter's sign of life moves. next_refresh_at is left alone, so frequent
            // renewals do not push the next refresh back.
            control->starter_renewed_at = inner.clock.steady_now();
            const auto c = inner.connections.find(context.connection_id);
            const std::uint64_t session = c == inner.connections.end() ? 0 : c->second.session_id;
            // The message id is 0 because nothing was published. The last two ids are both the
            // running control's, so the caller can go on renewing under the same one.
            return TessnetMonitorCommandAck{context.connection_id, vehicle_key, session, 0, envelope.correlation_id,
                                            envelope.correlation_id};
        });
        if (kept) co_return std::move(*kept);
    }
    // 11. A renewal goes out only while its control still runs, judged under the lock that
    // publishes it: the authority wait above, and every release of the lock since the first
    // look, leave room for the coordinator's stop (silence, lease, link), a cancel or the
    // vehicle's own end, and a changed renewal sent after one of them would start the vehicle
    // moving again.
    const bool renewal = rules.continuous && envelope.correlation_id != 0;
    // Text returned from this lambda becomes the error side of the result, just like a failed
    // publication. A new goal has correlation id 0 and skips the check.
    auto published = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> runtime::Published<tessnet::v2::MessageHandle> {
        if (renewal) {
            const auto v = inner.vehicles.find(vehicle_key);
            const bool running = v != inner.vehicles.end() && v->second.continuous_control &&
                                 v->second.continuous_control->correlation_id == envelope.correlation_id;
            if (!running) return renewal_ended_text(envelope.correlation_id);
        }
        return runtime::publish_connection_locked(inner, context.connection_id, kActionFamily,
                                                  envelope.action_operation,
                                                  tessnet::v2::Target::entity({context.entity_uid}), envelope.type_ref,
                                                  envelope.payload, envelope.correlation_id, kActionTtlMs, "");
    });
    if (!published) co_return ReplyError{published.error()};
    // 12.
    const std::uint64_t root_action_id =
        envelope.correlation_id != 0 ? envelope.correlation_id : published->message_id;
    // For a new goal the root id is its own message id. If that goal went out as message 70, a
    // renewal published as message 75 carries correlation id 70, and its root stays 70.
    TessnetMonitorCommandAck ack{context.connection_id, vehicle_key,           published->session_id,
                                 published->message_id, published->correlation_id, root_action_id};
    // 13. and 14.
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // The message is already out, so a vehicle that vanished meanwhile only loses its record:
        // the log line is still written and the ack still returned.
        if (const auto v = inner.vehicles.find(vehicle_key); v != inner.vehicles.end()) {
            // A renewal has the same root id as its start, so it overwrites that label and adds no
            // second one.
            v->second.action_labels.insert_or_assign(root_action_id, envelope.action_id);
            // The vehicle's first update can arrive before this record: it named the action
            // "action" for want of a label, which it now has.
            if (const auto s = v->second.action_states.find(root_action_id);
                s != v->second.action_states.end() && s->second.command_kind == "action") {
                s->second.command_kind = envelope.action_id;
            }
            // A new goal is only sent: the vehicle's own update says whether it took it on.
            if (envelope.correlation_id == 0) {
                runtime::feedback_handler::record_sent(v->second, root_action_id, envelope.action_id, inner.now_ms());
            }
            // A renewal's control may have ended since it was published (the vehicle's own
            // end, a cancel): it is not brought back.
            const bool still_running = !renewal || (v->second.continuous_control &&
                                                    v->second.continuous_control->correlation_id == root_action_id);
            // A start always counts as running and replaces whatever control was there. If 80
            // starts while 70 runs, the record becomes 80, and the next renewal of 70 is refused
            // as no longer active.
            if (rules.continuous && still_running) {
                const auto now = inner.clock.steady_now();
                model::ContinuousControl control;
                // The rows that set a mode all name a scope too, so this pointer is not null here.
                // A new continuous row has to keep to that.
                control.authority_scope = rules.scope;
                control.message_type = envelope.type_ref;
                control.payload = envelope.payload;
                // Counted from now because the payload has just gone out, so the first repeat is
                // due one full interval later.
                control.next_refresh_at = now + model::ContinuousControl::refresh_interval;
                // The root id and not this message's own: otherwise the first changed renewal
                // would rename the control, and its starter's next renewal would no longer find
                // it.
                control.correlation_id = root_action_id;
                control.mode = *rules.continuous;
                control.starter_renewed_at = now;
                v->second.continuous_control = std::move(control);
            }
        }
        // Unchanged renewals returned earlier, so this line is written only for actions that were
        // published.
        model::push_log(inner, "info", "action", "Wire v2 action sent: " + vehicle_key);
    });
    co_return ack;
}

}  // namespace tessnet_monitor::actions
