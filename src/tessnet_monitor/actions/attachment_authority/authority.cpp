/*
 * Turns a wish to claim, renew or release control of a vehicle into a published request and a
 * timed wait on the shared monitor state. The choice of operation and the walk over a vehicle's
 * scopes both end in one request-and-wait coroutine, which finds the route, sends the request or
 * joins one in flight, and then looks until it settles or 8 s pass. The outcome is read from the
 * vehicle's lease record, matched by the request's id. State is entered briefly for each look and
 * left before the coroutine suspends, so whatever one look found has to be looked up again in the
 * next.
 */
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "async/wait_clock.hpp"
#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/actions/attachment_authority/local_detach.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/runtime/authority_publishing.hpp"

namespace tessnet_monitor::actions {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using model::ReplyError;
using model::TessnetMonitorInner;
using Instant = std::chrono::steady_clock::time_point;

constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::actions::attachment_authority";
// Counted on the monitor's clock. The time-out text spells out 8000 ms by itself, so the two have
// to change together.
constexpr std::chrono::milliseconds kAnswerWait{8000};
// The longest gap between two looks at the state. It also sets the grace that a queued release
// leaves after the request ahead of it, which is two periods or 50 ms.
constexpr std::chrono::milliseconds kLookPeriod{25};
// Compared strictly: a lease with 16 s left is reused, one with exactly 15 s left is renewed
// first.
constexpr std::chrono::milliseconds kReuseMargin{15000};
// With this reason a release counts as done even if the lease state is not "RELEASED"; for a claim
// or renewal it has no such effect.
constexpr std::uint16_t kReleasedReason = 8;

// Holds its own strings, because the route is used again after suspensions, when the vehicle or
// connection it came from may have gone from the state.
struct Route {
    std::string connection_id;
    std::string entity_uid;
};

// A release also reaches a vehicle that is being detached; every other request needs the
// attachment.
model::ReplyOr<Route> route_for(model::MonitorState& state, const std::string& vehicle_key, std::uint8_t operation) {
    if (operation == kRelease) {
        auto route = vehicle_route(state, vehicle_key, false);
        if (auto* error = std::get_if<ReplyError>(&route)) return std::move(*error);
        auto& r = std::get<VehicleRoute>(route);
        return Route{std::move(r.connection_id), std::move(r.entity_uid)};
    }
    auto context = vehicle_context(state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) return std::move(*error);
    auto& c = std::get<VehicleActionContext>(context);
    return Route{std::move(c.connection_id), std::move(c.entity_uid)};
}

// Any state but active counts as down here, so an interrupted link ends a wait just as a lost one
// does.
bool link_active(const model::ConnectionContext& c) { return c.state == model::ConnectionState::active; }

struct Clocked {
    vantor::async::WaitClock waits;
    Instant now;
};

// Takes the wait handle and the first reading from the same clock in one look, so a deadline built
// on the reading fits the sleeps made with the handle. Later readings use the handle and need no
// further look at the state.
Clocked clocked(model::MonitorState& state) {
    return model::with_monitor_state(state, [](TessnetMonitorInner& inner) {
        auto waits = inner.clock.waits();
        return Clocked{waits, vantor::async::clock_now(waits)};
    });
}

using Settled = std::optional<vantor::async::OneshotReceiver<model::Acknowledged>>;

// Sleeps one look period, never past the deadline, or less when the request leaves the
// connection's table first: an answer, or a link drop that forgets it, is then read at once
// instead of at the next period. Once it has left, the plain period remains.
boost::asio::awaitable<void> pause(vantor::async::WaitClock waits, Instant deadline, Settled& settled) {
    // With 10 ms left before the deadline this wakes after 10 ms, not 25, so the wait does not
    // overrun.
    const Instant next = std::min(vantor::async::clock_now(waits) + kLookPeriod, deadline);
    // `settled` refers to the caller's variable; that is sound because the caller awaits this
    // coroutine at once and so outlives it.
    if (settled) {
        auto woken = vantor::async::async_recv_until(*settled, waits, next, boost::asio::use_awaitable);
        const auto r = co_await std::move(woken);
        // Empty means the period ended with the request still in the table, so the receiver is
        // kept for the next call. Any other status uses it up, and clearing it sends later calls
        // to the plain sleep below.
        if (r.status != vantor::async::RecvStatus::empty) settled.reset();
        co_return;
    }
    auto slept = vantor::async::async_sleep_until(std::move(waits), next);
    co_await std::move(slept);
}

// Waits until the request in flight is answered or dropped; false when the link went or
// the wait ran out.
boost::asio::awaitable<bool> wait_until_settled(model::MonitorState& state, std::string connection_id,
                                                std::uint64_t message_id, Settled settled) {
    const Clocked start = clocked(state);
    // Fixed once, before the loop, so early wake-ups do not stretch the wait.
    const Instant deadline = start.now + kAnswerWait;
    for (;;) {
        // Gives -1 for a missing or inactive link, 0 while the request is in the table and 1 once
        // it has left. The link is tested first because a link drop also removes the request,
        // which would otherwise pass for an answer.
        const int look = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            const auto c = inner.connections.find(connection_id);
            if (c == inner.connections.end() || !link_active(c->second)) return -1;
            return c->second.pending_authority.contains(message_id) ? 0 : 1;
        });
        if (look > 0) {
            // Two more looks, so the waiter of the settled request reads its outcome before
            // the next request takes over the lease.
            const Instant after = vantor::async::clock_now(start.waits) + 2 * kLookPeriod;
            auto grace = vantor::async::async_sleep_until(start.waits, after);
            co_await std::move(grace);
            co_return true;
        }
        if (look < 0) co_return false;
        // Tested after the look, so an answer that is there on the final wake-up still counts.
        if (vantor::async::clock_now(start.waits) >= deadline) co_return false;
        auto paused = pause(start.waits, deadline, settled);
        co_await std::move(paused);
    }
}

