/*
 * Measures a start from launch to the moment the frontend is ready and judges it against a time
 * budget. A StartupClock takes its launch time and run id from the environment, collects named
 * native marks, and on the first ready report prints the summary lines and, if a path is set,
 * writes a JSON report. Later ready reports still get a timing back but print and write nothing.
 * Frontend trace points take a separate path, appended to a progress file without touching the
 * clock. The two command functions decode JSON arguments and pass the result on.
 */
#include "app/shell/startup.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

namespace vantor::startup {
namespace {

// An absent metric keeps its key with a null, so a reader of the report can tell "not reached"
// from a measured 0.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An optional leading "+", then decimal digits only, without overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Just one sign is dropped: "+5" reads as 5, while "+" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With value at
    // 1844674407370955161, a digit of 5 still fits and gives the largest number; a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// These times come from a wall clock that can be set back. Plain unsigned subtraction would turn 5
// - 7 into a huge number; here it gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The flush makes the line visible at once even when the stream is a pipe or file, which would
// otherwise be buffered.
void print_line(std::FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  (void)std::fflush(stream);
}

// An absent metric prints as 0 here, so the printed line cannot tell it from a real 0; the JSON
// report can, by its null.
std::string metric_text(const std::optional<double>& value) {
  return std::to_string(value ? whole_ms(*value) : 0);
}

}  // namespace

// The system clock is needed because its readings are compared with epoch times supplied from
// outside this process. A clock set before 1970 gives 0 instead of wrapping.
std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Rounds halves up, so 2.5 gives 3 and 0.4 gives 0. NaN, negative and oversized values are sorted
// out before the cast, because converting a double outside the target's range is undefined.
std::uint64_t whole_ms(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  const double rounded = std::round(value);
  // The bound is 2 to the 64th, one above the largest result, because that largest value has no
  // exact double. Infinity ends here too.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

Json to_json(const NativeStartupTracePoint& point) {
  return Json{{"name", point.name}, {"atMs", point.at_ms}};
}

Json to_json(const FrontendStartupTracePoint& point) {
  return Json{{"name", point.name}, {"atMs", point.at_ms}};
}

// Times are written as the frontend gave them, fractions included; whole_ms rounds only what goes
// into the printed line and the timing.
Json to_json(const FrontendStartupMetrics& m) {
  Json out = Json::object();
  out["entryEvaluatedMs"] = optional_number(m.entry_evaluated_ms);
  out["bridgeReadyMs"] = optional_number(m.bridge_ready_ms);
  out["criticalBootstrapReadyMs"] = optional_number(m.critical_bootstrap_ready_ms);
  out["renderRequestedMs"] = optional_number(m.render_requested_ms);
  out["firstFrameMs"] = optional_number(m.first_frame_ms);
  out["startupShellFrameMs"] = optional_number(m.startup_shell_frame_ms);
  out["modeSelectionReadyMs"] = optional_number(m.mode_selection_ready_ms);
  out["deferredServicesReadyMs"] = optional_number(m.deferred_services_ready_ms);
  out["sceneModuleReadyMs"] = optional_number(m.scene_module_ready_ms);
  out["webglContextCreatedMs"] = optional_number(m.webgl_context_created_ms);
  out["sceneInteractiveReadyMs"] = optional_number(m.scene_interactive_ready_ms);
  out["sceneReadyMs"] = optional_number(m.scene_ready_ms);
  out["maxMainThreadStallMs"] = optional_number(m.max_main_thread_stall_ms);
  out["nativeReadyAtEpochMs"] = optional_number(m.native_ready_at_epoch_ms);
  out["trace"] = Json::array();
  for (const auto& point : m.trace) out["trace"].push_back(to_json(point));
  out["resourceTimings"] = Json::array();
  for (const auto& timing : m.resource_timings) {
    out["resourceTimings"].push_back(Json{{"initiatorType", timing.initiator_type},
                                          {"durationMs", timing.duration_ms},
                                          {"transferSize", timing.transfer_size}});
  }
  out["longTasks"] = Json::array();
  for (const auto& task : m.long_tasks) {
    out["longTasks"].push_back(Json{{"atMs", task.at_ms}, {"durationMs", task.duration_ms}});
  }
  return out;
}

Json to_json(const StartupTiming& timing) {
  Json out = Json::object();
  out["runId"] = timing.run_id;
  out["totalMs"] = timing.total_ms;
  out["nativeMs"] = timing.native_ms;
  out["frontendMs"] = timing.frontend_ms;
  out["budgetMs"] = timing.budget_ms;
  out["status"] = timing.status;
  out["maxMainThreadStallMs"] =
      timing.max_main_thread_stall_ms ? Json(*timing.max_main_thread_stall_ms) : Json(nullptr);
  return out;
}

// With launch at 1000, start at 1400 and ready at 3000, total is 2000, native 400 and frontend
// 1600. The two parts add up to the total only while the three times are in that order; otherwise
// a negative span is held at 0. A total equal to the budget still passes.
StartupTiming build_startup_timing(std::string run_id, std::uint64_t launched_at_ms,
                                   std::uint64_t started_at_ms, std::uint64_t ready_at_ms,
                                   std::uint64_t budget_ms) {
  StartupTiming timing;
  timing.run_id = std::move(run_id);
  timing.total_ms = saturating_sub(ready_at_ms, launched_at_ms);
  timing.native_ms = saturating_sub(started_at_ms, launched_at_ms);
  timing.frontend_ms = saturating_sub(ready_at_ms, started_at_ms);
  timing.budget_ms = budget_ms;
  timing.status = timing.total_ms > budget_ms ? "failed" : "passed";
  return timing;
}

std::string ready_line(const StartupTiming& t) {
  return "VANTOR_STARTUP_READY run_id=" + t.run_id + " total_ms=" + std::to_string(t.total_ms) +
         " native_ms=" + std::to_string(t.native_ms) + " frontend_ms=" + std::to_string(t.frontend_ms) +
         " budget_ms=" + std::to_string(t.budget_ms) +
         " stall_ms=" + std::to_string(t.max_main_thread_stall_ms.value_or(0)) + " status=" + t.status;
}

std::string frontend_line(const FrontendStartupMetrics& m) {
  // The shell frame comes before the first frame on this line.
  return "VANTOR_STARTUP_FRONTEND entry_ms=" + metric_text(m.entry_evaluated_ms) +
         " bridge_ms=" + metric_text(m.bridge_ready_ms) +
         " bootstrap_ms=" + metric_text(m.critical_bootstrap_ready_ms) +
         " render_ms=" + metric_text(m.render_requested_ms) +
         " shell_frame_ms=" + metric_text(m.startup_shell_frame_ms) +
         " first_frame_ms=" + metric_text(m.first_frame_ms) +
         " mode_ready_ms=" + metric_text(m.mode_selection_ready_ms) +
         " deferred_ms=" + metric_text(m.deferred_services_ready_ms) +
         " scene_module_ms=" + metric_text(m.scene_module_ready_ms) +
         " webgl_ms=" + metric_text(m.webgl_context_created_ms) +
         " scene_interactive_ms=" + metric_text(m.scene_interactive_ready_ms) +
         " scene_ready_ms=" + metric_text(m.scene_ready_ms) +
         " stall_ms=" + metric_text(m.max_main_thread_stall_ms) +
         " trace_points=" + std::to_string(m.trace.size()) +
         " resources=" + std::to_string(m.resource_timings.size()) +
         " long_tasks=" + std::to_string(m.long_tasks.size());
}

StartupClock::StartupClock(std::string run_id, std::uint64_t launched_at_ms, std::uint64_t started_at_ms)
    : run_id_(std::move(run_id)), launched_at_ms_(launched_at_ms), started_at_ms_(started_at_ms) {}

// One clock reading serves as the start time, as the launch time if none is readable, and in the
// fallback run id. Without a launch time native_ms is therefore 0, rather than a span counted from
// the epoch.
std::unique_ptr<StartupClock> StartupClock::from_environment() {
  const std::uint64_t now = unix_ms_now();
  std::uint64_t launched = now;
  if (const char* value = std::getenv("VANTOR_STARTUP_LAUNCHED_AT_MS"); value != nullptr) {
    launched = parse_unsigned(value).value_or(now);
  }
  std::string run_id = "native-" + std::to_string(now);
  // An empty variable counts as unset, so the run id is never blank.
  if (const char* value = std::getenv("VANTOR_STARTUP_RUN_ID"); value != nullptr && *value != '\0') {
    run_id = value;
  }
  auto clock = std::make_unique<StartupClock>(std::move(run_id), launched, now);
  // Recorded before the clock is handed out, so this is always the first mark.
  clock->record_event(kProcessStartMark);
  return clock;
}

// The first record of a name wins; a repeat changes nothing and prints nothing. The check and the
// append share one lock, so two threads reporting the same name leave a single mark.
void StartupClock::record_event(std::string_view name) {
  std::lock_guard lock(marks_mutex_);
  for (const auto& mark : marks_) {
    if (mark.name == name) return;
  }
  NativeStartupTracePoint mark{std::string(name), saturating_sub(unix_ms_now(), launched_at_ms_)};
  marks_.push_back(mark);
  // Printed under the lock so that the lines keep the recording order.
  print_line(stderr, "VANTOR_NATIVE_STARTUP stage=" + mark.name + " elapsed_ms=" + std::to_string(mark.at_ms));
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep
// recording.
std::vector<NativeStartupTracePoint> StartupClock::marks() const {
  std::lock_guard lock(marks_mutex_);
  return marks_;
}

StartupTiming StartupClock::report_startup_ready(const std::optional<FrontendStartupMetrics>& metrics) {
  const std::uint64_t now = unix_ms_now();
  std::uint64_t ready = now;
  if (metrics && metrics->native_ready_at_epoch_ms) {
    const std::uint64_t reported = whole_ms(*metrics->native_ready_at_epoch_ms);
    // The frontend's own time is used only if it is no later than now and at most 1000 ms before
    // launch. With launch at 10000 and now at 14000, 9000 is accepted and gives a total of 0,
    // while 8999 or 14001 leaves ready at 14000.
    if (reported >= saturating_sub(launched_at_ms_, 1000) && reported <= now) ready = reported;
  }
  StartupTiming timing = build_startup_timing(run_id_, launched_at_ms_, started_at_ms_, ready, kStartupBudgetMs);
  if (metrics && metrics->max_main_thread_stall_ms) {
    timing.max_main_thread_stall_ms = whole_ms(*metrics->max_main_thread_stall_ms);
  }
  // The exchange lets exactly one caller through, even if several arrive together. The flag is set
  // before the output is made, so a second caller may return while the first is still writing.
  if (report_done_.exchange(true)) return timing;

  if (const char* path = std::getenv("VANTOR_STARTUP_REPORT_PATH"); path != nullptr) {
    Json report = to_json(timing);
    report["frontend"] = metrics ? to_json(*metrics) : Json(nullptr);
    report["nativeTrace"] = Json::array();
    for (const auto& mark : marks()) report["nativeTrace"].push_back(to_json(mark));
    // Truncates, so the file holds one run only. If it cannot be opened the stream drops the text
    // without throwing, and the lines below are still printed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The replace handler substitutes invalid UTF-8; the default handler would throw in the middle
    // of the report.
    out << report.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  print_line(stdout, ready_line(timing));
  if (metrics) print_line(stdout, frontend_line(*metrics));
  return timing;
}

void report_startup_trace_point(const FrontendStartupTracePoint& point) {
  const char* path = std::getenv("VANTOR_STARTUP_PROGRESS_PATH");
  if (path == nullptr) return;
  // Opened in append mode and closed on each call, so earlier points stay and each point is one
  // line of JSON that can be read while startup goes on.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << to_json(point).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Metrics are optional: arguments that are not an object, a missing key and a null all report
// readiness without them.
record::Result<StartupTiming, record::ArgumentError> report_startup_ready_command(StartupClock& clock,
                                                                                 const Json& arguments) {
  std::optional<FrontendStartupMetrics> metrics;
  const auto given = arguments.is_object() ? arguments.find("metrics") : arguments.end();
  if (arguments.is_object() && given != arguments.end() && !given->is_null()) {
    auto read = record::from_command<FrontendStartupMetrics>("report_startup_ready", "metrics", arguments);
    // Returns before the clock is touched, so a refused call does not use up the single report.
    if (!read) return read.error();
    metrics = std::move(read).value();
  }
  return clock.report_startup_ready(metrics);
}

// The result is the error text, so an empty optional means the point was accepted.
std::optional<std::string> report_startup_trace_point_command(const Json& arguments) {
  auto point = record::from_command<FrontendStartupTracePoint>("report_startup_trace_point", "point", arguments);
  if (!point) return point.error().text;
  report_startup_trace_point(point.value());
  return std::nullopt;
}

}  // namespace vantor::startup
