/*
 * Drives the session log against real files in temporary folders: a case starts the log with a
 * fixed clock, emits events and reads the resulting JSON lines back. The fixed clock makes the
 * session file's name known in advance, so a case can look for that file or put something in its
 * place before the log opens it. Lines are written by a separate thread, so cases poll with
 * wait_until before they check content. Nearly all run through in_fresh_process; the terminate
 * case forks by hand because its child must end with a status of its own.
 */
#include "session_log/session_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/testing/temp_dir.hpp"
#include "session_log/session_file.hpp"

namespace vantor::session_log {
namespace {

using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::wait_until;
using platform::testing::write_file;

constexpr std::int64_t kFixedSeconds = 1741940102;  // 2025-03-14T08:15:02Z
// Spells out kFixedSeconds as the log formats it, so the two constants must change together.
constexpr const char* kFixedName = "vantor-gcs-session-20250314T081502Z.jsonl";

// The session log's path and queue are set once per process, so every case runs in a
// child of its own; a failed expectation there fails the child's exit status.
template <typename Body>
void in_fresh_process(Body body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed ASSERT in the body only returns from the body, so control still reaches the exit
    // below and becomes status 1. Leaving by _exit skips static destructors and exit handlers
    // inherited from the parent.
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit, so a child killed by a signal is
  // reported here first.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An empty file gives an empty vector; callers rely on that while they poll for a line count.
std::vector<Json> read_lines(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// The returned error code converts to true on failure, so ASSERT_FALSE around this call means that
// the log started.
std::error_code init_fixed(const std::filesystem::path& folder) {
  return detail::init_with_clock(folder, "0.8.2", [] { return kFixedSeconds; });
}

// File i is stamped i minutes after base, so of 0 to 14 the ten newest are 5 to 14. File 4 must go
// and file 5 must stay.
TEST(SessionLog, InitKeepsTheTenNewestOldFilesAndStartsWithSessionStart) {
  in_fresh_process([] {
    TempDir dir;
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < 15; ++i) {
      // Names deliberately disagree with age: file 12 becomes 20240102T000001Z, which sorts before
      // file 4. Pruning by name would drop 0, 10, 1, 11 and 2 and keep file 4, failing the check
      // below.
      const auto path = dir.path() / ("vantor-gcs-session-2024010" + std::to_string(i % 10) + "T00000" +
                                      std::to_string(i / 10) + "Z.jsonl");
      write_file(path, "{}\n");
      std::filesystem::last_write_time(path, base + std::chrono::minutes(i));
    }
    ASSERT_FALSE(init_fixed(dir.path()));
    const auto session = dir.path() / kFixedName;
    ASSERT_TRUE(wait_until([&] { return read_file(session).find('\n') != std::string::npos; }));

    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      (void)entry;
      ++count;
    }
    // Ten kept files plus the new session file.
    EXPECT_EQ(count, 11u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantor-gcs-session-20240104T000000Z.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "vantor-gcs-session-20240105T000000Z.jsonl"));

    const auto lines = read_lines(session);
    ASSERT_EQ(lines.size(), 1u);
    // The expected order is not alphabetical, so this also checks that a record keeps its keys in
    // the order they were added.
    std::vector<std::string> keys;
    for (const auto& [key, value] : lines[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "event", "pid", "version"}));
    EXPECT_EQ(lines[0]["event"], "session.start");
    EXPECT_EQ(lines[0]["pid"], static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(lines[0]["version"], "0.8.2");
  });
}

TEST(SessionLog, EmitBeforeInitWritesNothing) {
  in_fresh_process([] {
    TempDir dir;
    emit("early", Json::object());
    // With no session file set this reports success and writes nothing.
    EXPECT_FALSE(append_line_direct("x"));
    ASSERT_FALSE(init_fixed(dir.path()));
    const auto session = dir.path() / kFixedName;
    emit("tessnet.connect", Json{{"a", 1}});
    // Exactly two lines show that the early event was not held back and written after the start.
    ASSERT_TRUE(wait_until([&] { return read_lines(session).size() == 2; }));
    const auto lines = read_lines(session);
    EXPECT_EQ(lines[0]["event"], "session.start");
    EXPECT_EQ(lines[1]["event"], "tessnet.connect");
  });
}

TEST(SessionLog, RecordSessionEventDefaultsFieldsAndSkipsEmptyNames) {
  in_fresh_process([] {
    TempDir dir;
    ASSERT_FALSE(init_fixed(dir.path()));
    const auto session = dir.path() / kFixedName;
    record_session_event("\n\t", Json{{"a", 1}});
    record_session_event("operator.action", std::nullopt);
    record_session_event("session.heartbeat", Json());
    EXPECT_EQ(record_session_event_command(Json{{"event", "with.fields"}, {"fields", {{"a", 1}}}}), std::nullopt);
    EXPECT_TRUE(record_session_event_command(Json{{"fields", Json::object()}}).has_value());
    EXPECT_TRUE(record_session_event_command(Json{{"event", 5}}).has_value());
    // The start line plus three accepted events: the name that redacts to nothing and the two
    // commands with a missing or non-text event leave no line.
    ASSERT_TRUE(wait_until([&] { return read_lines(session).size() == 4; }));
    const auto lines = read_lines(session);
    EXPECT_EQ(lines[1]["event"], "operator.action");
    // Three keys are ts, event and pid, so absent and null fields both add nothing.
    EXPECT_EQ(lines[1].size(), 3u);
    EXPECT_EQ(lines[2].size(), 3u);
    EXPECT_EQ(lines[3]["a"], 1);
  });
}

TEST(SessionLog, SecondInitKeepsTheFirstFileAndQueue) {
  in_fresh_process([] {
    TempDir first, second;
    ASSERT_FALSE(init_fixed(first.path()));
    ASSERT_FALSE(init_fixed(second.path()));
    emit("after", Json::object());
    // Both start lines and the later event go through the first queue to the first file;
    // the second run's file is opened but stays empty.
    ASSERT_TRUE(wait_until([&] { return read_lines(first.path() / kFixedName).size() == 3; }));
    EXPECT_EQ(read_lines(first.path() / kFixedName)[1]["event"], "session.start");
    EXPECT_EQ(read_lines(first.path() / kFixedName)[2]["event"], "after");
    EXPECT_TRUE(std::filesystem::exists(second.path() / kFixedName));
    EXPECT_EQ(read_file(second.path() / kFixedName), "");
  });
}

TEST(SessionLog, InitFailsWhenTheFolderCannotBeCreated) {
  in_fresh_process([] {
    TempDir dir;
    // A regular file in the middle of the path makes creating the folder below it fail.
    write_file(dir.path() / "file", "x");
    EXPECT_TRUE(init_fixed(dir.path() / "file" / "logs"));
    emit("dropped", Json::object());
    EXPECT_FALSE(append_line_direct("x"));
  });
}

TEST(SessionLog, AStalledWriterMakesEmitDropLinesWithoutWaiting) {
  in_fresh_process([] {
    TempDir dir;
    // The session file is a pipe nobody drains: the writer blocks once it is full.
    const auto session = dir.path() / kFixedName;
    ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0);
    // The read end must exist before init, because opening a pipe only for writing waits for a
    // reader. Non-blocking mode also lets the drain loop below stop when the pipe is empty.
    const int reader = ::open(session.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_FALSE(init_fixed(dir.path()));

    const std::string padding(4000, 'p');
    // The 1024 mirrors kQueueCapacityLines. A Linux pipe holds 64 KiB by default, about 16 of
    // these lines, so roughly 1040 of the 1224 are accepted.
    const int emitted = 1024 + 200;  // far more than the pipe and the queue hold
    for (int i = 0; i < emitted; ++i) emit("load", Json{{"i", i}, {"pad", padding}});

    // Every emit above returned although the writer is stuck. Drain the pipe until a
    // marker offered after the burst arrives: then every accepted line has been written.
    std::string drained;
    char buffer[65536];
    ASSERT_TRUE(wait_until([&] {
      for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
        drained.append(buffer, static_cast<std::size_t>(n));
      }
      // A marker can itself be dropped while the queue is still full, so each poll offers another.
      emit("marker", Json::object());
      return drained.find("\"event\":\"marker\"") != std::string::npos;
    }));
    int loads = 0;
    int last_index = -1;
    std::istringstream in(drained);
    for (std::string line; std::getline(in, line);) {
      const Json parsed = Json::parse(line);
      if (parsed["event"] != "load") continue;
      ++loads;
      last_index = parsed["i"];
    }
    EXPECT_GE(loads, 1000);
    EXPECT_LT(loads, emitted);
    EXPECT_LT(last_index, emitted - 1);  // the newest lines were the ones dropped
    ::close(reader);
  });
}

TEST(SessionLog, TerminateWritesSessionPanicAndKeepsTheOldBehaviour) {
  TempDir dir;
  const auto session = dir.path() / kFixedName;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (init_fixed(dir.path())) ::_exit(3);
    // Must come before the hook is installed, since the hook chains to whichever handler is
    // current at that moment.
    std::set_terminate([] { ::_exit(42); });  // stands for the previous behaviour
    install_panic_hook();
    try {
      throw std::runtime_error("tessnet monitor state poisoned; bearer abc");
    } catch (...) {
      // Called inside the catch block so that the exception is still current when the handler
      // runs.
      std::terminate();
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  bool found = false;
  // Searches instead of indexing, because the child may exit before its writer thread has written
  // session.start.
  for (const auto& line : read_lines(session)) {
    if (line["event"] != "session.panic") continue;
    found = true;
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "event", "pid", "message"}));
    const std::string message = line["message"];
    EXPECT_NE(message.find("tessnet monitor state poisoned"), std::string::npos);
    EXPECT_NE(message.find("[REDACTED]"), std::string::npos);
    EXPECT_EQ(message.find("abc"), std::string::npos);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vantor::session_log
