/*
 * Matches each runtime-log reply to the request that awaits it and writes the outcome into the
 * monitor state. Under the state lock, process passes a message to handle, which finds the
 * connection, takes the pending request with the same correlation id out of its map and lets apply
 * decode and check the payload. The resulting summary or error text goes to the connection's
 * status, the log and an event, and last to the request's completion. The two functions at the end
 * change only the object they are given, so they need no message or clock of their own.
 */
#include "tessnet_monitor/services/logs.hpp"

#include "tessnet_monitor/runtime/projection_common.hpp"

// The reply side of the runtime-log service, apart from the requests so that the dispatcher
// links without the snapshot builder.

namespace tessnet_monitor::services::logs {

namespace {

using model::Acknowledged;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::operations::runtime_logs::TessnetRuntimeLogContent;

constexpr const char* kSource = "log";

// With error set the reply failed and text is empty; without it, text is the status line of a
// success.
struct Result {
    std::optional<std::string> error;
    std::string text;
};

// Each check returns before the state is touched, so a failed reply leaves the lists and texts
// held so far as they were.
Result apply(model::ConnectionContext& c, const model::PendingRuntimeLogRequest& p, const tessnet::v2::Message& m,
             std::uint64_t now_ms) {
    // A correlation id does not tell a list from a read, so a reply of the other kind must stop
    // here, before its payload is decoded in the wrong format.
    if (p.expected_reply_operation != m.operation) {
        return {"runtime-log response operation mismatch: expected " + std::to_string(p.expected_reply_operation) +
                    ", received " + std::to_string(m.operation),
                {}};
    }
    // process lets only operations 2 and 4 through, so whatever gets past this branch is a read.
    if (m.operation == 2) {
        const auto reply = logs_codec::decode_list(m.payload);
        if (!reply) return {"invalid Wire v2 log-list response", {}};
        if (!reply->accepted) {
            return {reply->message.empty() ? "Bridge rejected runtime-log list request" : reply->message, {}};
        }
        apply_list_response(c, *reply);
        // A new list drops the texts read so far, even for runtimes it still names; their next
        // read starts from an empty entry.
        c.runtime_log_contents.clear();
        return {std::nullopt, "list ok: " + std::to_string(reply->logs.size()) + " logs"};
    }
    const auto reply = logs_codec::decode_read(m.payload);
    if (!reply) return {"invalid Wire v2 log-read response", {}};
    // Checked before the accepted flag, so a rejection that names another runtime is reported as a
    // mismatch. A request without an expected id takes the reply of any runtime.
    if (p.expected_runtime_id && *p.expected_runtime_id != reply->runtime_id) {
        return {"runtime-log response runtime mismatch: expected " + *p.expected_runtime_id + ", received " +
                    reply->runtime_id,
                {}};
    }
    if (!reply->accepted) {
        return {reply->message.empty() ? "Bridge rejected runtime-log read request" : reply->message, {}};
    }
    // An existing entry is kept, because the chunk may continue its text; only a new one needs its
    // id.
    auto [entry, created] = c.runtime_log_contents.try_emplace(reply->runtime_id);
    if (created) entry->second.runtime_id = reply->runtime_id;
    apply_read_chunk(entry->second, p.cursor, *reply, now_ms);
    return {std::nullopt, "read ok: " + reply->runtime_id};
}

void handle(TessnetMonitorInner& inner, const tessnet::v2::Message& m) {
    const auto connection_id = runtime::connection_id_for_message(inner, m);
    if (!connection_id) {
        const std::string text = "unmatched runtime-log response session=" + std::to_string(m.session_id) +
                                 " source=" + m.source_uid + " correlation=" + std::to_string(m.correlation_id);
        inner.last_error = text;
        model::push_log(inner, "error", kSource, text);
        return;
    }
    auto found = inner.connections.find(*connection_id);
    std::optional<model::PendingRuntimeLogRequest> pending;
    if (found != inner.connections.end()) {
        auto entry = found->second.pending_runtime_logs.find(m.correlation_id);
        if (entry != found->second.pending_runtime_logs.end()) {
            // The record is moved out before the erase, which would destroy the completion still
            // to be called. Once it is gone, a repeated reply ends in the branch below.
            pending.emplace(std::move(entry->second));
            found->second.pending_runtime_logs.erase(entry);
        }
    }
    if (!pending) {
        const std::string text = "runtime-log response has no pending request connection=" + *connection_id +
                                 " session=" + std::to_string(m.session_id) +
                                 " correlation=" + std::to_string(m.correlation_id);
        if (found != inner.connections.end()) found->second.last_error = text;
        inner.last_error = text;
        model::push_log(inner, "error", kSource, text);
        return;
    }
    auto& c = found->second;
    const auto now_ms = inner.now_ms();
    const Result result = apply(c, *pending, m, now_ms);
    model::TessnetMonitorEventEntry event;
    event.correlation_id = m.correlation_id;
    event.timestamp_ms = now_ms;
    if (result.error) {
        c.runtime_log_status = "ERROR: " + *result.error;
        c.last_error = *result.error;
        inner.last_error = *result.error;
        model::push_log(inner, "warn", kSource, *result.error);
        event.event_type = "runtimeLogError";
        event.summary = *result.error;
        event.detail = *result.error;
        event.result_code = 1;
    } else {
        c.runtime_log_status = result.text;
        // Only the connection's error is cleared; the monitor-wide one stays, as it may stem from
        // another connection.
        c.last_error.reset();
        model::push_log(inner, "info", kSource, result.text);
        event.event_type = m.operation == 2 ? "runtimeLogList" : "runtimeLogRead";
        event.summary = result.text;
        event.detail = result.text;
        event.result_code = 0;
    }
    model::push_event(inner, std::move(event));
    if (result.error) {
        inner.complete(std::move(pending->completion), model::ReplyOr<Acknowledged>{ReplyError{*result.error}});
    } else {
        inner.complete(std::move(pending->completion), model::ReplyOr<Acknowledged>{Acknowledged{}});
    }
}

}  // namespace

void process(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (message.operation != 2 && message.operation != 4) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { handle(inner, message); });
}

