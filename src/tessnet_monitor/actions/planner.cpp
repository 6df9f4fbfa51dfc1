/*
 * Sends a vehicle's planner the cancel and set-home commands and waits for its answer. set_home
 * first checks pose, frame and coordinates; cancel_current has nothing to check, and both end in
 * request. There the vehicle's kind picks a contract, the lease is obtained, the vehicle is looked
 * up again, and the message is published with a pending record in the shared monitor state. Each
 * step yields a value or a ReplyError, and the first error ends the call, so nothing is sent after
 * a failed check.
 */
#include "tessnet_monitor/actions/planner.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "com/kestrane/vantor/v2/planner.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::actions::planner {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::SessionRequestKey;
using model::TessnetMonitorInner;
using model::VehicleKind;
using Result = model::ReplyOr<TessnetPlannerOperationResult>;

// Names the vendor in the message type for both vehicle kinds, and is also the lease scope of a
// UAV; a UGV's lease uses another scope, so the two uses must not be merged.
constexpr const char* kVendor = "com.kestrane.vantor";

}  // namespace

// The request name is judged before the kind, so an unsupported name on an unknown kind is
// reported as the unsupported request.
model::ReplyOr<PlannerContract> planner_contract(const std::string& agent_type, const std::string& request_type) {
    const bool cancel = request_type == "PlannerCancelTaskRequest";
    if (!cancel && request_type != "PlannerSetHomeRequest") {
        return ReplyError{"unsupported Planner RPC request: " + request_type};
    }
    // The kinds differ in scope and minimum minor as well as in capability: a session at minor 4
    // is enough for a UAV (2) but not for a UGV (6).
    switch (VehicleKind::parse(agent_type)) {
        case VehicleKind::uav:
            return PlannerContract{kVendor,
                                   cancel ? "com.kestrane.vantor.uav.planner.cancel-current.v1"
                                          : "com.kestrane.vantor.uav.planner.set-home.v1",
                                   2};
        case VehicleKind::ugv:
            return PlannerContract{"org.tessnet.mobility",
                                   cancel ? "com.kestrane.vantor.ugv.planner.cancel-current.v1"
                                          : "com.kestrane.vantor.ugv.planner.set-home.v1",
                                   6};
        case VehicleKind::unknown: break;
    }
    return ReplyError{"Planner RPC requires a managed UAV or UGV"};
}

model::ReplyOr<model::Acknowledged> ensure_profile(model::MonitorState& state, const std::string& connection_id,
                                                   std::uint16_t minimum_minor) {
    return runtime::ensure_vendor_profile(state, connection_id, minimum_minor);
}

// The 8000 is fixed text, while request passes no limit of its own to round_trip; if that wait
// changes, this text has to be changed by hand.
std::string timed_out_text(const std::string& request_type) {
    return "Planner RPC " + request_type + " timed out after 8000 ms";
}
std::string cancelled_text(const std::string& request_type) {
    return "Planner RPC " + request_type + " was cancelled before a response arrived";
}
std::string too_late_text(const std::string& request_type) {
    return "Planner RPC " + request_type + " response arrived too late";
}

