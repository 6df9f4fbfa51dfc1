/*
 * Builds formation commands and carries them to a vehicle as request and reply. `set_payload` and
 * `leader_target_payload` turn a typed request into validated, encoded bytes without touching
 * monitor state; `set`, `leader_target` and `stop_dynamic` give `rpc` a payload with the matching
 * capability and message names. `rpc` checks in a fixed order: capability, team identity, mobility
 * lease, then connection and vendor profile, and only after these does it publish and wait. A
 * refusal at one step returns a ReplyError and skips the rest. The identity settled before the
 * lease travels with the pending record.
 */
#include "tessnet_monitor/actions/formation.hpp"

#include <algorithm>
#include <memory>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/types/team/team_identity.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/formation_publishing.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"

namespace tessnet_monitor::actions::formation {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::FormationRequestIdentity;
using model::ReplyError;
using model::SessionRequestKey;
using model::TessnetMonitorInner;
using model::types::operations::formation::TessnetFormationFixedPoseTarget;
using model::types::operations::formation::TessnetFormationOdomTopicTarget;
using model::types::operations::formation::TessnetFormationPose;
using model::types::operations::formation::TessnetFormationType;

// Used both for the profile check and for the type reference that is sent, so the minor version
// checked is the one published.
constexpr std::uint16_t kFormationMinor = 7;

// Absent text and text of white space alone both become the empty string, so the message does not
// tell them apart.
std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(::vantor::text::trim_white_space(*text)) : std::string();
}

// The required keys of a formation type in their order; the first one missing is named.
struct Required {
    // The key is quoted in the error text, and the pointer beside it refers into the request,
    // which must outlive the check.
    const char* key;
    const std::optional<double>* value;
};

// Only presence is tested, so 0.0 counts as given and ranges are left to the validator. A static
// line lacking both of its keys yields "Formation request requires spacingM", since that one is
// listed first.
std::optional<std::string> first_missing(std::initializer_list<Required> keys) {
    for (const Required& r : keys) {
        if (!r.value->has_value()) return std::string("Formation request requires ") + r.key;
    }
    return std::nullopt;
}

// Calling the mutable accessors makes position and orientation present in the message even when
// every number is zero.
void set_pose(org::tessnet::mobility::v1::Pose* out, const TessnetFormationPose& p) {
    out->mutable_position()->set_x(p.x_m);
    out->mutable_position()->set_y(p.y_m);
    out->mutable_position()->set_z(p.z_m);
    out->mutable_orientation()->set_x(p.qx);
    out->mutable_orientation()->set_y(p.qy);
    out->mutable_orientation()->set_z(p.qz);
    out->mutable_orientation()->set_w(p.qw);
}

}  // namespace

// Fills the one parameter block that belongs to the formation type. Fields of the request that the
// type does not use are ignored, not refused: a radius given with a static line never reaches the
// message.
model::ReplyOr<model::PayloadBytes> set_payload(const TessnetFormationSetRequest& r) {
    vantor_v2::FormationSetRequest m;
    m.set_formation_type(static_cast<vantor_v2::FormationType>(
        model::types::operations::formation::protocol_formation_type(r.formation_type)));
    m.set_align_yaw_with_trajectory(r.align_yaw_with_trajectory);
    m.set_team_id(trimmed(r.team_id));
    std::optional<std::string> missing;
    switch (r.formation_type) {
        // These two carry no parameter block; type, yaw flag and team are the whole message.
        case TessnetFormationType::takeoff:
        case TessnetFormationType::land: break;
        case TessnetFormationType::static_line:
            missing = first_missing({{"spacingM", &r.spacing_m}, {"angleDeg", &r.angle_deg}});
            // The optionals are dereferenced only under this guard, which holds once every
            // required key is known to have a value. The other cases follow the same pattern.
            if (!missing) {
                m.mutable_line()->set_spacing_m(*r.spacing_m);
                m.mutable_line()->set_angle_deg(*r.angle_deg);
            }
            break;
        case TessnetFormationType::static_polygon:
        case TessnetFormationType::dynamic_polygon:
            missing = first_missing({{"sideLengthM", &r.side_length_m}});
            if (!missing) {
                m.mutable_polygon()->set_side_length_m(*r.side_length_m);
                // Speed is optional for both polygon kinds, and a missing one is sent as 0.0. Ring
                // and lemniscate list it as a required key instead.
                m.mutable_polygon()->set_move_speed_mps(r.move_speed_mps.value_or(0.0));
            }
            break;
        case TessnetFormationType::leader:
            missing = first_missing({{"spacingM", &r.spacing_m}});
            if (!missing) {
                auto* leader = m.mutable_leader();
                // Both slot lists are copied in their given order; neither an empty list nor
                // differing lengths are checked at this point.
                for (std::uint32_t slot : r.agent_slots) leader->add_agent_slots(slot);
                for (bool slot : r.virtual_leader_slots) leader->add_virtual_leader_slots(slot);
                leader->set_spacing_m(*r.spacing_m);
            }
            break;
        case TessnetFormationType::dynamic_ring:
            missing = first_missing({{"radiusM", &r.radius_m}, {"moveSpeedMps", &r.move_speed_mps}});
            if (!missing) {
                m.mutable_ring()->set_radius_m(*r.radius_m);
                m.mutable_ring()->set_move_speed_mps(*r.move_speed_mps);
            }
            break;
        case TessnetFormationType::dynamic_lemniscate:
            missing = first_missing(
                {{"xScaleM", &r.x_scale_m}, {"yScaleM", &r.y_scale_m}, {"moveSpeedMps", &r.move_speed_mps}});
            if (!missing) {
                m.mutable_lemniscate()->set_x_scale_m(*r.x_scale_m);
                m.mutable_lemniscate()->set_y_scale_m(*r.y_scale_m);
                m.mutable_lemniscate()->set_move_speed_mps(*r.move_speed_mps);
            }
            break;
    }
    // Tested before the validator runs, because the message lacks its parameter block in this case
    // and the caller should hear which key is absent.
    if (missing) return ReplyError{std::move(*missing)};
    // The validator returns a reason only when it refuses; an empty result lets the message be
    // encoded.
    if (auto reason = tessnet::profiles::validate_formation_set_request(m)) {
        return ReplyError{"invalid Formation Set request: " + std::string(*reason)};
    }
    return tessnet::profiles::encode(m);
}

