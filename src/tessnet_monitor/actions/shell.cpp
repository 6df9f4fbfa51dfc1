#include "tessnet_monitor/actions/shell.hpp"

#include <memory>

#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"

namespace tessnet_monitor::actions::shell {

namespace {

using model::ReplyError;
using model::TessnetMonitorInner;

}  // namespace

std::string timed_out_text(const std::string& request_type) {
    return "Shell request " + request_type + " timed out";
}

model::ReplyOr<ShellConnection> connection(model::MonitorState& state, const std::string& connection_id) {
    struct Ask {
        std::shared_ptr<tessnet::v2::Runtime> runtime;
        ShellConnection connection;
    };
    auto ask = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<Ask> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return ReplyError{kUnknownConnectionText};
        const model::ConnectionContext& c = found->second;
        if (c.state != model::ConnectionState::active) return ReplyError{kNotActiveText};
        if (!inner.resources.runtime) return ReplyError{kNoShellProfileText};
        return Ask{inner.resources.runtime, {c.peer, c.session_id, c.endpoint_uid}};
    });
    if (auto* error = std::get_if<ReplyError>(&ask)) return std::move(*error);
    Ask& a = std::get<Ask>(ask);
    // The library is asked outside the monitor lock; it has a lock of its own.
    if (!a.runtime->session_supports_profile(a.connection.peer, a.connection.session_id,
                                             runtime::shell_handler::kShellNamespace, 1, 0)) {
        return ReplyError{kNoShellProfileText};
    }
    return std::move(a.connection);
}

boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(model::SharedMonitorState state,
                                                                    std::string connection_id,
                                                                    std::string request_type, std::string reply_type,
                                                                    model::PayloadBytes payload) {
    auto checked = connection(*state, connection_id);
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    const ShellConnection c = std::get<ShellConnection>(std::move(checked));
    tessnet::v2::TypeRef type{runtime::shell_handler::kShellNamespace, request_type, 1, 0};
    auto trip = runtime::round_trip<model::PayloadBytes>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::PayloadBytes> completion) -> runtime::Published<std::uint64_t> {
            std::optional<std::string> session_uid;
            if (const auto shell = inner.shell_sessions.find(connection_id); shell != inner.shell_sessions.end()) {
                session_uid = shell->second.session_uid;
            }
            auto handle = runtime::publish_shell_request_locked(
                inner, connection_id, tessnet::v2::Target::endpoint({c.endpoint_uid}), type, payload,
                model::PendingShellRequest{reply_type, std::move(session_uid), std::move(completion)});
            if (!handle) return handle.error();
            return handle->message_id;
        },
        [&](TessnetMonitorInner& inner, std::uint64_t id) {
            const auto shell = inner.shell_sessions.find(connection_id);
            return shell != inner.shell_sessions.end() && shell->second.pending_requests.erase(id) > 0;
        });
    auto outcome = co_await std::move(trip);
    co_return runtime::reply_or_text(std::move(outcome), timed_out_text(request_type), kCancelledText);
}

}  // namespace tessnet_monitor::actions::shell
