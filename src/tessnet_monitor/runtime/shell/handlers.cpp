/*
 * Settles replies and stream events of remote shells against the shell state the monitor keeps per
 * connection. A reply or subscription status is traced from message to connection to shell, then
 * matched by correlation id with a pending request or the waiter; if any step finds nothing, the
 * message is dropped silently. The matched record leaves the state before its completion is used,
 * so a repeated reply finds nothing to answer. Output takes another road: the state turns a sample
 * into an event, which is broadcast once the visit to the state is over.
 */
#include "tessnet_monitor/runtime/shell/handlers.hpp"

#include <optional>
#include <string>

#include "org/tessnet/shell/v1/shell.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::shell_handler {

namespace {

namespace shell_v1 = org::tessnet::shell::v1;
using model::PayloadBytes;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;

// decode() yields a true value on failure, hence the test without a negation. A reply that decodes
// but reports an error is passed on as its own message text; otherwise the original bytes are
// returned, not a re-encoding.
template <class Reply>
ReplyOr<PayloadBytes> judged(const tessnet::v2::Message& message, const char* invalid_text) {
    Reply reply;
    if (tessnet::profiles::decode(message.payload, &reply)) return ReplyError{invalid_text};
    if (reply.error() != shell_v1::SHELL_OK) return ReplyError{reply.message()};
    return message.payload;
}

ReplyOr<PayloadBytes> outcome(const model::ShellState& shell, const model::PendingShellRequest& request,
                              const tessnet::v2::Message& message) {
    // A request that recorded a session is only valid for that one: sent in "s1" and answered when
    // the shell is already "s2", it fails. A request without a session uid skips the check.
    if (request.session_uid && shell.session_uid != request.session_uid) {
        return ReplyError{"Shell session changed before response"};
    }
    const std::string& name = message.type_ref.name;
    if (request.expected_type_name != name) return ReplyError{"Shell response type mismatch"};
    if (name == "ShellOpenResponse") return judged<shell_v1::ShellOpenResponse>(message, "invalid ShellOpenResponse");
    if (name == "ShellWriteResponse") {
        return judged<shell_v1::ShellWriteResponse>(message, "invalid ShellWriteResponse");
    }
    if (name == "ShellResizeResponse") {
        return judged<shell_v1::ShellResizeResponse>(message, "invalid ShellResizeResponse");
    }
    if (name == "ShellCloseResponse") {
        return judged<shell_v1::ShellCloseResponse>(message, "invalid ShellCloseResponse");
    }
    return ReplyError{"unsupported Shell response"};
}

}  // namespace

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (message.operation != 2 || message.type_ref.ns != kShellNamespace) return;
    model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        const auto shell = inner.shell_sessions.find(*connection_id);
        if (shell == inner.shell_sessions.end()) return;
        auto& pending = shell->second.pending_requests;
        const auto found = pending.find(message.correlation_id);
        if (found == pending.end()) return;
        // The request is moved out before the erase, which destroys the map's element. It is gone
        // even if outcome() then rejects the reply, so a mismatched answer ends the request
        // instead of leaving it waiting.
        model::PendingShellRequest request = std::move(found->second);
        pending.erase(found);
        auto result = outcome(shell->second, request, message);
        inner.complete(std::move(request.completion), std::move(result));
    });
}

void process_subscription(model::MonitorState& state, const tessnet::v2::Message& message,
                          const protocol::StreamSubscriptionStatus& status) {
    model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        const auto found = inner.shell_sessions.find(*connection_id);
        if (found == inner.shell_sessions.end()) return;
        model::ShellState& shell = found->second;
        // Only the answer to the current waiter counts; a status for an earlier request must not
        // change the shell's state.
        if (!shell.waiter || shell.waiter->request_id != message.correlation_id) return;
        model::ShellWaiter waiter = std::move(*shell.waiter);
        shell.waiter.reset();
        // Both flags are needed: accepted without subscribed ends in ERROR, with the peer's
        // message kept in last_error and given to the waiter.
        if (status.accepted && status.subscribed) {
            shell.state = "OPEN";
            inner.complete(std::move(waiter.completion), ReplyOr<model::Acknowledged>{model::Acknowledged{}});
            return;
        }
        shell.state = "ERROR";
        shell.last_error = status.message;
        inner.complete(std::move(waiter.completion), ReplyOr<model::Acknowledged>{ReplyError{status.message}});
    });
}

void process_output(model::MonitorState& state, const tessnet::v2::Message& message, protocol::StreamSample sample,
                    vantor::async::BroadcastSender<model::TessnetShellOutputEvent> shell) {
    if (!sample.metadata.contains("shell.session_uid")) return;
    // The event is carried out of the callback so that the broadcast happens after the state has
    // been released.
    auto event = model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner)
                                                      -> std::optional<model::TessnetShellOutputEvent> {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return std::nullopt;
        return model::apply_shell_output(inner, *connection_id, sample.stream_uid, sample.encoding, sample.metadata,
                                         std::move(sample.data));
    });
    // No receiver is no fault: the console may not be listening.
    if (event) (void)shell.send(std::move(*event));
}

}  // namespace tessnet_monitor::runtime::shell_handler
