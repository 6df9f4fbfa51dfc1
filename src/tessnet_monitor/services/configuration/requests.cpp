/*
 * Sends configuration requests and turns their end into a monitor snapshot or an error text. Each
 * operation encodes its payload and passes through send(), which registers a pending record, waits
 * for the reply handler to complete it and, if that does not happen, removes the record under the
 * lock. describe and patch depend on the peer's layout, so they first call verified_layout(),
 * which may probe with a get, and then send in the session that was verified. The other operations
 * name no expected session.
 */
#include "tessnet_monitor/services/configuration/requests.hpp"

#include <algorithm>

#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/services/configuration/operations.hpp"

namespace tessnet_monitor::services::configuration::requests {

namespace {

using model::Acknowledged;
using model::ConfigurationLayout;
using model::ReplyError;
using model::TessnetMonitorInner;
using runtime::RoundTripEnd;
using tessnet::v2::MessageHandle;

// The source under which time-outs are written to the monitor log.
constexpr const char* kSource = "configuration";

std::string timeout_text(std::string_view operation_name) {
    return "Configuration request " + std::string(operation_name) + " timed out after " +
           std::to_string(runtime::kRequestWait.count()) + " ms";
}

// Under the lock: true when the record was there, in the connection's session, and is now
// timed out. A record of another session is dropped quietly: its request can no longer be
// answered, and keeping it would leave it in the table for good. So is the record of a
// waiter whose caller went away (`timed_out` false): that is no time-out.
bool timeout_locked(TessnetMonitorInner& inner, const std::string& connection_id, std::uint64_t session_id,
                    std::uint64_t message_id, std::string_view operation_name, bool timed_out = true) {
    auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return false;
    auto& c = found->second;
    auto entry = c.pending_configuration.find(message_id);
    // A missing record means somebody else took it, usually the reply handler, so there is no
    // time-out to report and the caller has to decide what the request's end means.
    if (entry == c.pending_configuration.end()) return false;
    // Erased before the two checks below, so the record is gone whichever way they turn out.
    c.pending_configuration.erase(entry);
    if (!timed_out) return true;
    if (c.session_id != session_id) return false;
    const std::string text = timeout_text(operation_name);
    // The text goes to the connection as well as to the monitor, while the status holds just the
    // word TIMEOUT.
    c.configuration_status = "TIMEOUT";
    c.last_error = text;
    inner.last_error = text;
    model::push_log(inner, "error", kSource, text);
    return true;
}

SnapshotOr fresh(model::MonitorState& state) { return model::take_monitor_snapshot(state); }

// The operations that change the vehicle's configuration: when their wait ran out and the
// record was already gone (the reply raced the time-out, or the session changed), what the
// vehicle did is unknown, and a snapshot would read as success.
bool changes_the_vehicle(std::uint8_t request_code) { return request_code >= 7 && request_code != 11; }

std::string outcome_unknown_text(std::string_view operation_name) {
    return "Configuration request " + std::string(operation_name) +
           " ended without a reply in its session; its outcome is unknown";
}

}  // namespace

// Ends a request from outside the coroutine path. When the record was still there in the given
// session the caller gets the time-out text; otherwise the reply may already have been projected,
// so the present state is returned.
SnapshotOr timeout_request(model::MonitorState& state, const std::string& connection_id, std::uint64_t session_id,
                           std::uint64_t message_id, const std::string& operation_name) {
    const bool timed_out = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        return timeout_locked(inner, connection_id, session_id, message_id, operation_name);
    });
    if (timed_out) return ReplyError{timeout_text(operation_name)};
    return fresh(state);
}

// The common path of the operations. The lambdas capture request, name and op by reference; these
// live in the coroutine's frame, which lasts until the awaited round trip has ended.
Awaitable send(SharedMonitorState state, Send request) {
    const auto op = operation_of_request(request.request_code);
    if (!op) co_return ReplyError{"invalid configuration request: code=6"};
    const std::string name(op->name);
    auto publish = [&](TessnetMonitorInner& inner,
                       model::Completion<Acknowledged> completion) -> runtime::Published<MessageHandle> {
        // The reply code is the request code plus one, so patch (7) expects 8; the handler rejects
        // another code for this record. The sum is an int, hence the cast. Resource and variant
        // ids are copied into the record because the handler reads them when the reply arrives.
        model::PendingConfigurationRequest record{request.resource_id, request.variant_id, std::move(completion),
                                                  static_cast<std::uint8_t>(request.request_code + 1)};
        return runtime::publish_configuration_request_locked(inner, request.connection_id, request.expected_session,
                                                             request.request_code, op->request_type,
                                                             request.payload, std::move(record));
    };
    // Session and message id come from the handle of the published message, so the record removed
    // is this request's own. An end other than a time-out drops it without writing TIMEOUT or an
    // error to the state.
    auto remove = [&](TessnetMonitorInner& inner, const MessageHandle& handle, RoundTripEnd end) {
        return timeout_locked(inner, request.connection_id, handle.session_id, handle.message_id, name,
                              end == RoundTripEnd::timed_out);
    };
    auto trip = runtime::round_trip<Acknowledged>(*state, publish, remove);
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        // The handler has projected the reply by now, so a snapshot taken here shows its result.
        case RoundTripEnd::replied: co_return fresh(*state);
        case RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case RoundTripEnd::timed_out:
            // Three cases: the record was still waiting, which is a plain time-out; it was gone
            // and the operation changes the vehicle, so the outcome is reported as unknown; or it
            // was gone and the operation only reads, where the present state is a fair answer.
            if (outcome.record_found) co_return ReplyError{timeout_text(name)};
            if (changes_the_vehicle(request.request_code)) co_return ReplyError{outcome_unknown_text(name)};
            co_return fresh(*state);
        case RoundTripEnd::cancelled:
        case RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{"Configuration request " + name + " was cancelled"};
}

