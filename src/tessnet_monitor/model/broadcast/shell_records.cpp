/*
 * Turns samples of a remote shell's output into console events and lists the shell sessions for
 * the snapshot. A sample is first matched against the session stored for its connection; only then
 * are its metadata texts parsed into the event and the session stamped, or closed at the end of
 * output. The functions take no lock themselves, so the caller holds the monitor lock while they
 * use the shared inner state.
 */
#include "tessnet_monitor/model/broadcast/shell_records.hpp"

#include <limits>
#include <utility>

#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {

namespace {

// The view points into the map's own string, so it is valid only while metadata is. An absent key
// gives none, which differs from an empty value.
std::optional<std::string_view> metadata_text(const ShellMetadata& metadata, const std::string& key) {
    const auto found = metadata.find(key);
    if (found == metadata.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace

bool shell_eof(std::optional<std::string_view> text) noexcept { return text == "true"; }

std::optional<std::int32_t> shell_exit_code(std::optional<std::string_view> text) noexcept {
    if (!text) return std::nullopt;
    return signed_decimal<std::int32_t>(*text);
}

// Absent, malformed and out-of-range texts all give 0, so the result cannot be told apart from a
// reported 0.
std::uint64_t shell_dropped_bytes(std::optional<std::string_view> text) noexcept {
    if (!text) return 0;
    return unsigned_decimal<std::uint64_t>(*text).value_or(0);
}

std::optional<TessnetShellOutputEvent> apply_shell_output(TessnetMonitorInner& inner,
                                                          const std::string& connection_id,
                                                          std::string_view stream_uid, std::string_view encoding,
                                                          const ShellMetadata& metadata,
                                                          std::vector<std::uint8_t> payload) {
    const auto session_uid = metadata_text(metadata, "shell.session_uid");
    if (!session_uid) return std::nullopt;
    const auto found = inner.shell_sessions.find(connection_id);
    if (found == inner.shell_sessions.end()) return std::nullopt;
    ShellState& shell = found->second;
    // A session that has no session uid or output stream yet compares unequal to any text, so its
    // samples are refused here.
    if (shell.session_uid != *session_uid || shell.output_stream_uid != stream_uid || encoding != "raw-bytes") {
        return std::nullopt;
    }

    TessnetShellOutputEvent event;
    event.connection_id = connection_id;
    // Copied because session_uid is only a view into metadata, while the event outlives this call.
    event.session_uid = std::string(*session_uid);
    event.data_base64 = vantor::record::SharedBytes(std::move(payload));
    event.eof = shell_eof(metadata_text(metadata, "shell.eof"));
    event.exit_code = shell_exit_code(metadata_text(metadata, "shell.exit_code"));
    event.dropped_bytes = shell_dropped_bytes(metadata_text(metadata, "shell.dropped_bytes"));

    shell.last_output_at_ms = inner.now_ms();
    // Only the end of output changes the session's state and exit code. An exit code on an earlier
    // chunk goes out in the event alone, and an end without one clears the stored code.
    if (event.eof) {
        shell.state = "CLOSED";
        shell.exit_code = event.exit_code;
    }
    return event;
}

TessnetShellSessionSnapshot shell_session_snapshot(const std::string& connection_id, const std::string& endpoint_uid,
                                                   const ShellState& shell) {
    // Filled by position, so the order must follow the member declarations. Neighbours of the same
    // type, such as cols and rows, would swap without a compile error.
    return {connection_id,     endpoint_uid, shell.state, shell.session_uid,       shell.output_stream_uid,
            shell.shell_name,  shell.cols,   shell.rows,  shell.last_output_at_ms, shell.last_error,
            shell.exit_code};
}

std::vector<TessnetShellSessionSnapshot> shell_session_snapshots(const TessnetMonitorInner& inner) {
    std::vector<TessnetShellSessionSnapshot> snapshots;
    for (const auto& [connection_id, shell] : inner.shell_sessions) {
        const auto connection = inner.connections.find(connection_id);
        if (connection == inner.connections.end()) continue;
        snapshots.push_back(shell_session_snapshot(connection_id, connection->second.endpoint_uid, shell));
    }
    return snapshots;
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetShellOutputEvent);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetShellSessionSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(std::vector<tessnet_monitor::model::TessnetShellSessionSnapshot>);
