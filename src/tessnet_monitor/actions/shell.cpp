/*
 * Runs the remote shell's actions as coroutines that talk to the vehicle and keep one record per
 * connection in `inner.shell_sessions`. Replies travel through `request`, which checks the
 * connection, publishes and waits, then through `judged`, which turns the bytes into a typed
 * message or an error text. Opening takes two exchanges, the open request and then the output
 * subscription; a failure in the second is undone by `clean_up_failed_open`. The monitor lock is
 * held only inside the `with_monitor_state` callbacks and never across a `co_await`, so code that
 * resumes looks the record up again and compares its session before changing it.
 */
#include "tessnet_monitor/actions/shell.hpp"

#include <memory>

#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_shell.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"

namespace tessnet_monitor::actions::shell {

namespace {

namespace shell_v1 = org::tessnet::shell::v1;
using model::Acknowledged;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;

// The reply bytes judged again as `Reply` (the reply handler judged them first): the
// undecodable text, or the vehicle's message for anything but SHELL_OK.
template <class Reply>
ReplyOr<Reply> judged(ReplyOr<model::PayloadBytes> replied, const char* invalid_text) {
    // A failure from the exchange itself, such as a timeout, passes through with its own text;
    // `invalid_text` is kept for bytes that arrived but do not decode.
    if (auto* error = std::get_if<ReplyError>(&replied)) return std::move(*error);
    Reply reply;
    // `decode` returns a value that tests true on failure, so the branch taken here is the error
    // one. The error field is read only after this, when `reply` is known to be filled.
    if (tessnet::profiles::decode(std::get<model::PayloadBytes>(replied), &reply)) return ReplyError{invalid_text};
    if (reply.error() != shell_v1::SHELL_OK) return ReplyError{reply.message()};
    return reply;
}

// Shared by `open`, `close` and `clean_up_failed_open`. It leaves the session record alone,
// because each caller has its own rule for when the record may go.
boost::asio::awaitable<ReplyOr<shell_v1::ShellCloseResponse>> send_close(model::SharedMonitorState state,
                                                                          std::string connection_id,
                                                                          std::string session_uid) {
    shell_v1::ShellCloseRequest asked;
    // The message takes its copy first, since `session_uid` is moved into the request below, where
    // it binds the reply to this session.
    asked.set_session_uid(session_uid);
    auto sent = request(std::move(state), std::move(connection_id), "ShellCloseRequest", "ShellCloseResponse",
                        tessnet::profiles::encode(asked), std::move(session_uid));
    // Calling a coroutine only builds it; its body, and with it the publishing, starts at this
    // `co_await`.
    auto replied = co_await std::move(sent);
    co_return judged<shell_v1::ShellCloseResponse>(std::move(replied), "invalid ShellCloseResponse");
}

// After the vehicle opened `session_uid` and its output subscription failed: the record
// shows the failure, the vehicle closes the session (its answer does not matter), and the
// record goes, unless another open has taken it over meanwhile.
boost::asio::awaitable<void> clean_up_failed_open(model::SharedMonitorState state, std::string connection_id,
                                                  std::string session_uid,
                                                  std::optional<std::uint64_t> subscription_id,
                                                  std::string text) {
    model::with_monitor_state(*state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        if (auto shell = inner.shell_sessions.find(connection_id); shell != inner.shell_sessions.end()) {
            model::ShellState& s = shell->second;
            // With a subscription id the waiter decides: if this open subscribed as 41 and a later
            // one has put waiter 42 in the record, the record is not ours and keeps its state.
            // Without an id the publish failed before a waiter was stored, so the session uid is
            // all there is to compare.
            const bool ours = subscription_id ? (s.waiter && s.waiter->request_id == *subscription_id)
                                              : s.session_uid == session_uid;
            if (ours) {
                s.waiter.reset();
                s.state = "ERROR";
                s.last_error = text;
            }
        }
        // The pending subscription is filed under its own message id, so it is dropped even when
        // the record now belongs to another open. Otherwise the entry would outlive the wait it
        // was made for.
        if (subscription_id) {
            if (auto c = inner.connections.find(connection_id); c != inner.connections.end()) {
                c->second.pending_topic_subscriptions.erase(*subscription_id);
            }
        }
    });
    // The record is still in place here, marked as failed, because the close request is bound to
    // its session: with the record already erased, the reply would be turned down as coming after
    // a session change.
    auto closing = send_close(state, connection_id, session_uid);
    (void)co_await std::move(closing);
    model::with_monitor_state(*state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        auto shell = inner.shell_sessions.find(connection_id);
        // Compared afresh, since another open may have stored its session while the close was
        // awaited; that record must survive.
        if (shell != inner.shell_sessions.end() && shell->second.session_uid == session_uid) {
            inner.shell_sessions.erase(shell);
        }
    });
}

}  // namespace