// The outcome is itself an acknowledgement or an error, so a look has three results: waiting,
// success and failure.
struct Look {
    std::optional<AuthorityOutcome> outcome;  // none: still waiting
};

Look look_at(TessnetMonitorInner& inner, const std::string& vehicle_key, const std::string& scope,
             std::uint64_t awaited, std::uint8_t operation) {
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return {ReplyError{"vehicle disappeared: " + vehicle_key}};
    const auto c = inner.connections.find(vehicle->second.connection_id);
    // The connection is found through the vehicle's present record, not through the route of the
    // request. If it is missing it counts as inactive, which ends the wait with the recovering
    // text once a lease record is there.
    const bool active = c != inner.connections.end() && link_active(c->second);
    const bool registered = c != inner.connections.end() && c->second.pending_authority.contains(awaited);
    const auto lease = vehicle->second.authority_leases.find(scope);
    // No record for the scope reads as still waiting; if none turns up, the caller's deadline ends
    // the wait.
    if (lease == vehicle->second.authority_leases.end()) return {};
    const model::AuthorityLease& l = lease->second;
    return {authority_request_result(active, registered, l.pending, l.last_correlation_id, awaited, l.state,
                                     l.reason_code, l.detail, scope, operation)};
}

void record_time_out(TessnetMonitorInner& inner, const std::string& connection_id, const std::string& vehicle_key,
                     const std::string& scope, std::uint64_t awaited, const std::string& text) {
    // Taken out by id, so other requests on the connection stay. Left in, the dead request could
    // still be joined by a later caller. The connection, the vehicle and the lease may each have
    // vanished during the wait, and then there is nothing to mark.
    if (const auto c = inner.connections.find(connection_id); c != inner.connections.end()) {
        c->second.pending_authority.erase(awaited);
    }
    const auto vehicle = inner.vehicles.find(vehicle_key);
    if (vehicle == inner.vehicles.end()) return;
    const auto lease = vehicle->second.authority_leases.find(scope);
    if (lease == vehicle->second.authority_leases.end()) return;
    model::AuthorityLease& l = lease->second;
    // A later request owns the lease now; its record is not this request's to mark.
    if (l.last_correlation_id != awaited) return;
    // Another waiter on the same request that finds the lease settled, and its state not
    // "CONTROLLER", gets the stored text as its own error.
    l.pending = false;
    l.count_failure();
    l.detail = text;
}

}  // namespace