void apply_list_response(model::ConnectionContext& c, const logs_codec::LogListResponse& response) {
    std::map<std::string, model::types::operations::runtime_logs::TessnetRuntimeLogSummary> runtimes;
    for (const auto& s : response.logs) {
        // When an id occurs twice, the later entry wins. The finished map replaces the old one
        // whole, so runtimes missing from the reply disappear.
        runtimes.insert_or_assign(s.runtime_id, model::types::operations::runtime_logs::TessnetRuntimeLogSummary{
                                                    s.runtime_id, s.feature_name, s.title, s.state, s.started_at_ns,
                                                    s.finished_at_ns, s.exit_code, s.message});
    }
    c.runtime_logs = std::move(runtimes);
}

void apply_read_chunk(TessnetRuntimeLogContent& content, std::uint64_t cursor, const logs_codec::LogReadResponse& reply,
                      std::uint64_t now_ms, std::size_t limit) {
    // Held text is extended only by a read that began where it ends; cursor 0 starts it again.
    // This must be decided before next_cursor is overwritten below.
    const bool continues = cursor != 0 && cursor == content.next_cursor;
    if (continues) {
        content.content += reply.content;
    } else {
        content.content = reply.content;
    }
    content.next_cursor = reply.next_cursor;
    content.truncated = reply.truncated;
    content.eof = reply.eof;
    content.updated_at_ms = now_ms;
    if (content.content.size() > limit) {
        const std::size_t cut = content.content.size() - limit;
        std::size_t start = cut;
        // Skips UTF-8 continuation bytes so the text does not begin inside a character. With limit
        // 4 and the bytes E2 82 AC 61 62 63, cut is 2 and points at AC; start moves to 3 and "abc"
        // stays.
        while (start < content.content.size() && (static_cast<unsigned char>(content.content[start]) & 0xC0) == 0x80) {
            ++start;
        }
        content.content.erase(0, start);
        content.truncated = true;
    }
}

}  // namespace tessnet_monitor::services::logs
