#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/record.hpp"

namespace vantor::startup {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kStartupBudgetMs = 5000;
inline constexpr std::string_view kProcessStartMark = "native.processStarted";

struct NativeStartupTracePoint {
  std::string name;
  std::uint64_t at_ms = 0;
};

struct FrontendStartupTracePoint {
  std::string name;
  double at_ms = 0;
};

struct FrontendStartupResourceTiming {
  std::string initiator_type;
  double duration_ms = 0;
  std::uint64_t transfer_size = 0;
};

struct FrontendStartupLongTask {
  double at_ms = 0;
  double duration_ms = 0;
};

// What the console measured of its own start; times in milliseconds of the page.
struct FrontendStartupMetrics {
  std::optional<double> entry_evaluated_ms;
  std::optional<double> bridge_ready_ms;
  std::optional<double> critical_bootstrap_ready_ms;
  std::optional<double> render_requested_ms;
  std::optional<double> first_frame_ms;
  std::optional<double> startup_shell_frame_ms;
  std::optional<double> mode_selection_ready_ms;
  std::optional<double> deferred_services_ready_ms;
  std::optional<double> scene_module_ready_ms;
  std::optional<double> webgl_context_created_ms;
  std::optional<double> scene_interactive_ready_ms;
  std::optional<double> scene_ready_ms;
  std::optional<double> max_main_thread_stall_ms;
  std::optional<double> native_ready_at_epoch_ms;
  std::vector<FrontendStartupTracePoint> trace;
  std::vector<FrontendStartupResourceTiming> resource_timings;
  std::vector<FrontendStartupLongTask> long_tasks;
};

constexpr auto describe(record::type_tag<FrontendStartupTracePoint>) {
  using R = FrontendStartupTracePoint;
  return record::record<R>("FrontendStartupTracePoint", record::field("name", &R::name),
                           record::field("atMs", &R::at_ms));
}

constexpr auto describe(record::type_tag<FrontendStartupResourceTiming>) {
  using R = FrontendStartupResourceTiming;
  return record::record<R>("FrontendStartupResourceTiming", record::field("initiatorType", &R::initiator_type),
                           record::field("durationMs", &R::duration_ms),
                           record::field("transferSize", &R::transfer_size));
}

constexpr auto describe(record::type_tag<FrontendStartupLongTask>) {
  using R = FrontendStartupLongTask;
  return record::record<R>("FrontendStartupLongTask", record::field("atMs", &R::at_ms),
                           record::field("durationMs", &R::duration_ms));
}

constexpr auto describe(record::type_tag<FrontendStartupMetrics>) {
  using R = FrontendStartupMetrics;
  return record::record<R>("FrontendStartupMetrics",
      record::field("entryEvaluatedMs", &R::entry_evaluated_ms),
      record::field("bridgeReadyMs", &R::bridge_ready_ms),
      record::field("criticalBootstrapReadyMs", &R::critical_bootstrap_ready_ms),
      record::field("renderRequestedMs", &R::render_requested_ms),
      record::field("firstFrameMs", &R::first_frame_ms),
      record::field("startupShellFrameMs", &R::startup_shell_frame_ms),
      record::field("modeSelectionReadyMs", &R::mode_selection_ready_ms),
      record::field("deferredServicesReadyMs", &R::deferred_services_ready_ms),
      record::field("sceneModuleReadyMs", &R::scene_module_ready_ms),
      record::field("webglContextCreatedMs", &R::webgl_context_created_ms),
      record::field("sceneInteractiveReadyMs", &R::scene_interactive_ready_ms),
      record::field("sceneReadyMs", &R::scene_ready_ms),
      record::field("maxMainThreadStallMs", &R::max_main_thread_stall_ms),
      record::field("nativeReadyAtEpochMs", &R::native_ready_at_epoch_ms),
      record::field("trace", &R::trace),
      record::field("resourceTimings", &R::resource_timings),
      record::field("longTasks", &R::long_tasks));
}

struct StartupTiming {
  std::string run_id;
  std::uint64_t total_ms = 0;
  std::uint64_t native_ms = 0;  // from launch until the program's own code began
  std::uint64_t frontend_ms = 0;
  std::uint64_t budget_ms = kStartupBudgetMs;
  std::string status;  // "passed" or "failed"
  std::optional<std::uint64_t> max_main_thread_stall_ms;
};

Json to_json(const NativeStartupTracePoint& point);
Json to_json(const FrontendStartupTracePoint& point);
Json to_json(const FrontendStartupMetrics& metrics);
Json to_json(const StartupTiming& timing);

// Current system time in Unix milliseconds; 0 before 1970.
std::uint64_t unix_ms_now();

// A console number as the nearest whole number, halves away from zero, saturating into
// the unsigned 64-bit range (negative or not a number: 0).
std::uint64_t whole_ms(double value);

StartupTiming build_startup_timing(std::string run_id, std::uint64_t launched_at_ms,
                                   std::uint64_t started_at_ms, std::uint64_t ready_at_ms,
                                   std::uint64_t budget_ms);

// The one start-up clock of the process, shared by every place that records a mark.
class StartupClock {
 public:
  // Launch time and run id from VANTOR_STARTUP_LAUNCHED_AT_MS and VANTOR_STARTUP_RUN_ID;
  // records the process-start mark.
  static std::unique_ptr<StartupClock> from_environment();

  StartupClock(std::string run_id, std::uint64_t launched_at_ms, std::uint64_t started_at_ms);
  StartupClock(const StartupClock&) = delete;
  StartupClock& operator=(const StartupClock&) = delete;

  // Records `name` once, at its first call, and prints it on standard error.
  void record_event(std::string_view name);

  // The console's ready report. Every call returns a fresh timing; only the first writes
  // the report file (VANTOR_STARTUP_REPORT_PATH) and prints the ready lines.
  StartupTiming report_startup_ready(const std::optional<FrontendStartupMetrics>& metrics);

  const std::string& run_id() const { return run_id_; }
  std::uint64_t launched_at_ms() const { return launched_at_ms_; }
  std::uint64_t started_at_ms() const { return started_at_ms_; }
  std::vector<NativeStartupTracePoint> marks() const;

 private:
  const std::string run_id_;
  const std::uint64_t launched_at_ms_;
  const std::uint64_t started_at_ms_;
  mutable std::mutex marks_mutex_;
  std::vector<NativeStartupTracePoint> marks_;
  std::atomic<bool> report_done_{false};
};

// The console's single trace point for the progress file (VANTOR_STARTUP_PROGRESS_PATH).
void report_startup_trace_point(const FrontendStartupTracePoint& point);

// The console's commands on the shared clock, reading their arguments ("metrics",
// optional; "point", required) with the record engine; a malformed argument fails the
// command with the argument error text before the clock is touched.
record::Result<StartupTiming, record::ArgumentError> report_startup_ready_command(
    StartupClock& clock, const Json& arguments);
std::optional<std::string> report_startup_trace_point_command(const Json& arguments);

// The two standard-output lines of the first ready report, without their newlines.
std::string ready_line(const StartupTiming& timing);
std::string frontend_line(const FrontendStartupMetrics& metrics);

}  // namespace vantor::startup
