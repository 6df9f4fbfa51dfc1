/*
 * Guards, sends and settles team requests, which are either a goal or the start of a demo. The
 * vehicle, session and roster are captured as a context that travels with the request, and a fresh
 * capture is compared with it before sending and again while the request is pending. Publishing
 * repeats the readiness checks in the same call that sends, then files the request under
 * connection, session and message ID. A reply must match that key and the captured identities to
 * complete the request; a changed context completes it with an error.
 */
#include "tessnet_monitor/runtime/team.hpp"

#include <algorithm>

#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/features/feature_detail.hpp"
#include "tessnet_monitor/model/types/team/team_identity.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"

namespace tessnet_monitor::runtime::team {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::TeamContext;
using model::TeamDemoOperation;
using model::TeamGoalOperation;
using model::TeamOperation;
using model::TeamReply;
using model::types::team::TessnetTeamRole;

// The oldest control state still accepted as current: 2500 ms passes, 2501 ms does not.
constexpr std::uint64_t kFreshMs = 2500;

// A reception time ahead of the clock gives age 0 and so counts as fresh; a plain unsigned
// subtraction would wrap to a huge age.
std::uint64_t age_ms(std::uint64_t now_ms, std::uint64_t received_at_ms) {
    return now_ms > received_at_ms ? now_ms - received_at_ms : 0;
}

std::optional<std::string> attribute(const model::VehicleContext& v, const char* key) {
    const auto found = v.attributes.find(key);
    if (found == v.attributes.end()) return std::nullopt;
    return found->second;
}

bool require_airborne(std::string_view lifecycle_mode) { return lifecycle_mode == "requiresAirborne"; }

// A mode outside these three is refused by check_operation. The two managed modes may also start
// from the ground, whereas "requiresAirborne" may not.
bool known_lifecycle(std::string_view mode) {
    return mode == "requiresAirborne" || mode == "managedTakeoffThenGoal" || mode == "managedTakeoffLand";
}

// The feature details of the connection that advertise `demo_id`, in feature-name order.
std::vector<const model::TessnetFeatureDetail*> advertising(const model::ConnectionContext& c,
                                                            const std::string& demo_id) {
    // The pointers refer into the connection's feature map, so they must not be kept beyond a
    // change to it.
    std::vector<const model::TessnetFeatureDetail*> out;
    for (const auto& [name, detail] : c.feature_details) {
        if (detail.demo_id == demo_id) out.push_back(&detail);
    }
    return out;
}

std::optional<std::string> fresh_mismatch(const TessnetMonitorInner& inner, const TeamContext& context) {
    auto again = capture(inner, context.vehicle_key, context.team.team_id);
    if (auto* error = std::get_if<ReplyError>(&again)) return std::move(error->text);
    // The contexts are compared whole, so a new session on the same vehicle is a mismatch even if
    // the roster is unchanged. If the capture itself fails, its more specific text is returned
    // instead.
    if (std::get<TeamContext>(again) != context) return "Team session, entity or membership changed; refresh before retrying";
    return std::nullopt;
}

}  // namespace

// Builds the context from the current state or returns the first reason it can't. The conditions
// run from the request over the session to the roster and the agent's identity, so the operator
// sees the most basic problem first.
model::ReplyOr<TeamContext> capture(const TessnetMonitorInner& inner, const std::string& vehicle_key,
                                    const std::string& team_id) {
    const std::string trimmed(::vantor::text::trim_white_space(team_id));
    if (trimmed.empty()) return ReplyError{"Team request requires a nonempty teamId"};
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return ReplyError{"Unknown team entity"};
    const model::VehicleContext& v = vehicle->second;
    const model::ConnectionContext* connection = inner.active_connection(v.connection_id);
    if (connection == nullptr) return ReplyError{"Team entity session is inactive"};
    // Attachment has to hold on both sides, in the vehicle's own flag and in the connection's
    // list. "degraded" availability is accepted alongside "online".
    const auto& attached = connection->attached_vehicle_keys;
    if (!v.attached || std::find(attached.begin(), attached.end(), vehicle_key) == attached.end() ||
        (v.availability != "online" && v.availability != "degraded")) {
        return ReplyError{"Team entity must be current, online and attached"};
    }
    auto team = model::types::team::team_identity(v.attributes, v.agent_type);
    if (!team) return ReplyError{"Entity has no declared team"};
    // The trimmed ID is compared, so " alpha " selects team "alpha". A roster that is declared but
    // not valid gets the same refusal as a wrong ID.
    if (!team->valid || team->team_id != trimmed) {
        return ReplyError{"Requested team does not match the entity's configured roster"};
    }
    // Other members of the right team are refused too, because requests go through the planning
    // representative.
    if (team->role != TessnetTeamRole::planning_representative) {
        return ReplyError{"Select this team's planning representative"};
    }
    const auto agent_name = attribute(v, "vantor.agent_name");
    // An absent name and a blank one both become the empty string and share one refusal.
    const std::string name = agent_name ? std::string(::vantor::text::trim_white_space(*agent_name)) : std::string();
    if (name.empty()) return ReplyError{"Missing agent name"};
    const auto agent_id_text = attribute(v, "vantor.agent_id");
    if (!agent_id_text) return ReplyError{"Missing agent ID"};
    const auto agent_id = unsigned_decimal<std::uint32_t>(::vantor::text::trim_white_space(*agent_id_text));
    if (!agent_id) return ReplyError{"Invalid agent ID"};
    // The initializer is positional and must keep the member order of TeamContext. The session ID
    // is what lets a later comparison notice a reconnection.
    return TeamContext{vehicle_key,        v.connection_id,   v.entity_uid, connection->endpoint_uid,
                       connection->peer.id, name,             std::move(*team), connection->session_id,
                       *agent_id};
}

