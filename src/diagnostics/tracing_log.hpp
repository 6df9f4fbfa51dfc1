#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::diagnostics {

enum class Level { trace, debug, info, warn, error };

inline constexpr std::string_view kTracingFilePrefix = "vantor-gcs.jsonl";

// Starts the process's tracing log in `log_folder`: prunes the folder once, then writes
// every event as one JSON line into "vantor-gcs.jsonl.<UTC date>" through a background
// writer (at most kDailyFileLimitBytes a day, daily_file_sink.hpp), and starts the hourly
// pruner. The file is flushed on errors, at least every
// second, and at exit (queued lines are written first); it is opened close-on-exec. Only
// the first successful call does anything.
// Returns the error text on failure.
std::optional<std::string> init_logging(const std::filesystem::path& log_folder);

// Whether events of `level` reach the file: info and above, and debug and trace too when
// the environment variable VANTOR_GCS_DEBUG_LOG is "1" at start.
bool event_enabled(Level level);

inline constexpr const char* kDebugLogVariable = "VANTOR_GCS_DEBUG_LOG";

// Emits one structured event of `target` (the emitting module, "vantor_gcs::diagnostics"
// say). `fields` is an object; its "message" member, when present, is the event's text.
// Fields are serialised on the caller's thread; the line is written in the background.
void log_event(Level level, std::string_view target, const nlohmann::ordered_json& fields);

// Asks the background writer to flush what it has; returns without waiting for it.
void flush_tracing_log();

// The daily file name for `unix_seconds` (UTC): "vantor-gcs.jsonl.YYYY-MM-DD".
std::string daily_file_name(std::int64_t unix_seconds);

}  // namespace vantor::diagnostics
