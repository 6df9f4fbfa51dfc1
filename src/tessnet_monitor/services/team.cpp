/*
 * Sends the two team requests, a goal and a demo start, and turns the vehicle's protobuf replies
 * into results for the operator. Each entry point checks its input before touching the monitor
 * state, captures a team context under the lock, and passes it with an operation and an encoded
 * payload to one shared path. That path checks the context again, obtains the mobility lease,
 * publishes and waits. Errors travel back as ReplyError values, so each step looks for one before
 * it reads the value.
 */
#include "tessnet_monitor/services/team.hpp"

#include <cmath>

#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/team.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"

namespace tessnet_monitor::services::team {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::SessionRequestKey;
using model::TeamContext;
using model::TeamReply;
using model::TessnetMonitorInner;

// The limit applies to the squared norm, so it means a length of 1e-6. A quaternion with only qw =
// 1e-5 has 1e-10 and passes; one with qw = 1e-7 has 1e-14 and is refused.
constexpr double kMinimumSquaredNorm = 1e-12;

// With the lock: a context of the vehicle for the team id.
model::ReplyOr<TeamContext> captured(model::MonitorState& state, const std::string& vehicle_key,
                                     const std::string& team_id) {
    // Two results are nested here: the outer one fails if the state could not be used, the inner
    // one is what capture answered.
    auto taken = model::try_with_monitor_state(
        state, [&](TessnetMonitorInner& inner) { return runtime::team::capture(inner, vehicle_key, team_id); });
    if (auto* error = std::get_if<ReplyError>(&taken)) return std::move(*error);
    // Picks the inner result by its type. It may itself hold an error, which the caller has to
    // check.
    return std::get<model::ReplyOr<TeamContext>>(std::move(taken));
}

}  // namespace

// Validates and encodes without the monitor state, so a malformed goal is refused before any
// context or lease is involved. The quaternion is not normalized; only its size is checked.
model::ReplyOr<model::PayloadBytes> goal_payload(const TessnetTeamGoalRequest& request) {
    const std::string team_id(::vantor::text::trim_white_space(request.team_id));
    const std::string frame_id(::vantor::text::trim_white_space(request.frame_id));
    const auto& p = request.pose;
    // Finite components can still overflow when squared: qx = 1e200 gives infinity. That is why
    // the norm gets its own finite test besides the seven components.
    const double norm = p.qx * p.qx + p.qy * p.qy + p.qz * p.qz + p.qw * p.qw;
    const bool finite = std::isfinite(p.x_m) && std::isfinite(p.y_m) && std::isfinite(p.z_m) && std::isfinite(p.qx) &&
                        std::isfinite(p.qy) && std::isfinite(p.qz) && std::isfinite(p.qw);
    // The last condition also refuses a norm exactly at the limit.
    if (team_id.empty() || frame_id.empty() || !finite || !std::isfinite(norm) || !(norm > kMinimumSquaredNorm)) {
        return ReplyError{"Team goal requires nonempty teamId/frameId and a finite pose with nonzero quaternion"};
    }
    vantor_v2::TeamGoalRequest m;
    m.set_team_id(team_id);
    m.set_frame_id(frame_id);
    m.set_source_stamp_ns(request.source_stamp_ns);
    auto* pose = m.mutable_target_pose();
    pose->mutable_position()->set_x(p.x_m);
    pose->mutable_position()->set_y(p.y_m);
    pose->mutable_position()->set_z(p.z_m);
    pose->mutable_orientation()->set_x(p.qx);
    pose->mutable_orientation()->set_y(p.qy);
    pose->mutable_orientation()->set_z(p.qz);
    pose->mutable_orientation()->set_w(p.qw);
    return tessnet::profiles::encode(m);
}

// The vehicle, connection, session and team come from the captured context; the reply gives only
// the verdict, the message and the planner id. The fields are filled by position, and most are
// strings, so a swapped pair would still compile.
TessnetTeamGoalResult goal_result(const TeamContext& c, const vantor_v2::TeamGoalResponse& reply) {
    return {reply.success(), reply.message(),        c.vehicle_key, c.connection_id,
            std::to_string(c.session_id), c.team.team_id, reply.planner_agent_id()};
}

TessnetTeamDemoStartResult demo_result(const TeamContext& c, const vantor_v2::TeamDemoStartResponse& reply) {
    return {reply.success(), reply.message(), c.vehicle_key, c.connection_id, std::to_string(c.session_id),
            c.team.team_id,  reply.demo_id(), reply.target_agent_name(), reply.target_agent_id()};
}