model::ReplyOr<model::PayloadBytes> leader_target_payload(const TessnetFormationLeaderTargetRequest& r) {
    vantor_v2::FormationLeaderTargetRequest m;
    // The target is one of two alternatives, and the else branch relies on that: with a third one
    // added, std::get would throw there.
    if (const auto* fixed = std::get_if<TessnetFormationFixedPoseTarget>(&r.target.value)) {
        m.set_target_mode(vantor_v2::FORMATION_LEADER_TARGET_FIXED_POSE);
        m.set_source_stamp_ns(fixed->source_stamp_ns);
        m.set_frame_id(fixed->frame_id);
        set_pose(m.mutable_target_pose(), fixed->pose);
    } else {
        const auto& odom = std::get<TessnetFormationOdomTopicTarget>(r.target.value);
        m.set_target_mode(vantor_v2::FORMATION_LEADER_TARGET_ODOM_TOPIC);
        m.set_source_stamp_ns(odom.source_stamp_ns);
        // A topic target carries neither frame id nor pose; those fields stay unset in this mode.
        m.set_odom_topic(odom.odom_topic);
    }
    m.set_team_id(trimmed(r.team_id));
    if (auto reason = tessnet::profiles::validate_formation_leader_target_request(m)) {
        return ReplyError{"invalid Formation leader target request: " + std::string(*reason)};
    }
    return tessnet::profiles::encode(m);
}

// Checks, within one access to the state, that the vehicle is managed, is of a known kind and
// advertises the capability. The first failed check decides the error text.
model::ReplyOr<model::Acknowledged> formation_contract(model::MonitorState& state, const std::string& vehicle_key,
                                                       const std::string& capability_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<model::Acknowledged> {
        const auto found = inner.vehicles.find(vehicle_key);
        if (found == inner.vehicles.end()) return ReplyError{"vehicle is not managed by TessNet"};
        if (model::VehicleKind::parse(found->second.agent_type) == model::VehicleKind::unknown) {
            return ReplyError{"Formation target must be a UAV or UGV entity"};
        }
        const auto& advertised = found->second.capabilities;
        // The match is on the whole string, version suffix included, so a vehicle advertising only
        // a ".v2" of a capability would not satisfy a ".v1" request.
        if (std::find(advertised.begin(), advertised.end(), capability_id) == advertised.end()) {
            return ReplyError{"connected Bridge does not advertise required capability: " + capability_id};
        }
        return model::Acknowledged{};
    });
}

model::ReplyOr<model::Acknowledged> ensure_profile(model::MonitorState& state, const std::string& connection_id) {
    return runtime::ensure_vendor_profile(state, connection_id, kFormationMinor);
}

