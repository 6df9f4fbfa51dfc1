/*
 * Sends one mapping request to a vehicle and waits for its reply. The vehicle key is first
 * resolved to a connection and an entity, then the vehicle's record is checked under the monitor
 * lock, and only after both is a message published. Publishing also registers a pending entry that
 * holds the completion, under a key which the round trip can later use to drop it.
 */
#include "tessnet_monitor/actions/mapping.hpp"

#include <algorithm>

#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::actions::mapping {

namespace {

using model::ReplyError;
using model::SessionRequestKey;
using model::TessnetMappingOperationResult;
using model::TessnetMonitorInner;

}  // namespace

boost::asio::awaitable<model::ReplyOr<TessnetMappingOperationResult>> rpc(model::SharedMonitorState state,
                                                                          std::string vehicle_key,
                                                                          std::string capability_id,
                                                                          std::string request_type,
                                                                          model::PayloadBytes payload,
                                                                          std::string reply_type) {
    auto context = vehicle_context(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    // Held by value in the coroutine, so the connection and entity ids used while publishing do
    // not depend on the vehicle's record still being there.
    const VehicleActionContext v = std::get<VehicleActionContext>(std::move(context));
    // A poisoned lock is the operator's error here, not the task's stop.
    auto checked = model::try_with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> std::optional<std::string> {
        // Looked up again because the context came from an earlier step and the vehicle may have
        // gone or detached since.
        const auto found = inner.vehicles.find(vehicle_key);
        if (found == inner.vehicles.end()) return "mapping target is unavailable";
        if (!found->second.attached) return "mapping target is not attached";
        const auto& capabilities = found->second.capabilities;
        if (std::find(capabilities.begin(), capabilities.end(), capability_id) == capabilities.end()) {
            return "mapping capability is unavailable";
        }
        return std::nullopt;
    });
    // Two layers can fail: the outer one when the state could not be entered, the inner text when
    // a check refused the vehicle. An empty inner value means that every check passed.
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    if (auto& refused = std::get<std::optional<std::string>>(checked)) co_return ReplyError{std::move(*refused)};

    const tessnet::v2::TypeRef type{"com.kestrane.vantor", request_type, 2, 8};
    auto trip = runtime::round_trip<TessnetMappingOperationResult>(
        *state,
        [&](TessnetMonitorInner& inner, model::Completion<TessnetMappingOperationResult> completion)
            -> runtime::Published<SessionRequestKey> {
            auto handle = runtime::publish_mapping_request_locked(
                inner, v.connection_id, tessnet::v2::Target::entity({v.entity_uid}), type, payload,
                model::PendingMappingRequest{reply_type, std::move(completion)});
            if (!handle) return handle.error();
            // Built from the ids that publishing returned, since the session and message id exist
            // only then.
            return SessionRequestKey{v.connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) { return inner.pending_mapping.erase(key) > 0; });
    auto outcome = co_await std::move(trip);
    co_return runtime::reply_or_text(std::move(outcome), kTimedOutText, kCancelledText);
}

}  // namespace tessnet_monitor::actions::mapping