std::string timed_out_text(const std::string& request_type) {
    return "Shell request " + request_type + " timed out";
}

// Fails at the first check that does not hold, so an unknown connection is never reported as
// inactive. A missing runtime gives the same text as a profile that was not negotiated.
model::ReplyOr<ShellConnection> connection(model::MonitorState& state, const std::string& connection_id) {
    struct Ask {
        std::shared_ptr<tessnet::v2::Runtime> runtime;
        ShellConnection connection;
    };
    auto ask = model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner) -> model::ReplyOr<Ask> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return ReplyError{kUnknownConnectionText};
        const model::ConnectionContext& c = found->second;
        if (c.state != model::ConnectionState::active) return ReplyError{kNotActiveText};
        if (!inner.resources.runtime) return ReplyError{kNoShellProfileText};
        // The shared pointer and the connection's fields are copied out, so the runtime stays
        // alive and nothing points into the locked state once the lock is released.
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

boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(
    model::SharedMonitorState state, std::string connection_id, std::string request_type, std::string reply_type,
    model::PayloadBytes payload, std::optional<std::string> session_uid) {
    // Checked on every request, also when the caller has just done so: `open` may have waited for
    // a close in between, and the connection can change during that time.
    auto checked = connection(*state, connection_id);
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    const ShellConnection c = std::get<ShellConnection>(std::move(checked));
    tessnet::v2::TypeRef type{runtime::shell_handler::kShellNamespace, request_type, 1, 0};
    // The first callback publishes and files the pending entry, giving back the message id; the
    // second takes the entry out again by that id. Both capture this coroutine's locals by
    // reference, which works because its frame lives on while it is suspended below.
    auto trip = runtime::round_trip<model::PayloadBytes>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::PayloadBytes> completion) -> runtime::Published<std::uint64_t> {
            // The pending entry is handed over in the same call that publishes, under the lock, so
            // a quick reply cannot arrive before there is something to match it. `session_uid` and
            // `completion` are moved out, which makes this callback good for one call only.
            auto handle = runtime::publish_shell_request_locked(
                inner, connection_id, tessnet::v2::Target::endpoint({c.endpoint_uid}), type, payload,
                model::PendingShellRequest{reply_type, std::move(session_uid), std::move(completion)});
            if (!handle) return handle.error();
            return handle->message_id;
        },
        [&](TessnetMonitorInner& inner, std::uint64_t id) {
            // Pending requests live inside the connection's record, so when the record has been
            // erased there is nothing left to withdraw and the answer is false.
            const auto shell = inner.shell_sessions.find(connection_id);
            return shell != inner.shell_sessions.end() && shell->second.pending_requests.erase(id) > 0;
        });
    auto outcome = co_await std::move(trip);
    co_return runtime::reply_or_text(std::move(outcome), timed_out_text(request_type), kCancelledText);
}