std::string authority_timeout_text(std::uint8_t operation) {
    return "authority " + std::to_string(operation) + " timed out after 8000 ms";
}

// A pure decision on values copied from one look, which lets the tests go through its cases
// without a link. The order of the checks carries meaning, as an earlier one overrules those after
// it.
std::optional<AuthorityOutcome> authority_request_result(bool connection_active, bool pending_registered,
                                                         bool lease_pending, std::uint64_t lease_correlation_id,
                                                         std::uint64_t awaited_correlation_id,
                                                         const std::string& lease_state, std::uint16_t reason_code,
                                                         const std::string& lease_detail, const std::string& scope,
                                                         std::uint8_t operation) {
    // Comes before the lease is read: a record that still says "CONTROLLER" is no success once the
    // link is down.
    if (!connection_active) return AuthorityOutcome{ReplyError{kControlRecoveringText}};
    // Awaiting request 5 while the record still carries id 4 means the record speaks of another
    // request, so its state must not be taken as the answer.
    if (lease_correlation_id != awaited_correlation_id || lease_pending) return std::nullopt;
    // The record looks settled but the request is still in the connection's table; the two
    // disagree, so no success is reported.
    if (pending_registered) return AuthorityOutcome{ReplyError{kControlRecoveringText}};
    // State "REJECTED" with reason 8 completes a release, while "RELEASED" in answer to a claim
    // falls through to the errors below.
    if ((operation == kRelease && (lease_state == "RELEASED" || reason_code == kReleasedReason)) ||
        lease_state == "CONTROLLER") {
        return AuthorityOutcome{model::Acknowledged{}};
    }
    // The detail kept in the lease goes out unchanged; without one the text is built, such as
    // "authority com.kestrane.vantor rejected (reason code 11)".
    if (!lease_detail.empty()) return AuthorityOutcome{ReplyError{lease_detail}};
    return AuthorityOutcome{
        ReplyError{"authority " + scope + " rejected (reason code " + std::to_string(reason_code) + ")"}};
}

