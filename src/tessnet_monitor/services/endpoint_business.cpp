/*
 * Checks a caller's request, sends it to the endpoint as a protobuf message and turns the reply
 * bytes into a plain result record. The start-up queue and relocalization calls share one path:
 * validate, encode, wait in rpc, decode; the two relocalization calls also demand a ground-safe
 * state before sending. Team mode runs its own round trip, because its pending record carries the
 * endpoint binding that is tested again once the reply is in. Failures travel as ReplyError
 * values, and the first one ends the call. A reply in which the endpoint declines is an ordinary
 * result, not an error.
 */
#include "tessnet_monitor/services/endpoint_business.hpp"

#include <cmath>
#include <numbers>
#include <set>

#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::services::endpoint_business {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
namespace rt = runtime::endpoint_business;
using model::ReplyError;
using model::SessionRequestKey;
using model::TessnetMonitorInner;

constexpr std::uint64_t kFreshMs = 2500;
constexpr std::size_t kQueueItemLimit = 512;
constexpr std::size_t kRunIdLimitBytes = 64;
constexpr std::size_t kFeatureNameLimitBytes = 256;
// Caps timeout_sec of a queue item; since the delay must be below the timeout, it bounds the delay
// as well.
constexpr double kQueueTimeoutLimitSec = 3600.0;

// The limit is inclusive: with now at 10000, a state received at 7500 is 2500 ms old and fresh,
// one received at 7499 is not. A receive time later than now counts as age 0, since the unsigned
// subtraction would otherwise wrap to a huge age.
bool fresh(std::uint64_t now_ms, std::uint64_t received_at_ms) {
    // A wall clock before the epoch reads 0: every present state then counts as fresh.
    return now_ms == 0 || (now_ms > received_at_ms ? now_ms - received_at_ms : 0) <= kFreshMs;
}

// Answers true only on positive evidence: a vehicle of unknown kind, one with no control state
// yet, or one whose state is too old is refused.
bool ground_safe_vehicle(const model::VehicleContext& v, std::uint64_t now_ms) {
    switch (model::VehicleKind::parse(v.agent_type)) {
        case model::VehicleKind::uav: {
            const auto& f = v.flight_control_state;
            // The presence test must stay first, because the rest dereferences the optional state.
            // All the conditions are read from the same report, so one receive time covers them.
            return f && !f->armed && f->landed && f->control_state <= 1 && fresh(now_ms, f->received_at_ms);
        }
        case model::VehicleKind::ugv: {
            const auto& u = v.ugv_control_state;
            return u && u->control_state == 1 && fresh(now_ms, u->received_at_ms);
        }
        case model::VehicleKind::unknown: break;
    }
    return false;
}

// Copies a queue item out of the protobuf reply into the plain record, so the result given to the
// caller does not refer to the message, which dies with the coroutine.
eb::TessnetStartupQueueItem item_record(const vantor_v2::StartupQueueItem& i) {
    eb::TessnetStartupQueueItem out;
    out.feature_name = i.feature_name();
    out.enabled = i.enabled();
    out.completion_mode = i.completion_mode();
    out.delay_sec = i.delay_sec();
    out.timeout_sec = i.timeout_sec();
    out.display_name = i.display_name();
    out.depends_on.assign(i.depends_on().begin(), i.depends_on().end());
    out.health_supported = i.health_supported();
    out.pinned = i.pinned();
    out.is_protected = i.is_protected();
    out.auto_start_locked = i.auto_start_locked();
    out.status = i.status();
    out.message = i.message();
    out.started_at = i.started_at();
    out.finished_at = i.finished_at();
    out.elapsed_sec = i.elapsed_sec();
    return out;
}

// Turns the outcome of rpc into a typed message. An error from the round trip is passed on
// untouched before any decoding, so callers need only one check for both transport and decoding
// failures.
template <class Reply>
model::ReplyOr<Reply> decoded(const model::ReplyOr<model::PayloadBytes>& bytes) {
    if (const auto* error = std::get_if<ReplyError>(&bytes)) return *error;
    Reply reply;
    // The decoder returns a value only on failure; an empty result means reply has been filled.
    if (auto failure = tessnet::profiles::decode(std::get<model::PayloadBytes>(bytes), &reply)) {
        return ReplyError{failure->text()};
    }
    return reply;
}

}  // namespace

boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> rpc(model::SharedMonitorState state,
                                                                std::string connection_id, std::string label,
                                                                std::string expected_reply, std::uint16_t minor,
                                                                model::PayloadBytes payload) {
    // The first callback publishes the request and returns the key of its pending record; the
    // second removes that record by the same key. Both capture by reference, which holds because
    // the parameters live in this coroutine's frame until the wait is over.
    auto waiting = runtime::round_trip<model::PayloadBytes, runtime::OnPoisonedLock::answer>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::PayloadBytes> completion) -> runtime::Published<SessionRequestKey> {
            // The empty binding and the false flag are the team-mode fields of the record, which
            // set_team_mode fills and other requests leave unused.
            auto handle = rt::publish(inner, connection_id, minor, label, payload,
                                      model::PendingEndpointBusinessRequest{expected_reply, std::nullopt, false,
                                                                            std::move(completion), minor});
            if (!handle) return handle.error();
            // The session id is part of the key, so a record from an earlier session of the same
            // connection cannot be taken for this one.
            return SessionRequestKey{connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) {
            // True when the record was still there to remove, false when something else had
            // already taken it.
            return inner.pending_endpoint_business.erase(key) > 0;
        });
    auto outcome = co_await std::move(waiting);
    switch (outcome.end) {
        // The value is dereferenced only in this case, where a reply has arrived.
        case runtime::RoundTripEnd::replied: co_return std::move(*outcome.value);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case runtime::RoundTripEnd::timed_out:
            // A reply that beat the clean-up still came after the caller's limit.
            co_return ReplyError{label + " timed out; refresh endpoint state before retrying"};
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{label + " cancelled"};
}

model::ReplyOr<model::Acknowledged> ground_safe(model::MonitorState& state, const std::string& connection_id) {
    // The lambda's own result is wrapped in a second one, because access to the state can itself
    // fail. The two checks after the call flatten this: the outer error first, then the inner
    // result as it is.
    auto checked = model::try_with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<model::Acknowledged> {
        const auto connection = inner.connections.find(connection_id);
        if (connection == inner.connections.end()) return ReplyError{"unknown endpoint"};
        const auto& keys = connection->second.vehicle_keys;
        // An empty list would pass the loop below without one check, so it is refused here: no
        // report is not the same as a ground-safe report.
        if (keys.empty()) return ReplyError{"No managed entity has reported safety state"};
        // One clock reading serves the whole loop, so all vehicles are measured against the same
        // moment.
        const std::uint64_t now_ms = inner.now_ms();
        for (const std::string& key : keys) {
            const auto vehicle = inner.vehicles.find(key);
            if (vehicle == inner.vehicles.end()) return ReplyError{"Managed entity is unavailable"};
            // The first vehicle that fails ends the check, and its key goes into the text so the
            // operator knows which one to look at.
            if (!ground_safe_vehicle(vehicle->second, now_ms)) {
                return ReplyError{"Entity " + key +
                                  " must have fresh ground-safe state (UAV disarmed/OFF or INIT; UGV HOLD)"};
            }
        }
        return model::Acknowledged{};
    });
    if (auto* error = std::get_if<ReplyError>(&checked)) return std::move(*error);
    return std::get<model::ReplyOr<model::Acknowledged>>(std::move(checked));
}

model::ReplyOr<eb::TessnetRelocalizationSeedRequest> seed_request(const eb::TessnetRelocalizationSeedRequest& seed) {
    const auto within_pi = [](double a) { return std::isfinite(a) && std::abs(a) <= std::numbers::pi; };
    const bool pose_finite = std::isfinite(seed.x) && std::isfinite(seed.y) && std::isfinite(seed.z) && std::isfinite(seed.yaw);
    // Yaw needs only to be finite and has no range here. Roll and pitch are examined only when the
    // flag is set, so a NaN in an unflagged roll passes this test and is overwritten with 0 below.
    if (!pose_finite || (seed.has_roll_pitch && (!within_pi(seed.roll) || !within_pi(seed.pitch)))) {
        return ReplyError{"Seed pose must be finite; roll/pitch must be within +/-pi"};
    }
    eb::TessnetRelocalizationSeedRequest out = seed;
    if (!out.has_roll_pitch) {
        out.roll = 0.0;
        out.pitch = 0.0;
    }
    return out;
}