// Each exchange has its own wait, so the whole call can last far longer than one: closing the
// earlier session, opening, subscribing and the clean-up close at 8 s each come to about 32 s.
boost::asio::awaitable<ReplyOr<model::TessnetShellSessionSnapshot>> open(model::SharedMonitorState state,
                                                                         std::string connection_id,
                                                                         std::uint32_t cols, std::uint32_t rows) {
    auto checked = connection(*state, connection_id);
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    const std::string endpoint_uid = std::get<ShellConnection>(checked).endpoint_uid;
    shell_v1::ShellOpenRequest asked;
    asked.set_cols(cols);
    asked.set_rows(rows);
    // The window size is validated before the earlier session is touched, so a bad size does not
    // cost the user a running shell.
    if (auto invalid = tessnet::profiles::validate_shell_open_request(asked)) co_return ReplyError{std::string(*invalid)};

    // One shell per connection: a session opened earlier is closed on the vehicle first,
    // so that a second open never leaves the first one running there unseen.
    const auto earlier = model::with_monitor_state(*state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        const auto shell = inner.shell_sessions.find(connection_id);
        return shell == inner.shell_sessions.end() ? std::optional<std::string>() : shell->second.session_uid;
    });
    // Empty both when there is no record and when the record has no session uid; either way there
    // is nothing to close.
    if (earlier) {
        auto closing = send_close(state, connection_id, *earlier);
        const auto closed = co_await std::move(closing);
        // The record goes only if the vehicle confirmed the close and it still names that session.
        // A failed close does not stop the open: the record stays for now and is overwritten once
        // the new session is there.
        if (std::holds_alternative<shell_v1::ShellCloseResponse>(closed)) {
            model::with_monitor_state(*state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
                auto shell = inner.shell_sessions.find(connection_id);
                if (shell != inner.shell_sessions.end() && shell->second.session_uid == earlier) {
                    inner.shell_sessions.erase(shell);
                }
            });
        }
    }

    // Sent without a session uid, as the vehicle assigns one in its reply; this request is
    // therefore not bound to any session.
    auto sent = request(state, connection_id, "ShellOpenRequest", "ShellOpenResponse", tessnet::profiles::encode(asked));
    auto replied = co_await std::move(sent);
    auto opened = judged<shell_v1::ShellOpenResponse>(std::move(replied), "invalid ShellOpenResponse");
    if (auto* error = std::get_if<ReplyError>(&opened)) co_return std::move(*error);
    const shell_v1::ShellOpenResponse& reply = std::get<shell_v1::ShellOpenResponse>(opened);
    const std::string session_uid = reply.session_uid();

    // The record, the subscription and its waiter under one hold of the lock: a status
    // that comes back at once finds the waiter already in place.
    // Named halves: clang cannot capture a structured binding in a lambda.
    auto halves = vantor::async::oneshot<ReplyOr<Acknowledged>>();
    auto& completion = std::get<0>(halves);
    auto& answer = std::get<1>(halves);
    vantor::async::WaitClock waits;
    std::chrono::steady_clock::time_point deadline;
    auto subscribed = model::with_monitor_state(
        *state, [&](TessnetMonitorInner& inner) -> runtime::Published<std::uint64_t> {
            // Creates the record or reuses an existing one, so every field left over from an
            // earlier session, such as its exit code or error, is set or cleared here. Columns and
            // rows come from the reply and may differ from those asked for.
            model::ShellState& shell = inner.shell_sessions[connection_id];
            shell.state = "SUBSCRIBING";
            shell.session_uid = session_uid;
            shell.output_stream_uid = reply.output_stream_uid();
            shell.shell_name = reply.shell_name();
            shell.cols = reply.cols();
            shell.rows = reply.rows();
            shell.last_error.reset();
            shell.exit_code.reset();
            shell.last_output_at_ms = 0;
            shell.waiter.reset();
            auto handle = runtime::publish_shell_subscription_locked(inner, connection_id, reply.output_stream_uid());
            if (!handle) return handle.error();
            waits = inner.clock.waits();
            // The clock is copied out through `waits`, so the deadline and the later receive are
            // measured on the same clock. The time spent on the open request does not count
            // against it.
            deadline = vantor::async::clock_now(waits) + runtime::kRequestWait;
            // The waiter needs the message id, so it can be stored only after publishing. The
            // record is looked up again because the publish call was given the whole of `inner`.
            inner.shell_sessions[connection_id].waiter = model::ShellWaiter{handle->message_id, std::move(completion)};
            return handle->message_id;
        });
    if (!subscribed) {
        // Cleaned up as a subscription that timed out: the vehicle's session is not left open.
        auto cleaning = clean_up_failed_open(state, connection_id, session_uid, std::nullopt, subscribed.error());
        co_await std::move(cleaning);
        co_return ReplyError{subscribed.error()};
    }
    const std::uint64_t subscription_id = *subscribed;
    auto receiving = vantor::async::async_recv_until(answer, waits, deadline, boost::asio::use_awaitable);
    auto received = co_await std::move(receiving);
    // Stays the answer for any receive that ends without a value; only a refusal delivered to the
    // waiter replaces it.
    std::string failure = kSubscriptionTimedOutText;
    if (received.status == vantor::async::RecvStatus::value) {
        if (const auto* refused = std::get_if<ReplyError>(&*received.value)) {
            failure = refused->text;
        } else {
            auto built = model::with_monitor_state(
                *state, [&](TessnetMonitorInner& inner) -> ReplyOr<model::TessnetShellSessionSnapshot> {
                    const auto shell = inner.shell_sessions.find(connection_id);
                    // The lock was free between the answer and this point, so the record may have
                    // been removed meanwhile.
                    if (shell == inner.shell_sessions.end()) return ReplyError{kStateUnavailableText};
                    return model::shell_session_snapshot(connection_id, endpoint_uid, shell->second);
                });
            co_return built;
        }
    }
    auto cleaning = clean_up_failed_open(state, connection_id, session_uid, subscription_id, failure);
    co_await std::move(cleaning);
    co_return ReplyError{std::move(failure)};
}

