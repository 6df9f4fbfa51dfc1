/*
 * Runs the tracing log for real and reads back what reaches the disk. Most cases fork a child,
 * start the log in a temporary folder, emit events and parse the day's file as JSON. Lines are
 * written in the background, so those cases flush or wait and then poll the file. The two exit
 * cases let the child end through std::exit, and the parent inspects the file it leaves.
 */
#include "diagnostics/tracing_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.hpp"

namespace vantor::diagnostics {
namespace {

using Json = nlohmann::ordered_json;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::wait_until;
using platform::testing::write_file;

// The tracing log is process-wide; each case that starts it runs in a child of its own.
template <typename Body>
void in_fresh_process(Body body) {
  // The child starts with a log that was never initialised, whatever earlier cases did in their
  // own children.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed ASSERT only returns from `body`, so control still reaches _exit, and the exit
    // status is what carries the failure to the parent. _exit runs no exit handlers, so a body
    // must itself wait for the lines it expects.
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False when a signal ended the child, so a crash fails here and is not read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::vector<Json> lines_of(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::istringstream in(read_file(path));
  // Json::parse throws on text that is not one complete JSON value, so a torn or interleaved line
  // cannot pass unnoticed.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::filesystem::path todays_file(const std::filesystem::path& folder) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return folder / daily_file_name(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

TEST(TracingLog, DailyFileNameCarriesTheUtcDate) {
  // 1706659200 is 19753 whole days of 86400 seconds, the first second of 31 January UTC; the next
  // two values are that day's last second and the first second of 1 February.
  EXPECT_EQ(daily_file_name(1706659200), "vantor-gcs.jsonl.2024-01-31");
  EXPECT_EQ(daily_file_name(1706745599), "vantor-gcs.jsonl.2024-01-31");
  EXPECT_EQ(daily_file_name(1706745600), "vantor-gcs.jsonl.2024-02-01");
}

TEST(TracingLog, WritesStructuredAndLibraryEventsAsJsonLines) {
  in_fresh_process([] {
    TempDir dir;
    const auto folder = dir.path() / "logs";
    // Before a successful start even errors are reported as disabled.
    EXPECT_FALSE(event_enabled(Level::error));
    ASSERT_EQ(init_logging(folder), std::nullopt);
    EXPECT_TRUE(event_enabled(Level::info));
    EXPECT_FALSE(event_enabled(Level::debug)) << "routine lines stay out of the file";

    // This event must be dropped, which is why four events lead to three lines below.
    log_event(Level::debug, "vantor_gcs::monitor", Json{{"message", "a probe"}});
    log_event(Level::info, "vantor_gcs::gateway", Json{{"message", "gateway started"}, {"port", 5175}});
    // Goes through spdlog's default logger, so it shows that plain library messages land in the
    // same file, with their text under "message".
    spdlog::warn("from a library {}", 7);
    log_event(Level::error, "vantor_gcs::diagnostics", Json{{"event", "frontend.error"}});
    flush_tracing_log();

    const auto file = todays_file(folder);
    // ASSERT rather than EXPECT, because the checks below index lines[0] to lines[2].
    ASSERT_TRUE(wait_until([&] { return lines_of(file).size() == 3; }));
    const auto lines = lines_of(file);
    for (const auto& line : lines) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : line.items()) keys.push_back(key);
      // ordered_json keeps the order in which keys were read, so this checks their order in the
      // file as well as their presence.
      EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
      EXPECT_TRUE(line["timestamp"].get<std::string>().ends_with("Z"));
    }
    EXPECT_EQ(lines[0]["level"], "INFO");
    EXPECT_EQ(lines[0]["fields"], (Json{{"message", "gateway started"}, {"port", 5175}}));
    EXPECT_EQ(lines[0]["target"], "vantor_gcs::gateway");
    EXPECT_EQ(lines[1]["level"], "WARN");
    EXPECT_EQ(lines[1]["fields"]["message"], "from a library 7");
    EXPECT_EQ(lines[2]["level"], "ERROR");
    EXPECT_EQ(read_file(file).find('\x1b'), std::string::npos);  // no colour codes
  });
}

TEST(TracingLog, DebugLinesAreWrittenOnlyWhenTheEnvironmentAsks) {
  in_fresh_process([] {
    TempDir dir;
    ::setenv(kDebugLogVariable, "1", 1);
    // The variable is read at start, so it has to be set before this call.
    ASSERT_EQ(init_logging(dir.path()), std::nullopt);
    EXPECT_TRUE(event_enabled(Level::trace));
    log_event(Level::debug, "t", Json{{"message", "a probe"}});
    flush_tracing_log();
    EXPECT_TRUE(wait_until([&] { return lines_of(todays_file(dir.path())).size() == 1; }));
  });
}

TEST(TracingLog, SecondCallChangesNothingAndAFailedStartCanBeRetried) {
  in_fresh_process([] {
    TempDir dir;
    // A regular file in the place of a parent folder makes creating "logs" beneath it fail.
    write_file(dir.path() / "blocker", "x");
    EXPECT_EQ(init_logging(dir.path() / "blocker" / "logs"), "Not a directory");
    EXPECT_FALSE(event_enabled(Level::info));

    ASSERT_EQ(init_logging(dir.path() / "a"), std::nullopt);
    // Reports success yet must not create "b"; events keep going to "a".
    ASSERT_EQ(init_logging(dir.path() / "b"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b"));
    log_event(Level::info, "t", Json::object());
    flush_tracing_log();
    EXPECT_TRUE(wait_until([&] { return lines_of(todays_file(dir.path() / "a")).size() == 1; }));
  });
}

TEST(TracingLog, LinesReachTheDiskWithinASecondWithoutAnError) {
  in_fresh_process([] {
    TempDir dir;
    ASSERT_EQ(init_logging(dir.path()), std::nullopt);
    for (int i = 0; i < 10; ++i) log_event(Level::info, "t", Json{{"message", "line"}, {"n", i}});
    // No flush is asked for: the periodic one must bring them out.
    EXPECT_TRUE(wait_until([&] { return lines_of(todays_file(dir.path())).size() == 10; }));
  });
}

TEST(TracingLog, ExitWritesEveryQueuedLine) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (init_logging(dir.path())) ::_exit(2);
    for (int i = 0; i < 10; ++i) log_event(Level::info, "t", Json{{"n", i}});
    // Unlike _exit, std::exit runs the exit handlers, which is where queued lines get written.
    // Nothing above asks for a flush.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lines_of(todays_file(dir.path())).size(), 10u);
}

TEST(TracingLog, ExitWhileOtherThreadsLogReleasesTheWriterUnderThem) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (init_logging(dir.path())) ::_exit(2);
    std::atomic<int> logged{0};
    for (int t = 0; t < 2; ++t) {
      // Capturing `logged` by reference works although the thread is detached: std::exit does not
      // unwind this stack frame.
      std::thread([&logged, t] {
        for (int i = 0;; ++i) {
          log_event(Level::info, "t", Json{{"thread", t}, {"n", i}});
          logged.fetch_add(1);
        }
      }).detach();
    }
    while (logged.load() < 200) std::this_thread::yield();
    std::exit(0);  // the loggers keep going; events after the drain go nowhere
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto lines = lines_of(todays_file(dir.path()));  // whole lines only: each one parses
  // How many lines beat the drain depends on timing, so only an empty file is an error.
  EXPECT_FALSE(lines.empty());
}

TEST(TracingLog, TheLogFileIsNotInheritedByStartedPrograms) {
  in_fresh_process([] {
    TempDir dir;
    ASSERT_EQ(init_logging(dir.path()), std::nullopt);
    // An error event flushes the file by itself, so no flush call is needed.
    log_event(Level::error, "t", Json::object());
    ASSERT_TRUE(wait_until([&] { return lines_of(todays_file(dir.path())).size() == 1; }));
    int found = 0;
    // On Linux this folder holds one symbolic link for each open descriptor, named by its number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (error || target != todays_file(dir.path())) continue;
      ++found;
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    // Without this count the loop would pass even if it had matched no descriptor.
    EXPECT_EQ(found, 1);
  });
}

TEST(TracingLog, StartPrunesTheFolderOnce) {
  in_fresh_process([] {
    TempDir dir;
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto old_file = dir.path() / "vantor-gcs.jsonl.2020-01-01";
    const auto newer = dir.path() / "vantor-gcs.jsonl.2020-01-02";
    for (const auto& path : {old_file, newer}) {
      write_file(path, "");
      std::filesystem::resize_file(path, 30 * 1024 * 1024);
    }
    // The times are set last because resizing a file changes its modification time.
    std::filesystem::last_write_time(old_file, now - std::chrono::hours(30));
    std::filesystem::last_write_time(newer, now - std::chrono::hours(20));
    ASSERT_EQ(init_logging(dir.path()), std::nullopt);
    // Checked without waiting, since the first pruning happens inside init_logging. Of the two 30
    // MiB files only the older one goes.
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_TRUE(std::filesystem::exists(newer));
  });
}

}  // namespace
}  // namespace vantor::diagnostics
