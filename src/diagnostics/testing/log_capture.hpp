#pragma once

// Test access to the two logs a process writes: the tracing log and the session log. Both
// are process-wide and start once, so the capture starts them once per test process, in a
// temporary folder removed at exit, and tests wait for lines through it instead of
// reading files by hand.
//
//     auto& logs = vantor::diagnostics::testing::LogCapture::instance();
//     auto line = logs.wait_tracing_event("tessnet.runtime.started");
//     ASSERT_TRUE(line);
//     EXPECT_EQ((*line)["fields"]["endpoint_uid"], "gcs:1");

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantor::diagnostics::testing {

using LogLine = nlohmann::ordered_json;
using LineMatch = std::function<bool(const LogLine&)>;

class LogCapture {
public:
    // Starts both logs on first use; throws std::runtime_error when either cannot start.
    static LogCapture& instance();

    const std::filesystem::path& folder() const { return folder_; }

    // Every line written so far ({"timestamp", "level", "fields", "target"} for tracing
    // lines, {"ts", "event", "pid", ...} for session lines); the tracing writer is asked to
    // flush first. Lines cut short by a writer in mid-write are left out.
    std::vector<LogLine> tracing_lines() const;
    std::vector<LogLine> session_lines() const;

    // The first line that `match` accepts, waiting for the writers at most `timeout`.
    std::optional<LogLine> wait_tracing(const LineMatch& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::optional<LogLine> wait_session(const LineMatch& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The first tracing line whose "fields"."event" is `event` (and, when given, whose
    // "fields" hold every member of `fields` with the same value).
    std::optional<LogLine> wait_tracing_event(std::string_view event, const LogLine& fields = LogLine::object(),
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The first session line whose "event" is `event`.
    std::optional<LogLine> wait_session_event(std::string_view event,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    explicit LogCapture(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace vantor::diagnostics::testing
