#pragma once

// The remote shell as the console sees it: one chunk of output as it arrives, and the
// session record that the shell commands return and the monitor snapshot lists. Written
// only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"
#include "record/shared_bytes.hpp"
#include "tessnet_monitor/model/state/shell_state.hpp"

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

using ShellMetadata = std::map<std::string, std::string>;

struct TessnetShellOutputEvent {
    std::string connection_id;
    std::string session_uid;
    vantor::record::SharedBytes data_base64;
    bool eof = false;
    std::optional<std::int32_t> exit_code;
    std::uint64_t dropped_bytes = 0;

    bool operator==(const TessnetShellOutputEvent&) const = default;
};

struct TessnetShellSessionSnapshot {
    std::string connection_id;
    std::string endpoint_uid;
    std::string state;
    std::optional<std::string> session_uid;
    std::optional<std::string> output_stream_uid;
    std::optional<std::string> shell_name;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint64_t last_output_at_ms = 0;
    std::optional<std::string> last_error;
    std::optional<std::int32_t> exit_code;

    bool operator==(const TessnetShellSessionSnapshot&) const = default;
};

// How the vehicle's output metadata is read. Texts come from the peer: anything that is
// not exactly the expected form gives the fallback, never a failure.
//   "shell.eof": true only for exactly "true".
//   "shell.exit_code": decimal with an optional "+" or "-", in i32 range; else none.
//   "shell.dropped_bytes": decimal with an optional "+", in u64 range; else 0.
bool shell_eof(std::optional<std::string_view> text) noexcept;
std::optional<std::int32_t> shell_exit_code(std::optional<std::string_view> text) noexcept;
std::uint64_t shell_dropped_bytes(std::optional<std::string_view> text) noexcept;

// Applies one sample of a shell output stream to the connection's shell session and gives
// the event to send once the lock is released; none when the sample is not for a known
// session (no "shell.session_uid", another session or output stream, or an encoding other
// than "raw-bytes"), in which case nothing is touched.
std::optional<TessnetShellOutputEvent> apply_shell_output(TessnetMonitorInner& inner,
                                                          const std::string& connection_id,
                                                          std::string_view stream_uid, std::string_view encoding,
                                                          const ShellMetadata& metadata,
                                                          std::vector<std::uint8_t> payload);

TessnetShellSessionSnapshot shell_session_snapshot(const std::string& connection_id, const std::string& endpoint_uid,
                                                   const ShellState& shell);

// One per shell session whose connection still exists, in ascending connection id.
std::vector<TessnetShellSessionSnapshot> shell_session_snapshots(const TessnetMonitorInner& inner);

constexpr auto describe(vantor::record::type_tag<TessnetShellOutputEvent>) {
    using R = TessnetShellOutputEvent;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetShellOutputEvent", field("connectionId", &R::connection_id),
                                     field("sessionUid", &R::session_uid), field("dataBase64", &R::data_base64),
                                     field("eof", &R::eof), field("exitCode", &R::exit_code),
                                     field("droppedBytes", &R::dropped_bytes));
}

constexpr auto describe(vantor::record::type_tag<TessnetShellSessionSnapshot>) {
    using R = TessnetShellSessionSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetShellSessionSnapshot", field("connectionId", &R::connection_id),
        field("endpointUid", &R::endpoint_uid), field("state", &R::state), field("sessionUid", &R::session_uid),
        field("outputStreamUid", &R::output_stream_uid), field("shellName", &R::shell_name),
        field("cols", &R::cols), field("rows", &R::rows), field("lastOutputAtMs", &R::last_output_at_ms),
        field("lastError", &R::last_error), field("exitCode", &R::exit_code));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetShellOutputEvent);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetShellSessionSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(std::vector<tessnet_monitor::model::TessnetShellSessionSnapshot>);