boost::asio::awaitable<Result> rpc(model::SharedMonitorState state, std::string vehicle_key,
                                   std::optional<std::string> team_id, std::string capability_id,
                                   std::string request_type, std::string reply_type, model::PayloadBytes payload) {
    auto contract = formation_contract(*state, vehicle_key, capability_id);
    if (auto* error = std::get_if<ReplyError>(&contract)) co_return std::move(*error);

    // A stop is recognised by its message name, so this literal must stay equal to the one
    // `stop_dynamic` passes.
    const bool stop = request_type == "FormationStopDynamicRequest";
    auto identified = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<FormationRequestIdentity> {
        std::string team = team_id.value_or("");
        // An absent team and an empty one differ here: absent asks for the vehicle's declared
        // team, while an empty string is taken as given and skips the lookup.
        if (!team_id) {
            // A stop speaks for the vehicle's own team, if it has one.
            const auto v = inner.vehicles.find(vehicle_key);
            // The vehicle is looked up again because this is a separate access to the state after
            // the contract check. If it has gone, the team stays empty and formation_identity
            // decides the outcome.
            if (v != inner.vehicles.end()) {
                auto declared = model::types::team::team_identity(v->second.attributes, v->second.agent_type);
                if (declared) team = declared->team_id;
            }
        }
        auto identity = runtime::formation_identity(inner, vehicle_key, team);
        // The scope rule applies to stops alone, and it runs before the lease so that a refused
        // stop never asks for authority.
        if (auto* found = std::get_if<FormationRequestIdentity>(&identity); found && stop) {
            if (auto refused = runtime::formation_stop_scope(*found)) return ReplyError{std::move(*refused)};
        }
        return identity;
    });
    if (auto* error = std::get_if<ReplyError>(&identified)) co_return std::move(*error);
    FormationRequestIdentity identity = std::get<FormationRequestIdentity>(std::move(identified));

    // State and key are copied into the call because both are needed again after the await.
    auto leasing = ensure_authority(state, vehicle_key, runtime::kMobilityScope);
    auto lease = co_await std::move(leasing);
    if (auto* error = std::get_if<ReplyError>(&lease)) co_return std::move(*error);

    // Resolved after the lease, not before: the coroutine may have been suspended for a while, and
    // a connection id taken earlier could be out of date by the time of publishing.
    auto context = vehicle_context(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    const VehicleActionContext v = std::get<VehicleActionContext>(std::move(context));
    // The profile is checked on the same connection that the request is then published on.
    auto profile = ensure_profile(*state, v.connection_id);
    if (auto* error = std::get_if<ReplyError>(&profile)) co_return std::move(*error);

    const tessnet::v2::TypeRef type{runtime::kVendorNamespace, request_type, 2, kFormationMinor};
    // No limit is passed, so round_trip's default applies. The timeout text below quotes 8000 ms
    // and has to change together with that default.
    auto trip = runtime::round_trip<TessnetFormationOperationResult>(
        *state,
        [&](TessnetMonitorInner& inner, model::Completion<TessnetFormationOperationResult> completion)
            -> runtime::Published<SessionRequestKey> {
            // The pending record holds the expected reply type, a copy of the identity and the
            // completion, so everything tied to this request is stored together when it is
            // published.
            auto handle = runtime::publish_formation_request_locked(
                inner, v.connection_id, tessnet::v2::Target::entity({v.entity_uid}), type, payload,
                model::PendingFormationRequest{reply_type, identity, std::move(completion)});
            if (!handle) return handle.error();
            // Connection, session and message id together form the key by which the callback below
            // withdraws the record.
            return SessionRequestKey{v.connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) { return inner.pending_formation.erase(key) > 0; });
    auto outcome = co_await std::move(trip);
    const std::string name = "Formation RPC " + request_type;
    switch (outcome.end) {
        case runtime::RoundTripEnd::replied: co_return std::move(*outcome.value);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case runtime::RoundTripEnd::timed_out:
            // A record still pending at the limit means nothing answered; one already gone means a
            // reply took it, but too late for this caller.
            co_return ReplyError{outcome.record_found ? name + " timed out after 8000 ms"
                                                      : name + " response arrived too late"};
        // Cancelled and abandoned waits share the error after the switch.
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{name + " was cancelled before a response arrived"};
}

boost::asio::awaitable<Result> set(model::SharedMonitorState state, std::string vehicle_key,
                                   std::optional<std::string> team_id, model::PayloadBytes payload) {
    // An absent team is turned into an empty string so that `rpc` does not fall back to the
    // vehicle's declared team. The team passed here feeds only the identity; the one inside the
    // payload was fixed when it was encoded.
    auto asking = rpc(std::move(state), std::move(vehicle_key), std::optional<std::string>(team_id.value_or("")),
                      "com.kestrane.vantor.formation.set.v1", "FormationSetRequest", "FormationSetResponse",
                      std::move(payload));
    co_return co_await std::move(asking);
}

boost::asio::awaitable<Result> leader_target(model::SharedMonitorState state, std::string vehicle_key,
                                             std::optional<std::string> team_id, model::PayloadBytes payload) {
    // Absent teams are handled as in `set`: only a stop takes the team from the vehicle.
    auto asking = rpc(std::move(state), std::move(vehicle_key), std::optional<std::string>(team_id.value_or("")),
                      "com.kestrane.vantor.formation.leader-target.v1", "FormationLeaderTargetRequest",
                      "FormationLeaderTargetResponse", std::move(payload));
    co_return co_await std::move(asking);
}

boost::asio::awaitable<Result> stop_dynamic(model::SharedMonitorState state, std::string vehicle_key) {
    // nullopt is what makes `rpc` look up the vehicle's own team. The empty payload is a valid
    // protobuf encoding of a message with no fields set, so there is nothing to build or validate
    // beforehand.
    auto asking = rpc(std::move(state), std::move(vehicle_key), std::nullopt,
                      "com.kestrane.vantor.formation.stop-dynamic.v1", "FormationStopDynamicRequest",
                      "FormationStopDynamicResponse", {});
    co_return co_await std::move(asking);
}

}  // namespace tessnet_monitor::actions::formation
