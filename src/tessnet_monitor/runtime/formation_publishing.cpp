/*
 * Checks that a vehicle may take part in a formation request and publishes the request if nothing
 * has changed since. The caller first obtains an identity from formation_identity and puts it in
 * the pending record. Publishing derives the identity again, compares the two, then checks the
 * stop rule, the mobility lease and the negotiated service level before sending. Refusals come
 * back as text, and a request that was sent is filed under its session and message id.
 */
#include "tessnet_monitor/runtime/formation_publishing.hpp"

#include <algorithm>

#include "tessnet_monitor/model/types/team/team_identity.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"

namespace tessnet_monitor::runtime {

namespace {

using model::FormationRequestIdentity;
using model::ReplyError;
using model::types::team::TessnetTeamIdentitySnapshot;

constexpr const char* kStopDynamic = "FormationStopDynamicRequest";

bool unconfigured(const TessnetTeamIdentitySnapshot& team) {
    return team.state == "unconfigured" && team.team_id.empty();
}

// A request without a team needs 7 whatever its type; only the two types named here need more, and
// only with a team. "FormationSetRequest" needs 15 with a team and 7 without.
std::uint16_t required_minor(const std::string& type_name, const std::string& team_id) {
    if (!team_id.empty() && type_name == "FormationSetRequest") return 15;
    if (!team_id.empty() && type_name == "FormationLeaderTargetRequest") return 16;
    return 7;
}

}  // namespace

model::ReplyOr<FormationRequestIdentity> formation_identity(const TessnetMonitorInner& inner,
                                                            const std::string& vehicle_key,
                                                            const std::string& team_id) {
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return ReplyError{"Unknown formation entity"};
    const model::VehicleContext& v = vehicle->second;
    const model::ConnectionContext* connection = inner.active_connection(v.connection_id);
    if (connection == nullptr) return ReplyError{"Formation session is inactive"};
    const auto& attached = connection->attached_vehicle_keys;
    // The vehicle's own flag and the connection's list must agree; either one alone is not enough.
    if (!v.attached || std::find(attached.begin(), attached.end(), vehicle_key) == attached.end()) {
        return ReplyError{"Formation entity must be current and attached"};
    }
    auto team = model::types::team::team_identity(v.attributes, v.agent_type);
    // Trimmed before the comparison, so " t1 " matches team "t1" and a team id of spaces counts as
    // none.
    const std::string trimmed(::vantor::text::trim_white_space(team_id));
    // Three combinations pass: no team and no id given, a valid team whose id is given exactly,
    // and an unconfigured team with no id given. A vehicle in team "t1" is therefore refused when
    // the id is left out, and so is an id given for a vehicle without a team.
    const bool accepted = (!team && trimmed.empty()) ||
                          (team && !trimmed.empty() && team->valid && team->team_id == trimmed) ||
                          (team && unconfigured(*team) && trimmed.empty());
    if (!accepted) return ReplyError{"Team formation requires explicit nonempty matching teamId and a configured roster"};
    // The session id is part of the identity, so a reconnect between check and send shows up as a
    // difference.
    return FormationRequestIdentity{vehicle_key, v.connection_id, v.entity_uid, trimmed, std::move(team),
                                    connection->session_id};
}

// An empty result means the stop may go ahead, which holds for a vehicle with no team or an
// unconfigured one; otherwise the result is the text of the refusal.
std::optional<std::string> formation_stop_scope(const FormationRequestIdentity& identity) {
    if (!identity.team || unconfigured(*identity.team)) return std::nullopt;
    return "FormationStopDynamic stops the active swarm task across its members and has no team scope; use "
           "per-entity hover/hold or planner cancellation";
}

Published<MessageHandle> publish_formation_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                          tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                          const model::PayloadBytes& payload,
                                                          model::PendingFormationRequest record) {
    if (!record.identity) return std::string("Formation request has no bound identity");
    const FormationRequestIdentity& bound = *record.identity;
    // Derived from the current state with the key and team id of the bound identity, so a vehicle
    // that has since detached is reported with its own reason, not as a mere change.
    auto fresh = formation_identity(inner, bound.vehicle_key, bound.team_id);
    if (auto* error = std::get_if<ReplyError>(&fresh)) return std::move(error->text);
    if (std::get<FormationRequestIdentity>(fresh) != bound) {
        return std::string("Formation session, entity or team membership changed before send");
    }
    if (type.name == kStopDynamic) {
        if (auto refused = formation_stop_scope(bound)) return std::move(*refused);
    }
    if (!mobility_lease_held(inner, bound.vehicle_key, inner.clock.steady_now())) {
        return std::string("Formation control authority changed before send");
    }
    const std::uint16_t minor = required_minor(type.name, bound.team_id);
    if (!vendor_service_ready(inner, connection_id, minor)) {
        return "Team formation requires negotiated Vantor 2." + std::to_string(minor);
    }
    auto handle = publish_envelope(inner, connection_id,
                                   {std::move(target), type, payload, "", 0, kRequestTtlMs, 1, 6, 1});
    // A failed publish has no message id to file under and must leave no pending entry behind.
    if (!handle) return handle;
    inner.pending_formation.insert_or_assign(model::SessionRequestKey{connection_id, handle->session_id,
                                                                      handle->message_id},
                                             std::move(record));
    return handle;
}

Published<MessageHandle> publish_formation_request(model::MonitorState& state, const std::string& connection_id,
                                                   tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                   const model::PayloadBytes& payload,
                                                   model::PendingFormationRequest record) {
    // Checks, send and filing run within a single call, so they all work on the same state; a
    // caller already inside with_monitor_state uses the locked form directly.
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        return publish_formation_request_locked(inner, connection_id, std::move(target), type, payload,
                                                std::move(record));
    });
}

}  // namespace tessnet_monitor::runtime