model::ReplyOr<TeamOperation> demo_operation(const TessnetMonitorInner& inner, const TeamContext& context,
                                             std::string demo_id) {
    const auto connection = inner.connections.find(context.connection_id);
    if (connection == inner.connections.end()) return ReplyError{"Team connection is unavailable"};
    // Exactly one advertisement may carry the demo ID; with two, the lifecycle mode would depend
    // on which feature name sorts first.
    const auto found = advertising(connection->second, demo_id);
    if (found.empty()) return ReplyError{"Team demo is not advertised"};
    if (found.size() > 1) return ReplyError{"Team demo advertisement is ambiguous"};
    // The advertised lifecycle mode is stored with the operation, so check_operation can refuse it
    // if the advertisement changes before the send.
    return TeamOperation{TeamDemoOperation{std::move(demo_id), found.front()->lifecycle_mode}};
}

bool profile_supported(const TessnetMonitorInner& inner, const std::string& connection_id,
                       std::uint16_t minimum_minor) {
    return vendor_service_ready(inner, connection_id, minimum_minor);
}

// Returns the reason movement is blocked, or nothing when it may go ahead. Localization comes
// first, then the frame, then the age of both control states, and last the flight condition.
std::optional<std::string> movement_ready(const TessnetMonitorInner& inner, const TeamContext& context,
                                          const std::optional<std::string>& frame_id, bool airborne_required) {
    const auto vehicle = inner.vehicles.find(context.vehicle_key);
    if (vehicle == inner.vehicles.end()) return "Unknown team entity";
    const model::VehicleContext& v = vehicle->second;
    const auto steady_now = inner.clock.steady_now();
    const auto& l = v.localization;
    // The pose must come from the context's own session, so one left over from an earlier session
    // does not count. Its validity is judged on the steady clock, whereas the ages below use
    // `now_ms`.
    const bool trusted = v.attached && l && l->pose && l->is_valid(steady_now) && l->scene_from_local &&
                         l->session_id == context.session_id;
    if (!trusted) return "trusted local localization is unavailable; movement is blocked";
    // Just the requested frame is trimmed; the scene frame is compared as stored. Without a
    // requested frame, as for demos, the comparison is skipped.
    if (frame_id && std::string(::vantor::text::trim_white_space(*frame_id)) != l->scene_frame_id) {
        return "Team goal frame must match the current aligned scene frame";
    }
    const std::uint64_t now_ms = inner.now_ms();
    const auto& flight = v.flight_control_state;
    if (!flight || age_ms(now_ms, flight->received_at_ms) > kFreshMs) return "Fresh UAV flight control state is required";
    const auto& control = v.uav_control_state;
    // The control state must also name the context's entity, so a recent state reported for
    // another entity does not satisfy this.
    if (!control || control->entity_uid != context.entity_uid || age_ms(now_ms, control->received_at_ms) > kFreshMs) {
        return "Fresh UAV control state is required";
    }
    const std::uint8_t fsm = control->fsm_state;
    bool ready = false;
    // Armed, the vehicle must be off the ground, free of manual override and in state 3, 5 or 6;
    // state 4 is not ready. Disarmed, it must be landed with both state numbers at most 1, which
    // is enough for a managed demo but not where flight is required.
    if (flight->armed) {
        ready = !flight->landed && !flight->manual_override && (fsm == 3 || fsm == 5 || fsm == 6);
    } else {
        const bool safe_on_ground = flight->landed && !flight->manual_override && flight->control_state <= 1 && fsm <= 1;
        ready = safe_on_ground && !airborne_required;
    }
    if (ready) return std::nullopt;
    return airborne_required ? "Team operation requires a controlled airborne UAV"
                             : "Team demo requires a safe ground or controlled airborne UAV";
}