model::ReplyOr<vantor_v2::StartupQueueRequest> queue_request(const eb::TessnetStartupQueueRequest& r) {
    static const std::set<std::string> actions{"start", "retry", "save", "skip", "stop", "get"};
    const ReplyError invalid{"Invalid startup queue request"};
    if (!actions.contains(r.action)) return invalid;
    // Only a save may carry items; a save with none passes here. The run id is limited in bytes,
    // not characters.
    if (r.items.size() > kQueueItemLimit || (r.action != "save" && !r.items.empty()) ||
        r.expected_run_id.size() > kRunIdLimitBytes) {
        return invalid;
    }
    // Parsed for each action, so even a get needs a revision that reads as an unsigned 64-bit
    // number.
    const auto parsed = unsigned_decimal<std::uint64_t>(r.expected_revision);
    if (!parsed) return ReplyError{"Queue revision must be an unsigned decimal integer"};
    vantor_v2::StartupQueueRequest m;
    m.set_action(r.action);
    m.set_expected_revision(*parsed);
    m.set_expected_run_id(r.expected_run_id);
    std::set<std::string> names;
    for (const auto& item : r.items) {
        // The order matters: a name enters the set only after its length is accepted, and insert
        // reports false for a duplicate. The timeout must exceed the delay, so delay 5 with
        // timeout 5 is refused, while delay 0 with timeout 3600 passes. The finite tests keep NaN
        // and infinity out of the message.
        const bool ok = !item.feature_name.empty() && item.feature_name.size() <= kFeatureNameLimitBytes &&
                        names.insert(item.feature_name).second &&
                        (item.completion_mode == "health" || item.completion_mode == "delay") &&
                        std::isfinite(item.delay_sec) && item.delay_sec >= 0.0 && std::isfinite(item.timeout_sec) &&
                        item.timeout_sec > item.delay_sec && item.timeout_sec <= kQueueTimeoutLimitSec;
        // One bad item refuses the whole request; the message built so far is dropped, so a
        // partial queue is never returned.
        if (!ok) return ReplyError{"Invalid startup queue item configuration"};
        auto* out = m.add_items();
        out->set_feature_name(item.feature_name);
        out->set_enabled(item.enabled);
        out->set_completion_mode(item.completion_mode);
        out->set_delay_sec(item.delay_sec);
        out->set_timeout_sec(item.timeout_sec);
    }
    return m;
}

// Trimming serves only the emptiness test; the length is taken from the untrimmed path. Two dots
// are refused anywhere, not just as a path step, so a name such as "a..b" fails too.
bool map_path_acceptable(const std::string& path) {
    return !::vantor::text::trim_white_space(path).empty() && path.size() <= kMapPathLimitBytes &&
           path.find("..") == std::string::npos && path.find('\0') == std::string::npos;
}

boost::asio::awaitable<model::ReplyOr<eb::TessnetStartupQueueResult>> startup_queue(
    model::SharedMonitorState state, std::string connection_id, eb::TessnetStartupQueueRequest request) {
    // Validation and encoding come before the round trip, so a malformed request never reaches the
    // publisher or leaves a pending record.
    auto message = queue_request(request);
    if (auto* error = std::get_if<ReplyError>(&message)) co_return std::move(*error);
    auto asking = rpc(state, connection_id, "StartupQueueRequest", "StartupQueueResponse", rt::kStartupQueueMinor,
                      tessnet::profiles::encode(std::get<vantor_v2::StartupQueueRequest>(message)));
    auto bytes = co_await std::move(asking);
    auto reply = decoded<vantor_v2::StartupQueueResponse>(bytes);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    const auto& r = std::get<vantor_v2::StartupQueueResponse>(reply);
    eb::TessnetStartupQueueResult out{r.success(), r.message(), std::nullopt};
    // A reply without a snapshot leaves the field empty, which the caller can tell apart from a
    // snapshot with no items.
    if (r.has_snapshot()) {
        const auto& s = r.snapshot();
        eb::TessnetStartupQueueSnapshot snapshot{s.schema_version(), s.revision(), s.run_id(), s.state(),
                                                 s.current_index(), s.config_warning(), {}};
        for (const auto& item : s.items()) snapshot.items.push_back(item_record(item));
        out.snapshot = std::move(snapshot);
    }
    co_return out;
}

boost::asio::awaitable<model::ReplyOr<eb::TessnetRelocalizationSeedResult>> relocalization_seed(
    model::SharedMonitorState state, std::string connection_id, eb::TessnetRelocalizationSeedRequest request) {
    auto seed = seed_request(request);
    if (auto* error = std::get_if<ReplyError>(&seed)) co_return std::move(*error);
    // Checked after the seed itself, so a malformed pose is reported first and without taking the
    // state lock.
    auto safe = ground_safe(*state, connection_id);
    if (auto* error = std::get_if<ReplyError>(&safe)) co_return std::move(*error);
    // From here on the checked copy is used, not the request: its roll and pitch are already 0
    // when the caller gave none.
    const auto& s = std::get<eb::TessnetRelocalizationSeedRequest>(seed);
    vantor_v2::RelocalizationSeedRequest m;
    m.set_x(s.x);
    m.set_y(s.y);
    m.set_z(s.z);
    m.set_yaw(s.yaw);
    m.set_has_roll_pitch(s.has_roll_pitch);
    m.set_roll(s.roll);
    m.set_pitch(s.pitch);
    auto asking = rpc(state, connection_id, "RelocalizationSeedRequest", "RelocalizationSeedResponse",
                      rt::kRelocalizationMinor, tessnet::profiles::encode(m));
    auto bytes = co_await std::move(asking);
    auto reply = decoded<vantor_v2::RelocalizationSeedResponse>(bytes);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    const auto& r = std::get<vantor_v2::RelocalizationSeedResponse>(reply);
    co_return eb::TessnetRelocalizationSeedResult{r.accepted(), r.message(), r.seed_id()};
}