// Encodes before the ids are moved into the request, and returns an encoding error without
// publishing anything. With an expected session the request is tied to it; verified_layout() uses
// that for its probe, while get() passes none.
Awaitable get_in_session(SharedMonitorState state, std::optional<std::uint64_t> expected_session,
                         std::string connection_id, std::string resource_id, std::string variant_id) {
    auto payload = codec::get_request(resource_id, variant_id);
    if (!payload) co_return ReplyError{payload.error()};
    auto sent = send(state, {expected_session, std::move(connection_id), std::move(*payload), 5,
                             std::move(resource_id), std::move(variant_id)});
    co_return co_await std::move(sent);
}

// Returns the layout together with the session it was seen in, so that the caller can send in that
// same session. A settled layout is returned at once; an unverified one costs a get for
// resource_id, followed by a second look at the connection. An inactive connection is an error in
// both looks.
boost::asio::awaitable<model::ReplyOr<LayoutInSession>> verified_layout(SharedMonitorState state,
                                                                        std::string connection_id,
                                                                        std::string resource_id) {
    using Seen = std::optional<LayoutInSession>;
    // Layout and session id are read under one lock hold and so belong together. The result holds
    // either an error from taking the state or the optional, empty when the connection is missing
    // or inactive.
    auto seen = model::try_with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> Seen {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end() || !found->second.is_active()) return std::nullopt;
        return LayoutInSession{found->second.configuration_layout, found->second.session_id};
    });
    if (auto* poisoned = std::get_if<ReplyError>(&seen)) co_return std::move(*poisoned);
    const Seen first = std::get<Seen>(seen);
    if (!first) co_return ReplyError{"configuration connection is not active"};
    if (first->layout != ConfigurationLayout::unverified) co_return *first;

    // Not settled yet: a get in this session settles it (the reply handler does).
    auto probe = get_in_session(state, first->session_id, connection_id, std::move(resource_id), "");
    auto probed = co_await std::move(probe);
    if (auto* failed = std::get_if<ReplyError>(&probed)) co_return std::move(*failed);

    auto settled = model::try_with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> Seen {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end() || !found->second.is_active()) return std::nullopt;
        const auto& c = found->second;
        // A probe without an error is not proof enough: a get whose record was gone at the
        // time-out also returns a snapshot. The layout must be settled by now, and in the session
        // first seen, since a reconnected peer may speak another one.
        if (c.session_id != first->session_id || c.configuration_layout == ConfigurationLayout::unverified) {
            return std::nullopt;
        }
        return LayoutInSession{c.configuration_layout, c.session_id};
    });
    if (auto* poisoned = std::get_if<ReplyError>(&settled)) co_return std::move(*poisoned);
    const Seen now = std::get<Seen>(settled);
    if (!now) co_return ReplyError{"configuration contract could not be verified for the current session"};
    co_return *now;
}

namespace {

// The operations without a layout check: encode, then send with no expected session.
Awaitable encoded_send(SharedMonitorState state, codec::Encoded payload, std::string connection_id,
                       std::uint8_t code, std::string resource_id, std::string variant_id) {
    // An encoding error ends the operation here, before a pending record exists.
    if (!payload) co_return ReplyError{payload.error()};
    auto sent = send(std::move(state), {std::nullopt, std::move(connection_id), std::move(*payload), code,
                                        std::move(resource_id), std::move(variant_id)});
    co_return co_await std::move(sent);
}

}  // namespace

// A plain function that hands out the coroutine of encoded_send. The strings are moved into that
// coroutine's by-value parameters, so they outlive this call; the other wrappers below rely on the
// same.
Awaitable list(SharedMonitorState state, std::string connection_id) {
    return encoded_send(std::move(state), codec::list_request(), std::move(connection_id), 1, "", "");
}

