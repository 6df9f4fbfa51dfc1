/*
 * Checks the start-up clock from three sides: the arithmetic of timings and rounding, the clock's
 * printed and written output, and the commands that take JSON arguments. Tests build a clock
 * directly with chosen launch and start times, or through from_environment after setting
 * variables, then compare the returned timings with captured output and files. Environment
 * variables belong to the whole process, so the fixture clears them around the tests that set
 * them. Calls that print sit between a GoogleTest capture and its read-back, because a stream must
 * be read back before it is captured again.
 */
#include "app/shell/startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>


#include "platform/testing/temp_dir.hpp"

namespace vantor::startup {
namespace {

using platform::testing::read_file;
using platform::testing::TempDir;

// `text` is the lines "<prefix of each><digits>\n" in order.
bool is_mark_lines(const std::string& text, const std::vector<std::string>& prefixes) {
  // `pos` moves on only past text that has matched, so it stays within `text` and compare() cannot
  // throw for a start beyond the end.
  std::size_t pos = 0;
  for (const auto& prefix : prefixes) {
    if (text.compare(pos, prefix.size(), prefix) != 0) return false;
    pos += prefix.size();
    const std::size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A mark needs at least one digit and its closing newline, so "elapsed_ms=\n" and a last line
    // cut off before its newline both fail.
    if (pos == digits || pos >= text.size() || text[pos] != '\n') return false;
    ++pos;
  }
  // Leftover text fails too, which lets callers prove that no further mark was printed.
  return pos == text.size();
}

class StartupEnvironment : public ::testing::Test {
 protected:
  // Clears variables inherited from the shell as well as those of an earlier test. Each variable
  // the clock gains needs a place in this list.
  void SetUp() override {
    for (const char* name : {"VANTOR_STARTUP_LAUNCHED_AT_MS", "VANTOR_STARTUP_RUN_ID",
                             "VANTOR_STARTUP_REPORT_PATH", "VANTOR_STARTUP_PROGRESS_PATH"}) {
      ::unsetenv(name);
    }
  }
  // Clearing again afterwards keeps a report or progress path from reaching the tests that do
  // without the fixture, such as StartupCommands.
  void TearDown() override { SetUp(); }
};

TEST(StartupTimingRecord, JudgesTheTotalAgainstTheBudget) {
  // The total is 6000 - 1000 = 5000, split at the start time into 1200 - 1000 = 200 native and
  // 6000 - 1200 = 4800 frontend. A total equal to the budget still passes; one millisecond more,
  // 5001, fails.
  const StartupTiming on_budget = build_startup_timing("r", 1000, 1200, 6000, 5000);
  EXPECT_EQ(on_budget.total_ms, 5000u);
  EXPECT_EQ(on_budget.native_ms, 200u);
  EXPECT_EQ(on_budget.frontend_ms, 4800u);
  EXPECT_EQ(on_budget.status, "passed");
  EXPECT_EQ(build_startup_timing("r", 1000, 1200, 6001, 5000).status, "failed");
  // Each time lies before the one it is measured from. Plain unsigned subtraction would wrap to a
  // huge number, so the differences must stop at 0.
  const StartupTiming backwards = build_startup_timing("r", 5000, 4000, 3000, 5000);
  EXPECT_EQ(backwards.total_ms, 0u);
  EXPECT_EQ(backwards.native_ms, 0u);
  EXPECT_EQ(backwards.frontend_ms, 0u);
  // Compares the exact text because key order is part of the format, and a stall that was not
  // measured appears as null, not as a missing key.
  EXPECT_EQ(to_json(on_budget).dump(),
            R"({"runId":"r","totalMs":5000,"nativeMs":200,"frontendMs":4800,"budgetMs":5000,)"
            R"("status":"passed","maxMainThreadStallMs":null})");
}

TEST(StartupTimingRecord, RoundsConsoleNumbersIntoTheUnsignedRange) {
  // 2.5 tells the rounding modes apart: half-to-even would give 2.
  EXPECT_EQ(whole_ms(2.5), 3u);
  EXPECT_EQ(whole_ms(2.49), 2u);
  EXPECT_EQ(whole_ms(-3), 0u);
  EXPECT_EQ(whole_ms(std::nan("")), 0u);
  // 1e30 is far above the largest 64-bit value, about 1.8e19, and casting it directly would be
  // undefined behaviour.
  EXPECT_EQ(whole_ms(1e30), UINT64_MAX);
}

TEST_F(StartupEnvironment, LaunchTimeAndRunIdComeFromTheEnvironment) {
  struct Case {
    const char* value;
    bool accepted;
  };
  // A leading plus is the only decoration accepted. The last value is all digits but exceeds the
  // 64-bit range, so it must be rejected, not wrapped.
  for (const Case& c : {Case{"+1000", true}, Case{"1000", true}, Case{"-1000", false}, Case{" 1000", false},
                        Case{"1000 ", false}, Case{"10a0", false}, Case{"", false},
                        Case{"99999999999999999999", false}}) {
    ::setenv("VANTOR_STARTUP_LAUNCHED_AT_MS", c.value, 1);
    ::testing::internal::CaptureStderr();
    const auto clock = StartupClock::from_environment();
    ::testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_EQ(clock->launched_at_ms(), 1000u) << c.value;
    } else {
      // A rejected value makes the launch time equal to the start time, which leaves a native
      // share of 0.
      EXPECT_EQ(clock->launched_at_ms(), clock->started_at_ms()) << c.value;
    }
  }
  ::unsetenv("VANTOR_STARTUP_LAUNCHED_AT_MS");
  ::testing::internal::CaptureStderr();
  auto clock = StartupClock::from_environment();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // With no run id set, the id is derived from the clock's own start time.
  EXPECT_EQ(clock->run_id(), "native-" + std::to_string(clock->started_at_ms()));
  EXPECT_TRUE(is_mark_lines(err, {"VANTOR_NATIVE_STARTUP stage=native.processStarted elapsed_ms="})) << err;