boost::asio::awaitable<model::ReplyOr<eb::TessnetRelocalizationActivateMapResult>> relocalization_activate_map(
    model::SharedMonitorState state, std::string connection_id, std::string path) {
    if (!map_path_acceptable(path)) {
        co_return ReplyError{"Map path must be nonempty, at most 512 bytes, without '..' or NUL"};
    }
    // The same gate as for a seed pose: with any managed vehicle not ground-safe, the map request
    // is not sent.
    auto safe = ground_safe(*state, connection_id);
    if (auto* error = std::get_if<ReplyError>(&safe)) co_return std::move(*error);
    vantor_v2::RelocalizationActivateMapRequest m;
    m.set_path(path);
    auto asking = rpc(state, connection_id, "RelocalizationActivateMapRequest", "RelocalizationActivateMapResponse",
                      rt::kRelocalizationMinor, tessnet::profiles::encode(m));
    auto bytes = co_await std::move(asking);
    auto reply = decoded<vantor_v2::RelocalizationActivateMapResponse>(bytes);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    const auto& r = std::get<vantor_v2::RelocalizationActivateMapResponse>(reply);
    co_return eb::TessnetRelocalizationActivateMapResult{r.accepted(), r.message(), r.active_path(), r.point_count()};
}

boost::asio::awaitable<model::ReplyOr<eb::TessnetTeamModeResult>> set_team_mode(model::SharedMonitorState state,
                                                                                 eb::TessnetTeamModeRequest request) {
    // Stays empty when team mode is switched off: an empty protobuf message reads as enabled at
    // its default, false.
    model::PayloadBytes payload;
    if (request.enabled) {
        vantor_v2::SetTeamModeRequest m;
        m.set_enabled(true);
        payload = tessnet::profiles::encode(m);
    }
    // Records which endpoint, peer and session the caller meant. The pending record gets a copy,
    // and the same binding is tested again after the reply.
    const model::TeamModeBinding binding{request.connection_id, request.endpoint_uid, request.peer_id,
                                         request.session_id};
    auto waiting = runtime::round_trip<model::PayloadBytes, runtime::OnPoisonedLock::answer>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::PayloadBytes> completion) -> runtime::Published<SessionRequestKey> {
            auto handle = rt::publish(inner, request.connection_id, rt::kTeamModeMinor, "SetTeamModeRequest", payload,
                                      model::PendingEndpointBusinessRequest{"SetTeamModeResponse", binding,
                                                                            request.enabled, std::move(completion),
                                                                            rt::kTeamModeMinor});
            if (!handle) return handle.error();
            return SessionRequestKey{request.connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) {
            return inner.pending_endpoint_business.erase(key) > 0;
        });
    auto outcome = co_await std::move(waiting);
    switch (outcome.end) {
        // Only this case leaves the switch, so the value dereferenced below is present.
        case runtime::RoundTripEnd::replied: break;
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        // The request may already have been sent, so a time-out does not tell whether the endpoint
        // changed its mode; the text says so.
        case runtime::RoundTripEnd::timed_out:
            co_return ReplyError{"Team mode request timed out; outcome unknown, refresh endpoint state"};
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned:
            co_return ReplyError{"Team mode request cancelled; refresh endpoint state"};
    }
    // Decoded before the lock is taken; the ownership test still comes first.
    vantor_v2::SetTeamModeResponse reply;
    const auto failure = tessnet::profiles::decode(*outcome.value, &reply);
    // The lock was free during the wait, so the connection may have changed hands meanwhile;
    // ownership is read afresh under a new lock.
    auto owned = model::try_with_monitor_state(
        *state, [&](TessnetMonitorInner& inner) { return rt::team_mode_owned(inner, binding); });
    if (auto* error = std::get_if<ReplyError>(&owned)) co_return std::move(*error);
    if (!std::get<bool>(owned)) co_return ReplyError{"Team mode endpoint ownership changed"};
    // Reported only once ownership is confirmed: if the endpoint has changed, the caller learns
    // that, even when the reply was unreadable too.
    if (failure) co_return ReplyError{failure->text()};
    // Takes both the request and the enabled flag the endpoint reported, so the result can reflect
    // what was asked and what was answered.
    co_return eb::team_mode_result(request, reply.success(), reply.message(), reply.enabled());
}

}  // namespace tessnet_monitor::services::endpoint_business