boost::asio::awaitable<ReplyOr<std::uint32_t>> write(model::SharedMonitorState state, std::string connection_id,
                                                     std::string session_uid, std::vector<std::uint8_t> data) {
    // The limit is inclusive: 16384 bytes pass and 16385 are refused whole, not split. Empty data
    // passes this check.
    if (session_uid.empty() || data.size() > kMaxWriteBytes) co_return ReplyError{"invalid shell write request"};
    shell_v1::ShellWriteRequest asked;
    asked.set_session_uid(session_uid);
    asked.set_data(std::string(data.begin(), data.end()));
    auto sent = request(std::move(state), std::move(connection_id), "ShellWriteRequest", "ShellWriteResponse",
                        tessnet::profiles::encode(asked), std::move(session_uid));
    auto replied = co_await std::move(sent);
    auto written = judged<shell_v1::ShellWriteResponse>(std::move(replied), "invalid ShellWriteResponse");
    if (auto* error = std::get_if<ReplyError>(&written)) co_return std::move(*error);
    // The vehicle's own count, passed on without comparing it to the size of `data`.
    co_return std::get<shell_v1::ShellWriteResponse>(written).bytes_written();
}

boost::asio::awaitable<ReplyOr<Acknowledged>> resize(model::SharedMonitorState state, std::string connection_id,
                                                     std::string session_uid, std::uint32_t cols,
                                                     std::uint32_t rows) {
    shell_v1::ShellResizeRequest asked;
    asked.set_session_uid(session_uid);
    asked.set_cols(cols);
    asked.set_rows(rows);
    // A request that fails validation ends here with the validator's text, before the connection
    // is even looked up.
    if (auto invalid = tessnet::profiles::validate_shell_resize_request(asked)) {
        co_return ReplyError{std::string(*invalid)};
    }
    auto sent = request(std::move(state), std::move(connection_id), "ShellResizeRequest", "ShellResizeResponse",
                        tessnet::profiles::encode(asked), std::move(session_uid));
    auto replied = co_await std::move(sent);
    auto resized = judged<shell_v1::ShellResizeResponse>(std::move(replied), "invalid ShellResizeResponse");
    if (auto* error = std::get_if<ReplyError>(&resized)) co_return std::move(*error);
    co_return Acknowledged{};
}

boost::asio::awaitable<ReplyOr<Acknowledged>> close(model::SharedMonitorState state, std::string connection_id,
                                                    std::string session_uid) {
    if (session_uid.empty()) co_return ReplyError{"shell session UID is required"};
    // The arguments are copied, not moved, because the state and the connection id are needed
    // again after the wait. If the close fails, the record stays and the caller can try again.
    auto closing = send_close(state, connection_id, session_uid);
    auto closed = co_await std::move(closing);
    if (auto* error = std::get_if<ReplyError>(&closed)) co_return std::move(*error);
    model::with_monitor_state(*state, model::kStateFatal, [&](TessnetMonitorInner& inner) { inner.shell_sessions.erase(connection_id); });
    co_return Acknowledged{};
}

}  // namespace tessnet_monitor::actions::shell