// The ids are copied for the layout check, as they are needed again for the payload and the
// request. Sending in the verified session keeps a payload built for one layout from going out
// after a reconnect.
Awaitable describe(SharedMonitorState state, std::string connection_id, std::string resource_id,
                   std::string locale) {
    auto check = verified_layout(state, connection_id, resource_id);
    auto layout = co_await std::move(check);
    if (auto* failed = std::get_if<ReplyError>(&layout)) co_return std::move(*failed);
    const auto& verified = std::get<LayoutInSession>(layout);
    auto payload =
        codec::describe_for_layout(resource_id, locale, verified.layout == ConfigurationLayout::current);
    if (!payload) co_return ReplyError{payload.error()};
    auto sent = send(state, {verified.session_id, std::move(connection_id), std::move(*payload), 3,
                             std::move(resource_id), ""});
    co_return co_await std::move(sent);
}

// Needs no layout check, as the handler can decode the reply while the layout is unverified, and a
// good reply settles it. A missing variant_id is sent as an empty text.
Awaitable get(SharedMonitorState state, std::string connection_id, std::string resource_id,
              std::optional<std::string> variant_id) {
    return get_in_session(std::move(state), std::nullopt, std::move(connection_id), std::move(resource_id),
                          variant_id.value_or(""));
}

// Checks the layout first, then the updates against it, and encodes last. A failure at any of
// these steps returns before the patch is published.
Awaitable patch(SharedMonitorState state, types::TessnetConfigPatchRequest request) {
    auto check = verified_layout(state, request.connection_id, request.resource_id);
    auto layout = co_await std::move(check);
    if (auto* failed = std::get_if<ReplyError>(&layout)) co_return std::move(*failed);
    const auto& verified = std::get<LayoutInSession>(layout);
    // One unset value is enough to refuse the whole patch for a legacy peer; the remaining updates
    // are not sent on their own.
    const bool has_unset = std::any_of(request.updates.begin(), request.updates.end(), [](const auto& update) {
        return std::holds_alternative<std::monostate>(update.value.value);
    });
    if (verified.layout == ConfigurationLayout::legacy && has_unset) {
        co_return ReplyError{"configuration Unset is unsupported by the resource-only contract"};
    }
    // The payload is built from the complete request, so this has to precede the moves out of it
    // below.
    auto payload = codec::patch_request(request);
    if (!payload) co_return ReplyError{payload.error()};
    auto sent = send(state, {verified.session_id, std::move(request.connection_id), std::move(*payload), 7,
                             std::move(request.resource_id), std::move(request.variant_id)});
    co_return co_await std::move(sent);
}

Awaitable apply(SharedMonitorState state, types::TessnetConfigApplyRequest r) {
    // A statement of its own because the order in which call arguments are evaluated is not fixed:
    // encoded inside the call, the payload could be read from strings already moved away. The
    // variant operations below do the same.
    auto payload = codec::apply_request(r);
    // The record carries no variant; on the reply the handler takes the active variant from the
    // resource's directory, if it has one.
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 9,
                        std::move(r.resource_id), "");
}

// The handler files the returned directory under the resource id of this record, so the id has to
// go along even though the payload has already been encoded.
Awaitable variant_list(SharedMonitorState state, types::TessnetConfigVariantRequest r) {
    auto payload = codec::variant_list_request(r);
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 11,
                        std::move(r.resource_id), "");
}

// The handler inserts the variant described in the reply, not the one named here, so the directory
// shows what the peer created.
Awaitable variant_create(SharedMonitorState state, types::TessnetConfigVariantCreateRequest r) {
    auto payload = codec::variant_create_request(r);
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 13,
                        std::move(r.resource_id), std::move(r.variant_id));
}

Awaitable variant_save_current(SharedMonitorState state, types::TessnetConfigVariantSaveCurrentRequest r) {
    auto payload = codec::variant_save_request(r);
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 15,
                        std::move(r.resource_id), std::move(r.variant_id));
}

// variant_id must be in the record: on success the handler marks that id as active in the
// directory and the snapshots, and does not read one from the reply.
Awaitable variant_activate(SharedMonitorState state, types::TessnetConfigVariantActivateRequest r) {
    auto payload = codec::variant_activate_request(r);
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 17,
                        std::move(r.resource_id), std::move(r.variant_id));
}

// The handler ignores the content of a good reply and removes the variant and its snapshots by the
// ids in this record, so both must be those that were encoded.
Awaitable variant_delete(SharedMonitorState state, types::TessnetConfigVariantDeleteRequest r) {
    auto payload = codec::variant_delete_request(r);
    return encoded_send(std::move(state), std::move(payload), std::move(r.connection_id), 19,
                        std::move(r.resource_id), std::move(r.variant_id));
}

}  // namespace tessnet_monitor::services::configuration::requests