  ::setenv("VANTOR_STARTUP_RUN_ID", "", 1);
  ::testing::internal::CaptureStderr();
  // An empty run id counts as unset. The capture begun above spans both clocks built here, since
  // each prints its process-start mark.
  EXPECT_TRUE(StartupClock::from_environment()->run_id().starts_with("native-"));
  ::setenv("VANTOR_STARTUP_RUN_ID", "ci-42", 1);
  EXPECT_EQ(StartupClock::from_environment()->run_id(), "ci-42");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(StartupEnvironment, EachMarkIsRecordedAndPrintedOnce) {
  // A clock built directly has no process-start mark of its own, so the two marks counted below
  // are just those recorded here.
  StartupClock clock("r", unix_ms_now(), unix_ms_now());
  ::testing::internal::CaptureStderr();
  clock.record_event("native.setupStarted");
  clock.record_event("native.mainWindowCreated");
  // The repeated name must leave no trace: no third line on standard error and no third entry in
  // marks().
  clock.record_event("native.setupStarted");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(is_mark_lines(err, {"VANTOR_NATIVE_STARTUP stage=native.setupStarted elapsed_ms=",
                                  "VANTOR_NATIVE_STARTUP stage=native.mainWindowCreated elapsed_ms="}))
      << err;
  ASSERT_EQ(clock.marks().size(), 2u);
  EXPECT_EQ(clock.marks()[0].name, "native.setupStarted");
}

TEST_F(StartupEnvironment, FirstReadyReportPrintsAndWritesTheReportOnce) {
  TempDir dir;
  const auto report_path = dir.path() / "report.json";
  ::setenv("VANTOR_STARTUP_REPORT_PATH", report_path.c_str(), 1);
  // The launch is put 20 s in the past so that a ready time of launch + 5000 has already gone by.
  // A ready time in the future would be replaced by the current time and the exact totals below
  // would not hold.
  const std::uint64_t launched = unix_ms_now() - 20000;
  StartupClock clock("run-7", launched, launched + 300);
  ::testing::internal::CaptureStderr();
  clock.record_event("native.setupStarted");
  ::testing::internal::GetCapturedStderr();

  FrontendStartupMetrics metrics;
  metrics.native_ready_at_epoch_ms = static_cast<double>(launched + 5000);
  // Rounds to 42 in both printed lines.
  metrics.max_main_thread_stall_ms = 41.5;
  metrics.first_frame_ms = 10;
  metrics.startup_shell_frame_ms = 20;
  metrics.trace = {{"a", 1}, {"b", 2}};
  metrics.long_tasks = {{3, 4}};
  ::testing::internal::CaptureStdout();
  const StartupTiming timing = clock.report_startup_ready(metrics);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(timing.total_ms, 5000u);
  EXPECT_EQ(timing.status, "passed");
  // Measurements that were not supplied print as 0 here, while the report file keeps them as null.
  // The frontend share is 5000 - 300 = 4700.
  EXPECT_EQ(out,
            "VANTOR_STARTUP_READY run_id=run-7 total_ms=5000 native_ms=300 frontend_ms=4700 budget_ms=5000 "
            "stall_ms=42 status=passed\n"
            "VANTOR_STARTUP_FRONTEND entry_ms=0 bridge_ms=0 bootstrap_ms=0 render_ms=0 shell_frame_ms=20 "
            "first_frame_ms=10 mode_ready_ms=0 deferred_ms=0 scene_module_ms=0 webgl_ms=0 "
            "scene_interactive_ms=0 scene_ready_ms=0 stall_ms=42 trace_points=2 resources=0 long_tasks=1\n");

  // Parsed as ordered_json because the default json type sorts its keys and would hide the order
  // checked next.
  const auto report = nlohmann::ordered_json::parse(read_file(report_path));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "totalMs", "nativeMs", "frontendMs", "budgetMs", "status",
                                            "maxMainThreadStallMs", "frontend", "nativeTrace"}));
  // Fourteen optional numbers and three lists: unset fields are written as null, so the count
  // stays the same whatever was measured.
  EXPECT_EQ(report["frontend"].size(), 17u);
  EXPECT_TRUE(report["frontend"]["entryEvaluatedMs"].is_null());
  EXPECT_EQ(report["nativeTrace"][0]["name"], "native.setupStarted");
  EXPECT_NE(read_file(report_path).back(), '\n');

  // The second report computes again but prints and writes nothing.
  std::filesystem::remove(report_path);
  // One millisecond later than before, so the total becomes 5001 and the status flips to "failed".
  // That shows the timing is computed afresh and not kept from the first call.
  metrics.native_ready_at_epoch_ms = static_cast<double>(launched + 5001);
  ::testing::internal::CaptureStdout();
  const StartupTiming again = clock.report_startup_ready(metrics);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(again.run_id, "run-7");
  EXPECT_EQ(again.status, "failed");
  EXPECT_FALSE(std::filesystem::exists(report_path));
}