std::optional<std::string> check_operation(const TessnetMonitorInner& inner, const TeamContext& context,
                                           const TeamOperation& operation) {
    // Runs first because it proves the vehicle still exists, which the at() lookup below relies
    // on.
    if (auto changed = fresh_mismatch(inner, context)) return changed;
    const std::string unsupported = "Negotiated Vantor profile does not support this team RPC";
    if (const auto* goal = std::get_if<TeamGoalOperation>(&operation)) {
        const auto& capabilities = inner.vehicles.at(context.vehicle_key).capabilities;
        if (std::find(capabilities.begin(), capabilities.end(), kTeamGoalCapability) == capabilities.end()) {
            return std::string("Missing capability ") + kTeamGoalCapability;
        }
        // A goal needs a vehicle already flying under control, so the ground case is excluded by
        // the last argument.
        if (auto blocked = movement_ready(inner, context, goal->frame_id, true)) return blocked;
        if (!profile_supported(inner, context.connection_id, 17)) return unsupported;
        return std::nullopt;
    }
    const auto& demo = std::get<TeamDemoOperation>(operation);
    const auto connection = inner.connections.find(context.connection_id);
    // A vanished connection yields an empty list and fails the count below. The count is tested
    // first, which makes the front() calls after it valid.
    const auto found = connection == inner.connections.end() ? std::vector<const model::TessnetFeatureDetail*>{}
                                                              : advertising(connection->second, demo.demo_id);
    if (found.size() != 1 || found.front()->target_scope != "entity" ||
        found.front()->lifecycle_mode != demo.lifecycle_mode || !known_lifecycle(demo.lifecycle_mode)) {
        return "Team demo requires one advertised entity-scoped demo with a known lifecycle";
    }
    if (auto blocked = movement_ready(inner, context, std::nullopt, require_airborne(demo.lifecycle_mode))) {
        return blocked;
    }
    // A demo asks for no particular minor, while a goal needs at least 17.
    if (!profile_supported(inner, context.connection_id, 0)) return unsupported;
    return std::nullopt;
}

Published<MessageHandle> publish(TessnetMonitorInner& inner, model::PendingTeamRequest record,
                                 const model::PayloadBytes& payload) {
    // Readiness is tested again at the moment of sending, since the state may have changed since
    // the operation was prepared. The control lease is tested after it, on the steady clock.
    if (auto refused = check_operation(inner, record.context, record.operation)) return std::move(*refused);
    if (!mobility_lease_held(inner, record.context.vehicle_key, inner.clock.steady_now())) {
        return std::string("Team control authority changed before send");
    }
    const bool goal = std::holds_alternative<TeamGoalOperation>(record.operation);
    // The request goes out as 2.17 for a goal and 2.0 for a demo; process_rpc expects the same
    // minors in the responses.
    const tessnet::v2::TypeRef type{kVendorNamespace, goal ? "TeamGoalRequest" : "TeamDemoStartRequest", 2,
                                    static_cast<std::uint16_t>(goal ? 17 : 0)};
    const std::string connection_id = record.context.connection_id;
    auto handle = publish_envelope(inner, connection_id,
                                   {tessnet::v2::Target::entity({record.context.entity_uid}), type, payload, "", 0,
                                    kRequestTtlMs, 1, 6, 1});
    // A failed send files nothing, so no entry is left waiting for a reply that can't come.
    if (!handle) return handle;
    // Building the key copies the session ID before the record's contents are moved, because
    // std::move itself is just a cast and the move happens inside the call.
    inner.pending_team.insert_or_assign(
        model::SessionRequestKey{connection_id, record.context.session_id, handle->message_id}, std::move(record));
    return handle;
}

