#include "session_log/session_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/testing/descriptors.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::session_log {
namespace {

using platform::testing::read_file;
using platform::testing::readers_close_on_exec;
using platform::testing::TempDir;
using platform::testing::write_file;

TEST(WriteLine, AppendsTheLineAndANewline) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  std::error_code error;
  AppendFile file = AppendFile::open(path, error);
  ASSERT_FALSE(error);
  EXPECT_FALSE(write_line(file, path, "{\"a\":1}"));
  EXPECT_FALSE(write_line(file, path, "{\"b\":2}"));
  EXPECT_EQ(read_file(path), "{\"a\":1}\n{\"b\":2}\n");
}

TEST(WriteLine, CutsToTheLastEightMebibytesFromALineStartPastTheCap) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  // 10,485,700 bytes: lines of 99 letters and a newline.
  std::string content;
  const std::string row = std::string(99, 'r') + "\n";
  while (content.size() + row.size() <= 10'485'700) content += row;
  content += std::string(10'485'700 - content.size(), 't');
  write_file(path, content);

  std::error_code error;
  AppendFile file = AppendFile::open(path, error);
  ASSERT_FALSE(error);
  const std::string line(99, 'n');
  ASSERT_FALSE(write_line(file, path, line));

  const std::size_t offset = content.size() - kSessionFileKeptBytes;
  const std::size_t kept_from = content.find('\n', offset) + 1;
  EXPECT_EQ(read_file(path), content.substr(kept_from) + line + "\n");

  // The new handle keeps appending to the cut file.
  ASSERT_FALSE(write_line(file, path, "z"));
  EXPECT_EQ(read_file(path).substr(read_file(path).size() - 2), "z\n");
}

// The cut reads the file on the writer's thread while another thread may be starting a
// process (a window's web process): that process must not inherit the session log.
TEST(WriteLine, TheCutReadsTheFileCloseOnExec) {
  TempDir dir;
  const auto full = dir.path() / "full.jsonl";
  write_file(full, "");
  std::filesystem::resize_file(full, kSessionFileCapBytes);
  std::error_code error;
  AppendFile file = AppendFile::open(full, error);
  ASSERT_FALSE(error);
  // The file the cut reads is a pipe with a name, so its reader waits for the test's bytes
  // and its descriptor can be looked at meanwhile.
  const auto named = dir.path() / "s.jsonl";
  ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
  std::error_code written;
  std::thread writer([&] { written = write_line(file, named, "x"); });
  const int feed = ::open(named.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  std::vector<bool> readers;
  for (int i = 0; i < 500 && readers.empty(); ++i) {
    readers = readers_close_on_exec(named);
    if (readers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::write(feed, "a\n", 2), 2);
  ::close(feed);
  // The writer then opens the name to append: give it a reader.
  const int drain = ::open(named.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  ::close(drain);
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(readers, std::vector<bool>{true});
}

TEST(WriteLine, KeepsATailWithoutNewlineFromTheCutOffset) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  const std::string content(10'485'760, 'x');
  write_file(path, content);
  std::error_code error;
  AppendFile file = AppendFile::open(path, error);
  ASSERT_FALSE(write_line(file, path, "L"));
  EXPECT_EQ(read_file(path).size(), kSessionFileKeptBytes + 2);
}

// The writer thread and a direct append (the panic line) write the same file at once;
// every line must land whole, never with the other's line between it and its newline.
TEST(WriteLine, LinesFromTheWriterAndDirectAppendsNeverInterleave) {
  TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  constexpr int kLines = 3000;
  std::error_code error;
  AppendFile file = AppendFile::open(path, error);
  ASSERT_FALSE(error);
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) (void)write_line(file, path, "w" + std::string(40, 'w'));
  });
  std::thread direct([&] {
    for (int i = 0; i < kLines; ++i) (void)append_line_to(path, "d" + std::string(40, 'd'));
  });
  writer.join();
  direct.join();

  int writer_lines = 0;
  int direct_lines = 0;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line == "w" + std::string(40, 'w')) {
      ++writer_lines;
    } else if (line == "d" + std::string(40, 'd')) {
      ++direct_lines;
    } else {
      ADD_FAILURE() << "torn line: " << line;
      break;
    }
  }
  EXPECT_EQ(writer_lines, kLines);
  EXPECT_EQ(direct_lines, kLines);
}

TEST(Retention, KeepsTheTenNewestInStableOrder) {
  using Clock = std::filesystem::file_time_type::clock;
  const auto base = Clock::now();
  std::vector<ListedFile> listed;
  for (int i = 0; i < 15; ++i) {
    listed.push_back({"f" + std::to_string(i), base + std::chrono::seconds(i)});
  }
  auto victims = retention_victims(listed, 10);
  EXPECT_EQ(victims, (std::vector<std::filesystem::path>{"f4", "f3", "f2", "f1", "f0"}));

  // Equal times keep the listing order: the later-listed twin goes first.
  std::vector<ListedFile> twins = {{"a", base}, {"b", base}, {"c", base}};
  EXPECT_EQ(retention_victims(twins, 2), (std::vector<std::filesystem::path>{"c"}));
  EXPECT_EQ(retention_victims(twins, 1), (std::vector<std::filesystem::path>{"b", "c"}));
}

TEST(Retention, PrunesEveryEntryWithThePrefixAndNothingElse) {
  TempDir dir;
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 12; ++i) {
    const auto path = dir.path() / ("vantor-gcs-session-" + std::to_string(i) + (i == 0 ? ".txt" : ".jsonl"));
    write_file(path, "x");
    std::filesystem::last_write_time(path, base + std::chrono::seconds(i));
  }
  write_file(dir.path() / "vantor-gcs.jsonl.2024-01-01", "t");
  std::filesystem::last_write_time(dir.path() / "vantor-gcs.jsonl.2024-01-01", base - std::chrono::hours(5));
  prune_session_files(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantor-gcs-session-0.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantor-gcs-session-1.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "vantor-gcs-session-2.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "vantor-gcs.jsonl.2024-01-01"));
  prune_session_files(dir.path() / "missing");  // an unlistable folder is no error
}

}  // namespace
}  // namespace vantor::session_log