boost::asio::awaitable<Result> request(model::SharedMonitorState state, std::string vehicle_key,
                                       model::PayloadBytes payload, std::string request_type,
                                       std::string reply_type) {
    // Kind and capability are settled before the lease, so a vehicle that cannot serve the request
    // never causes one to be asked for. The contract leaves the lock as a value, since the
    // vehicle's entry may change once the lock is released.
    auto contract = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<PlannerContract> {
        const auto found = inner.vehicles.find(vehicle_key);
        if (found == inner.vehicles.end()) return ReplyError{"vehicle is not managed by TessNet"};
        auto c = planner_contract(found->second.agent_type, request_type);
        if (auto* error = std::get_if<ReplyError>(&c)) return std::move(*error);
        const auto& wanted = std::get<PlannerContract>(c).capability_id;
        const auto& advertised = found->second.capabilities;
        if (std::find(advertised.begin(), advertised.end(), wanted) == advertised.end()) {
            return ReplyError{"connected Bridge does not advertise required capability: " + wanted};
        }
        return c;
    });
    if (auto* error = std::get_if<ReplyError>(&contract)) co_return std::move(*error);
    const PlannerContract agreed = std::get<PlannerContract>(std::move(contract));

    auto leasing = ensure_authority(state, vehicle_key, agreed.scope);
    auto lease = co_await std::move(leasing);
    if (auto* error = std::get_if<ReplyError>(&lease)) co_return std::move(*error);

    // Looked up only now because waiting for the lease can take time: the connection and entity
    // used for sending must be those that hold after the wait, not before it.
    auto context = vehicle_context(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    const VehicleActionContext v = std::get<VehicleActionContext>(std::move(context));
    auto profile = ensure_profile(*state, v.connection_id, agreed.minimum_vendor_minor);
    if (auto* error = std::get_if<ReplyError>(&profile)) co_return std::move(*error);

    const tessnet::v2::TypeRef type{kVendor, request_type, 2, 1};
    // The first callback publishes and hands over the pending record in one call on the locked
    // state, and returns the key under which that record is filed. The second removes the record
    // by this key; its true or false becomes record_found, which tells a plain time-out from a
    // reply that had already taken the record.
    auto trip = runtime::round_trip<TessnetPlannerOperationResult>(
        *state,
        [&](TessnetMonitorInner& inner, model::Completion<TessnetPlannerOperationResult> completion)
            -> runtime::Published<SessionRequestKey> {
            auto handle = runtime::publish_planner_request_locked(
                inner, v.connection_id, tessnet::v2::Target::entity({v.entity_uid}), type, payload,
                model::PendingPlannerRequest{reply_type, std::move(completion)});
            if (!handle) return handle.error();
            return SessionRequestKey{v.connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) { return inner.pending_planner.erase(key) > 0; });
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        case runtime::RoundTripEnd::replied: co_return std::move(*outcome.value);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case runtime::RoundTripEnd::timed_out:
            // Whoever removed the record first decided: a reply that won the race still came
            // after the caller's limit, and is reported as late, never as the answer.
            co_return ReplyError{outcome.record_found ? timed_out_text(request_type) : too_late_text(request_type)};
        // Both ends mean that no answer will come, so they share the cancelled text below.
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{cancelled_text(request_type)};
}

boost::asio::awaitable<Result> cancel_current(model::SharedMonitorState state, std::string vehicle_key) {
    // The empty payload is a complete message: a protobuf message with no field set encodes to
    // zero bytes.
    auto asking = request(std::move(state), std::move(vehicle_key), {}, "PlannerCancelTaskRequest",
                          "PlannerCancelTaskResponse");
    co_return co_await std::move(asking);
}

boost::asio::awaitable<Result> set_home(model::SharedMonitorState state, TessnetPlannerSetHomeRequest asked) {
    auto context = vehicle_context(*state, asked.vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    const VehicleActionContext v = std::get<VehicleActionContext>(std::move(context));
    // A vehicle that left since the look-up above counts as no UGV here; request looks it up again
    // and refuses it.
    const bool ugv = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        const auto found = inner.vehicles.find(asked.vehicle_key);
        return found != inner.vehicles.end() && VehicleKind::parse(found->second.agent_type) == VehicleKind::ugv;
    });
    if (!v.localization_ready) co_return ReplyError{"controller odometry is missing, invalid, or stale"};
    const std::string frame(::vantor::text::trim_white_space(asked.frame_id));
    // An empty frame is refused even if the vehicle's current frame is empty too, so a home point
    // never goes out without a frame name.
    if (frame.empty() || frame != v.navigation_frame_id) {
        co_return ReplyError{"Planner Home frame must match the current controller frame: requested=" + frame +
                             "; current=" + v.navigation_frame_id};
    }
    // Replaced before the finiteness check, so for a UGV a z of NaN is accepted and sent as 0,
    // while for a UAV the same value is refused.
    const double z = ugv ? 0.0 : asked.home_m.z;
    if (!std::isfinite(asked.home_m.x) || !std::isfinite(asked.home_m.y) || !std::isfinite(z)) {
        co_return ReplyError{"invalid Planner Home request: Planner home request is invalid"};
    }
    vantor_v2::PlannerSetHomeRequest message;
    message.mutable_home_m()->set_x(asked.home_m.x);
    message.mutable_home_m()->set_y(asked.home_m.y);
    message.mutable_home_m()->set_z(z);
    message.set_frame_id(frame);
    auto asking = request(std::move(state), std::move(asked.vehicle_key), tessnet::profiles::encode(message),
                          "PlannerSetHomeRequest", "PlannerSetHomeResponse");
    co_return co_await std::move(asking);
}

}  // namespace tessnet_monitor::actions::planner