TEST_F(StartupEnvironment, ReadyTimeOutsideTheWindowIsReplacedByNow) {
  const std::uint64_t launched = unix_ms_now();
  StartupClock clock("r", launched, launched);
  FrontendStartupMetrics early;
  // A ready time 800 ms before the launch gives a total of 0, since the backward difference is
  // clamped.
  early.native_ready_at_epoch_ms = static_cast<double>(launched - 800);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(clock.report_startup_ready(early).total_ms, 0u);
  FrontendStartupMetrics too_early;
  too_early.native_ready_at_epoch_ms = static_cast<double>(launched - 1500);
  const StartupTiming replaced = clock.report_startup_ready(too_early);
  FrontendStartupMetrics future;
  // Taken as it stands, this would give a total of at least 60000, because the launch is not later
  // than now.
  future.native_ready_at_epoch_ms = static_cast<double>(unix_ms_now() + 60000);
  const StartupTiming capped = clock.report_startup_ready(future);
  ::testing::internal::GetCapturedStdout();
  EXPECT_LT(replaced.total_ms, 60000u);  // now, not 1500 ms before the launch
  EXPECT_LT(capped.total_ms, 60000u);
}

TEST_F(StartupEnvironment, WithoutMetricsTheStallIsNullAndNoFrontendLine) {
  TempDir dir;
  ::setenv("VANTOR_STARTUP_REPORT_PATH", (dir.path() / "r.json").c_str(), 1);
  // Launch and start are both the current time, so "passed" below relies on the report following
  // within the 5000 ms budget.
  StartupClock clock("r", unix_ms_now(), unix_ms_now());
  ::testing::internal::CaptureStdout();
  const StartupTiming timing = clock.report_startup_ready(std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(timing.max_main_thread_stall_ms.has_value());
  // The text begins with the ready line and ends with that line's last fields, so no frontend line
  // can follow. The missing stall prints as 0 but stays empty in the returned timing.
  EXPECT_TRUE(out.starts_with("VANTOR_STARTUP_READY run_id=r ")) << out;
  EXPECT_TRUE(out.ends_with(" stall_ms=0 status=passed\n")) << out;
  EXPECT_TRUE(nlohmann::json::parse(read_file(dir.path() / "r.json"))["frontend"].is_null());
}

TEST_F(StartupEnvironment, TracePointsAppendToTheProgressFile) {
  TempDir dir;
  report_startup_trace_point({"ignored", 1});  // no path set: nothing happens
  ::setenv("VANTOR_STARTUP_PROGRESS_PATH", (dir.path() / "p.jsonl").c_str(), 1);
  report_startup_trace_point({"console.boot", 12.5});
  report_startup_trace_point({"console.ready", 40});
  // One JSON object per line, the second added after the first. `at_ms` is a double, so a whole 40
  // is written as 40.0.
  EXPECT_EQ(read_file(dir.path() / "p.jsonl"),
            "{\"name\":\"console.boot\",\"atMs\":12.5}\n{\"name\":\"console.ready\",\"atMs\":40.0}\n");
  ::setenv("VANTOR_STARTUP_PROGRESS_PATH", (dir.path() / "missing" / "p.jsonl").c_str(), 1);
  report_startup_trace_point({"lost", 1});  // an unwritable path is ignored
}

}  // namespace
}  // namespace vantor::startup