// Two passes: the first collects keys, as erasing inside the loop over the map would invalidate
// its iterator, and the second removes and completes the entries.
void expire(TessnetMonitorInner& inner) {
    std::vector<model::SessionRequestKey> stale;
    for (const auto& [key, record] : inner.pending_team) {
        // A closed completion makes the entry stale whatever its context says, so the fresh
        // capture is skipped.
        if (record.completion.is_closed()) {
            stale.push_back(key);
            continue;
        }
        auto again = capture(inner, record.context.vehicle_key, record.context.team.team_id);
        const auto* fresh = std::get_if<TeamContext>(&again);
        if (fresh == nullptr || *fresh != record.context) stale.push_back(key);
    }
    for (const auto& key : stale) {
        auto found = inner.pending_team.find(key);
        auto record = std::move(found->second);
        inner.pending_team.erase(found);
        // Completion comes after the erase, so the map no longer holds the entry when the result
        // is delivered.
        inner.complete(std::move(record.completion),
                       model::ReplyOr<TeamReply>{ReplyError{"Team session, entity or membership changed"}});
    }
}

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto& t = message.type_ref;
    if (message.operation != 2 || t.ns != kVendorNamespace || t.major != 2) return;
    model::with_monitor_state(state, model::kMonitorStateFatal, [&](TessnetMonitorInner& inner) {
        // Stale requests are cleared before the lookup, so a reply that arrives after a roster
        // change can't complete its request as a success; the request has just been completed with
        // an error.
        expire(inner);
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        // The session ID is part of the key, so a reply that carries another session's ID finds
        // nothing even if the correlation ID matches.
        const auto found =
            inner.pending_team.find(model::SessionRequestKey{*connection_id, message.session_id, message.correlation_id});
        if (found == inner.pending_team.end()) return;
        const model::PendingTeamRequest& pending = found->second;
        const bool goal = std::holds_alternative<TeamGoalOperation>(pending.operation);
        // An empty channel is accepted; a filled one must name the target entity. On a mismatch
        // here or in the type below, the request stays pending for a fitting reply.
        if (!message.channel.empty() && message.channel != pending.context.entity_uid) return;
        if (goal ? (t.minor != 17 || t.name != "TeamGoalResponse") : (t.minor != 0 || t.name != "TeamDemoStartResponse")) {
            return;
        }
        // Ends the request with an error. It erases the entry that `pending` refers to, so callers
        // must return straight after it.
        const auto fail = [&](std::string text) {
            auto record = std::move(found->second);
            inner.pending_team.erase(found);
            inner.complete(std::move(record.completion), model::ReplyOr<TeamReply>{ReplyError{std::move(text)}});
        };
        if (goal) {
            vantor_v2::TeamGoalResponse reply;
            if (auto error = tessnet::profiles::decode(message.payload, &reply)) {
                return fail("Team RPC response decode failed: " + error->text());
            }
            const auto& expected_planner = pending.context.team.planner_agent_id;
            // A success must name the captured team and its planner, and is not accepted if the
            // roster has no planner ID. A failure may name the team or leave the ID empty: success
            // with planner 4 where 3 is expected is ignored, while a failure for the same team is
            // delivered.
            const bool accepted =
                (reply.team_id() == pending.context.team.team_id &&
                 (!reply.success() || (expected_planner && reply.planner_agent_id() == *expected_planner))) ||
                (!reply.success() && reply.team_id().empty());
            if (!accepted) return;
            auto record = std::move(found->second);
            inner.pending_team.erase(found);
            inner.complete(std::move(record.completion), model::ReplyOr<TeamReply>{TeamReply{std::move(reply)}});
            return;
        }
        vantor_v2::TeamDemoStartResponse reply;
        if (auto error = tessnet::profiles::decode(message.payload, &reply)) {
            return fail("Team RPC response decode failed: " + error->text());
        }
        const auto& demo = std::get<TeamDemoOperation>(pending.operation);
        // The reply has to echo the demo ID and both parts of the agent's identity; otherwise it
        // is ignored and the request remains pending.
        if (reply.demo_id() != demo.demo_id || reply.target_agent_name() != pending.context.agent_name ||
            reply.target_agent_id() != pending.context.agent_id) {
            return;
        }
        // From here on `pending` and `demo` refer to an erased entry, so the code below reads the
        // moved record instead.
        auto record = std::move(found->second);
        inner.pending_team.erase(found);
        if (auto c = inner.connections.find(record.context.connection_id); c != inner.connections.end()) {
            for (const auto& [name, detail] : c->second.feature_details) {
                if (detail.demo_id != reply.demo_id()) continue;
                // The name is copied because it is a reference to a key of the map being passed
                // for change. The loop stops right after, so it does not step on through a map
                // that may have changed.
                model::apply_feature_operation(c->second.feature_details, std::string(name), reply.message(),
                                               inner.now_ms());
                break;
            }
        }
        // The reply is moved last, since the feature update above still reads its demo ID and
        // message.
        inner.complete(std::move(record.completion), model::ReplyOr<TeamReply>{TeamReply{std::move(reply)}});
    });
}

}  // namespace tessnet_monitor::runtime::team