boost::asio::awaitable<AuthorityOutcome> request_scope(model::SharedMonitorState state, std::string vehicle_key,
                                                       std::string scope, std::uint8_t operation) {
    auto route = route_for(*state, vehicle_key, operation);
    if (auto* error = std::get_if<ReplyError>(&route)) co_return std::move(*error);
    const Route r = std::get<Route>(route);
    // Looked at before anything is sent, so a link known to be down is answered at once and not
    // after the full wait.
    const bool recovering = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        const auto c = inner.connections.find(r.connection_id);
        return c != inner.connections.end() && !link_active(c->second);
    });
    if (recovering) co_return ReplyError{kControlRecoveringText};
    // Encoded once ahead of the loop; each publish attempt sends the same bytes, and the operation
    // travels beside them.
    const auto encoded = protocol::encode_authority_request(scope, protocol::kAuthorityLeaseMs, false);
    if (!encoded) co_return ReplyError{std::string(protocol::describe(encoded.error()))};

    runtime::authority_publishing::InFlight in_flight;
    // Each pass either sends the request or is handed the one already in flight; `published` tells
    // which and `action` names the operation really under way. A release may meet several others
    // in turn and waits behind each.
    for (;;) {
        auto published = runtime::authority_publishing::publish_authority_request(
            *state, r.connection_id, vehicle_key, r.entity_uid, scope, operation, *encoded);
        if (!published) co_return ReplyError{published.error()};
        in_flight = std::move(*published);
        // A renewal that meets a claim leaves the loop here and shares the claim's answer. A
        // release shares only another release.
        if (in_flight.published || operation != kRelease || in_flight.action == kRelease) break;
        // A release is never swallowed by a claim or renewal in flight: it goes after it.
        auto settling =
            wait_until_settled(*state, r.connection_id, in_flight.message_id, std::move(in_flight.settled));
        const bool settled = co_await std::move(settling);
        // False covers a lost link and a request ahead that did not settle within 8 s; both are
        // reported with the recovering text, and the release is not sent.
        if (!settled) co_return ReplyError{kControlRecoveringText};
    }
    // A caller that joined skips this, so the log has one such event for each message sent.
    if (in_flight.published) {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kLogTarget,
                                       Json{{"message", "authority request published"},
                                            {"event", "tessnet.authority.requested"},
                                            {"connection_id", r.connection_id},
                                            {"vehicle_key", vehicle_key},
                                            {"scope", scope},
                                            {"operation", in_flight.action},
                                            {"request_id", in_flight.message_id}});
    }

    // The 8 s begin only now. A release that first waited behind a claim can therefore take up to
    // about 16 s in all.
    const Clocked start = clocked(*state);
    const Instant deadline = start.now + kAnswerWait;
    std::optional<AuthorityOutcome> outcome;
    for (;;) {
        // Judged by the operation in flight, not the one asked for: a renewal that joined a claim
        // is settled by the claim's rules.
        Look look = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            return look_at(inner, vehicle_key, scope, in_flight.message_id, in_flight.action);
        });
        if (look.outcome) {
            outcome = std::move(look.outcome);
            break;
        }
        if (vantor::async::clock_now(start.waits) >= deadline) break;
        auto paused = pause(start.waits, deadline, in_flight.settled);
        co_await std::move(paused);
    }
    if (!outcome) {
        // For the same reason a renewal that joined a claim reports "authority 1 timed out after
        // 8000 ms".
        const std::string text = authority_timeout_text(in_flight.action);
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            record_time_out(inner, r.connection_id, vehicle_key, scope, in_flight.message_id, text);
        });
        co_return ReplyError{text};
    }
    // Only the logged text is sanitized; the caller gets the error as it stands.
    if (const auto* error = std::get_if<ReplyError>(&*outcome)) {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::warn, kLogTarget,
                                       Json{{"message", "authority request rejected"},
                                            {"event", "tessnet.authority.rejected"},
                                            {"vehicle_key", vehicle_key},
                                            {"scope", scope},
                                            {"operation", in_flight.action},
                                            {"error", vantor::diagnostics::sanitize_text(error->text)}});
    } else {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kLogTarget,
                                       Json{{"message", "authority request completed"},
                                            {"event", "tessnet.authority.completed"},
                                            {"vehicle_key", vehicle_key},
                                            {"scope", scope},
                                            {"operation", in_flight.action}});
    }
    co_return std::move(*outcome);
}