// The parameters are taken by value because the coroutine suspends: references to a caller's
// temporaries could dangle by the time it resumes.
boost::asio::awaitable<model::ReplyOr<TeamReply>> request(model::SharedMonitorState state, TeamContext context,
                                                          model::TeamOperation operation, model::PayloadBytes payload) {
    // Checked before the lease is asked for, so an operation that is already invalid does not cost
    // an authority request.
    auto checked = model::try_with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        return runtime::team::check_operation(inner, context, operation);
    });
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    // An empty optional means the operation may go on; a string in it is the reason for refusal.
    if (auto& refused = std::get<std::optional<std::string>>(checked)) co_return ReplyError{std::move(*refused)};

    // This may suspend, so the state seen by the check above can have changed by the time the
    // request is published.
    auto leasing = actions::ensure_authority(state, context.vehicle_key, runtime::kMobilityScope);
    auto lease = co_await std::move(leasing);
    if (auto* error = std::get_if<ReplyError>(&lease)) co_return std::move(*error);

    // The first function publishes and returns the key of the pending entry; the second erases
    // that entry by its key and reports whether it was still there. Both capture by reference,
    // which holds because this coroutine's frame stays alive until the wait below ends.
    auto waiting = runtime::round_trip<TeamReply, runtime::OnPoisonedLock::answer>(
        *state,
        [&](TessnetMonitorInner& inner, model::Completion<TeamReply> completion) -> runtime::Published<SessionRequestKey> {
            const std::string connection_id = context.connection_id;
            const std::uint64_t session_id = context.session_id;
            // The context and operation go into the pending entry together with the completion, so
            // the wait can be completed from there. The message id that publish assigns becomes
            // part of the key, beside the connection and session ids.
            auto handle = runtime::team::publish(inner, model::PendingTeamRequest{context, operation, std::move(completion)},
                                                 payload);
            if (!handle) return handle.error();
            return SessionRequestKey{connection_id, session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) { return inner.pending_team.erase(key) > 0; });
    auto outcome = co_await std::move(waiting);
    switch (outcome.end) {
        case runtime::RoundTripEnd::replied: co_return std::move(*outcome.value);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case runtime::RoundTripEnd::timed_out:
            // Kept apart from a cancellation, because the vehicle may have acted on a request
            // whose reply never came.
            co_return ReplyError{"Team RPC timed out; refresh team state before retrying"};
        case runtime::RoundTripEnd::cancelled:
        // Both ends leave the switch and share the text after it. With no default branch, the
        // compiler can warn when a new end is added.
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{"Team RPC cancelled before a response arrived"};
}

boost::asio::awaitable<model::ReplyOr<TessnetTeamGoalResult>> goal(model::SharedMonitorState state,
                                                                   TessnetTeamGoalRequest asked) {
    auto payload = goal_payload(asked);
    if (auto* error = std::get_if<ReplyError>(&payload)) co_return std::move(*error);
    auto context = captured(*state, asked.vehicle_key, asked.team_id);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    // Kept in the frame because the result is built from it after the reply; request() receives
    // its own copy.
    const TeamContext c = std::get<TeamContext>(std::move(context));
    // Trimmed just as in goal_payload, so the frame id checked by the runtime is the one the
    // payload carries.
    model::TeamOperation operation{model::TeamGoalOperation{std::string(::vantor::text::trim_white_space(asked.frame_id))}};
    auto asking = request(state, c, std::move(operation), std::get<model::PayloadBytes>(std::move(payload)));
    auto reply = co_await std::move(asking);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    // The reply type covers both team operations. If it holds the other response, get_if gives a
    // null pointer and the caller gets an error instead of an exception.
    const auto* answer = std::get_if<vantor_v2::TeamGoalResponse>(&std::get<TeamReply>(reply));
    if (answer == nullptr) co_return ReplyError{"Unexpected team response"};
    co_return goal_result(c, *answer);
}

boost::asio::awaitable<model::ReplyOr<TessnetTeamDemoStartResult>> demo_start(model::SharedMonitorState state,
                                                                              TessnetTeamDemoStartRequest asked) {
    const std::string_view trimmed = ::vantor::text::trim_white_space(asked.demo_id);
    // Unlike a team id, a demo id is not trimmed but refused: " demo" fails because its trimmed
    // length is 4 and its own is 5. The limit counts bytes, so 256 pass and 257 do not.
    if (trimmed.empty() || asked.demo_id.size() > kDemoIdLimitBytes || trimmed.size() != asked.demo_id.size()) {
        co_return ReplyError{"Team demo requires a nonempty advertised demoId"};
    }
    auto context = captured(*state, asked.vehicle_key, asked.team_id);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    const TeamContext c = std::get<TeamContext>(std::move(context));
    vantor_v2::TeamDemoStartRequest m;
    // The id goes out exactly as given, while the target agent comes from the captured context,
    // not from the caller.
    m.set_demo_id(asked.demo_id);
    m.set_target_agent_name(c.agent_name);
    m.set_target_agent_id(c.agent_id);
    // The operation is looked up from the demo id under the lock. As with the capture, an outer
    // error and an inner one have to be checked in turn.
    auto resolved = model::try_with_monitor_state(
        *state, [&](TessnetMonitorInner& inner) { return runtime::team::demo_operation(inner, c, asked.demo_id); });
    if (auto* error = std::get_if<ReplyError>(&resolved)) co_return std::move(*error);
    auto operation = std::get<model::ReplyOr<model::TeamOperation>>(std::move(resolved));
    if (auto* error = std::get_if<ReplyError>(&operation)) co_return std::move(*error);
    auto asking = request(state, c, std::get<model::TeamOperation>(std::move(operation)), tessnet::profiles::encode(m));
    auto reply = co_await std::move(asking);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    const auto* answer = std::get_if<vantor_v2::TeamDemoStartResponse>(&std::get<TeamReply>(reply));
    if (answer == nullptr) co_return ReplyError{"Unexpected team response"};
    co_return demo_result(c, *answer);
}

}  // namespace tessnet_monitor::services::team
