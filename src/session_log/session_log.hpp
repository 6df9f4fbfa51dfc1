#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "session_log/session_line.hpp"

namespace vantor::session_log {

inline constexpr std::size_t kQueueCapacityLines = 1024;

// Starts this run's session log in `log_folder`: prunes old session files, opens
// "vantor-gcs-session-<stamp>.jsonl", starts the writer thread, installs the fatal-error
// hook and records "session.start" with `version`. The path and queue of the first
// successful call stay for the life of the process.
std::error_code init(const std::filesystem::path& log_folder, std::string_view version);

// Records one event without waiting; dropped before `init`, after it failed, or when the
// queue is full.
void emit(std::string_view event, const Json& fields);

// The console's `record_session_event` command: the redacted name must not be empty;
// absent or null fields record an empty object.
void record_session_event(std::string_view event, const std::optional<Json>& fields);

// The command with its JSON arguments ("event", a required text; "fields", optional);
// the argument error text, or nothing.
std::optional<std::string> record_session_event_command(const Json& arguments);

// Appends `line` to the session file through a handle of its own; succeeds without
// writing when no session file is set.
std::error_code append_line_direct(std::string_view line);

// Writes a "session.panic" record for a fatal error straight to the file, past the queue.
// Fatal paths (a poisoned lock, an unhandled exception) call it before going down.
void record_panic(std::string_view description);

// Chains a terminate handler in front of the current one that records "session.panic".
void install_panic_hook();

namespace detail {
// Seconds since 1970 used for the session file name; tests fix it to name files ahead.
using UnixClock = std::function<std::int64_t()>;
std::error_code init_with_clock(const std::filesystem::path& log_folder, std::string_view version,
                                const UnixClock& clock);
}  // namespace detail

}  // namespace vantor::session_log
