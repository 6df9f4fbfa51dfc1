/*
 * Sends runtime-log list and read requests and waits for their replies. Both public calls only
 * prepare a code, a type name and a payload; one shared coroutine publishes the request, leaves a
 * pending record on the connection and waits. A reply's content is not handed to the caller
 * directly: success returns a new monitor snapshot. The pending record, keyed by message id,
 * settles a race between reply and timeout, since it can be removed only once.
 */
#include "tessnet_monitor/services/logs.hpp"

#include <algorithm>

#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::services::logs {

namespace {

using model::Acknowledged;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::operations::runtime_logs::TessnetRuntimeLogContent;
using model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest;
using runtime::RoundTripEnd;
using tessnet::v2::MessageHandle;

constexpr const char* kSource = "log";

std::string timeout_text(std::string_view operation) {
    return "runtime-log " + std::string(operation) + " request timed out after " +
           std::to_string(runtime::kRequestWait.count()) + " ms";
}

// Under the lock: true when the record was still there and is now timed out.
// A waiter whose caller went away (`timed_out` false) only drops its record.
bool timeout_locked(TessnetMonitorInner& inner, const std::string& connection_id, std::uint64_t message_id,
                    std::string_view operation, bool timed_out) {
    // The connection may have been retired during the wait, so a missing one is a normal outcome.
    auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return false;
    auto& c = found->second;
    // Erasing tests and claims the record in one step under the lock. Zero means it was already
    // gone, and then no timeout may be recorded.
    if (c.pending_runtime_logs.erase(message_id) == 0) return false;
    if (!timed_out) return true;
    const std::string text = timeout_text(operation);
    c.runtime_log_status = "TIMEOUT";
    c.last_error = text;
    inner.last_error = text;
    model::push_log(inner, "error", kSource, text);
    return true;
}

// The parameters are taken by value so that the coroutine frame owns them across the wait; both
// lambdas refer to them there.
boost::asio::awaitable<SnapshotOr> request(model::SharedMonitorState state, std::string connection_id,
                                           std::uint8_t code, std::string type_name, model::PayloadBytes payload,
                                           std::optional<std::string> runtime_id, std::uint64_t cursor,
                                           std::string operation) {
    auto publish = [&](TessnetMonitorInner& inner,
                       model::Completion<Acknowledged> completion) -> runtime::Published<MessageHandle> {
        // The expected reply code is the request code plus one: 1 is answered by 2, and 3 by 4.
        // The cursor is kept because a read reply carries only the next cursor, not the one it
        // started from.
        model::PendingRuntimeLogRequest record{runtime_id, cursor, std::move(completion),
                                               static_cast<std::uint8_t>(code + 1)};
        return runtime::publish_runtime_log_request_locked(inner, connection_id, code, type_name, payload,
                                                           std::move(record));
    };
    auto remove = [&](TessnetMonitorInner& inner, const MessageHandle& handle, RoundTripEnd end) {
        return timeout_locked(inner, connection_id, handle.message_id, operation, end == RoundTripEnd::timed_out);
    };
    auto trip = runtime::round_trip<Acknowledged>(*state, publish, remove);
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        case RoundTripEnd::replied: co_return model::take_monitor_snapshot(*state);
        case RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case RoundTripEnd::timed_out:
            // Time ran out, but if the record was already gone there is no timeout to report, and
            // the current snapshot is returned instead.
            if (outcome.record_found) co_return ReplyError{timeout_text(operation)};
            co_return model::take_monitor_snapshot(*state);
        case RoundTripEnd::cancelled:
        case RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{"runtime-log " + operation + " request was cancelled before a response arrived"};
}

}  // namespace

boost::asio::awaitable<SnapshotOr> list(model::SharedMonitorState state, std::string connection_id) {
    auto sent = request(std::move(state), std::move(connection_id), 1, "log.list.request", {}, std::nullopt, 0,
                        "list");
    co_return co_await std::move(sent);
}

boost::asio::awaitable<SnapshotOr> read(model::SharedMonitorState state, TessnetRuntimeLogReadRequest r) {
    if (r.max_bytes == 0) co_return ReplyError{"runtime log maxBytes must be greater than zero"};
    // Larger requests are cut to the limit, not refused: 2,000,000 becomes 1,048,576. Zero was
    // already refused above, before anything is sent.
    auto payload = logs_codec::encode_read(r.runtime_id, r.cursor, std::min(r.max_bytes, kMaxReadBytes));
    if (!payload) co_return ReplyError{payload.error()};
    auto sent = request(std::move(state), std::move(r.connection_id), 3, "log.read.request", std::move(*payload),
                        r.runtime_id, r.cursor, "read");
    co_return co_await std::move(sent);
}

}  // namespace tessnet_monitor::services::logs