namespace vantor::startup {
namespace {

TEST(StartupCommands, ReadTheConsoleRecordsStrictly) {
  StartupClock clock("r", unix_ms_now(), unix_ms_now());
  // The three lists are the required fields; the optional numbers may be left out altogether.
  const Json base_metrics = {{"trace", Json::array()}, {"resourceTimings", Json::array()}, {"longTasks", Json::array()}};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(report_startup_ready_command(clock, Json{{"metrics", base_metrics}}).ok());
  // Absent metrics and null metrics both mean that the console sent none, and both succeed.
  EXPECT_TRUE(report_startup_ready_command(clock, Json::object()).ok());
  EXPECT_TRUE(report_startup_ready_command(clock, Json{{"metrics", nullptr}}).ok());
  ::testing::internal::GetCapturedStdout();

  Json no_trace = base_metrics;
  no_trace.erase("trace");
  const auto missing = report_startup_ready_command(clock, Json{{"metrics", no_trace}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("missing field `trace`"), std::string::npos) << missing.error().text;

  // `transfer_size` is an unsigned integer, so a fraction and a negative number are each refused,
  // while the whole 3 is fine for the double `durationMs`.
  for (const Json& size : {Json(12.5), Json(-1)}) {
    Json bad = base_metrics;
    bad["resourceTimings"] = Json::array({Json{{"initiatorType", "script"}, {"durationMs", 3}, {"transferSize", size}}});
    EXPECT_FALSE(report_startup_ready_command(clock, Json{{"metrics", bad}}).ok()) << size;
  }
  Json as_array = base_metrics;
  // A record may also come as an array of its fields in the order describe() lists them: "a" is
  // the name and 1.5 is `atMs`.
  as_array["trace"] = Json::array({Json::array({"a", 1.5})});
  as_array["firstFrameMs"] = 7;
  EXPECT_TRUE(report_startup_ready_command(clock, Json{{"metrics", as_array}}).ok());

  // This command returns its error text, so a value means failure, here for the missing `atMs`,
  // and nullopt means success.
  EXPECT_TRUE(report_startup_trace_point_command(Json{{"point", {{"name", "x"}}}}).has_value());
  EXPECT_EQ(report_startup_trace_point_command(Json{{"point", {{"name", "x"}, {"atMs", 3}}}}), std::nullopt);
}

}  // namespace
}  // namespace vantor::startup