boost::asio::awaitable<AuthorityOutcome> ensure_authority(model::SharedMonitorState state, std::string vehicle_key,
                                                          std::string scope) {
    // Either the answer, or the operation to request.
    auto decided = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<std::uint8_t> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle: " + vehicle_key};
        const model::VehicleContext& v = vehicle->second;
        const model::VehicleKind kind = model::VehicleKind::parse(v.agent_type);
        const auto primary = model::primary_authority_scope(kind);
        if (!primary) return ReplyError{std::string(model::unsupported_vehicle_authority_text)};
        // Refused before any request is made, so a scope outside the vehicle's kind never reaches
        // the wire from here.
        if (!model::authority_scope_allowed(kind, scope)) {
            return ReplyError{"command authority scope " + scope + ", is not allowed for vehicle authority scope " +
                              std::string(*primary)};
        }
        const auto c = inner.connections.find(v.connection_id);
        if (c == inner.connections.end()) return ReplyError{kConnectionGoneText};
        if (!link_active(c->second)) return ReplyError{kControlRecoveringText};
        // A detach clears this flag first, which stops commands here while its releases can still
        // go out.
        if (!v.attached) return ReplyError{"载具实例尚未附着"};
        const Instant now = inner.clock.steady_now();
        const auto lease = v.authority_leases.find(scope);
        if (lease == v.authority_leases.end()) return kClaim;
        const model::AuthorityLease& l = lease->second;
        // All three must hold. The zero returned below means nothing to send, which is free for
        // that use since the operations start at 1.
        if (l.state == "CONTROLLER" && !l.requires_revalidation && l.expires_at > now + kReuseMargin) {
            return std::uint8_t{0};
        }
        // A lease held with 10 s left, or one that needs revalidation, is renewed; one that has
        // run out, or was never granted, is claimed afresh.
        return l.state == "CONTROLLER" && l.expires_at > now ? kRenew : kClaim;
    });
    if (auto* error = std::get_if<ReplyError>(&decided)) co_return std::move(*error);
    const std::uint8_t operation = std::get<std::uint8_t>(decided);
    if (operation == 0) co_return model::Acknowledged{};
    // The decision and the request are separate looks. If another caller sends a request for the
    // scope in between, this one joins it and does not send a second.
    auto requested = request_scope(state, std::move(vehicle_key), std::move(scope), operation);
    co_return co_await std::move(requested);
}

boost::asio::awaitable<AuthorityOutcome> release_all(model::SharedMonitorState state, std::string vehicle_key) {
    // The names are copied out because each release suspends, and the lease map may change
    // meanwhile.
    auto scopes = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        std::vector<std::string> out;
        if (const auto v = inner.vehicles.find(vehicle_key); v != inner.vehicles.end()) {
            for (const auto& [scope, lease] : v->second.authority_leases) out.push_back(scope);
        }
        return out;
    });
    std::optional<ReplyError> first_error;
    // Walks the copied names backwards, so "org.tessnet.media" is released before
    // "com.kestrane.vantor".
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        auto releasing = request_scope(state, vehicle_key, *scope, kRelease);
        auto released = co_await std::move(releasing);
        // A failed release does not stop the loop; the scopes after it are still given back, and
        // only the first error is kept.
        if (auto* error = std::get_if<ReplyError>(&released); error && !first_error) first_error = std::move(*error);
    }
    // Has to follow the releases, as their waits read the lease records that this step clears. It
    // runs after errors too.
    detach_locally(*state, vehicle_key);
    if (first_error) co_return std::move(*first_error);
    co_return model::Acknowledged{};
}

boost::asio::awaitable<model::ReplyOr<model::TessnetMonitorSnapshot>> request_authority(
    model::SharedMonitorState state, std::string vehicle_key, bool release) {
    if (release) {
        auto releasing = release_all(state, vehicle_key);
        auto released = co_await std::move(releasing);
        // An error here does not mean the vehicle is still held locally, since the local detach
        // has already taken place.
        if (auto* error = std::get_if<ReplyError>(&released)) co_return std::move(*error);
        co_return model::take_monitor_snapshot(*state);
    }
    // An unknown vehicle and a kind without a primary scope both come back empty and share the
    // error text below.
    auto primary = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> std::optional<std::string> {
        const auto v = inner.vehicles.find(vehicle_key);
        if (v == inner.vehicles.end()) return std::nullopt;
        const auto scope = model::primary_authority_scope(model::VehicleKind::parse(v->second.agent_type));
        if (!scope) return std::nullopt;
        return std::string(*scope);
    });
    if (!primary) {
        co_return ReplyError{std::string(model::unsupported_vehicle_authority_text) + ": " + vehicle_key};
    }
    // Claims even when a usable lease is held, unlike `ensure_authority`, which would reuse it.
    auto claiming = request_scope(state, vehicle_key, *primary, kClaim);
    auto claimed = co_await std::move(claiming);
    if (auto* error = std::get_if<ReplyError>(&claimed)) co_return std::move(*error);
    co_return model::take_monitor_snapshot(*state);
}

}  // namespace tessnet_monitor::actions
