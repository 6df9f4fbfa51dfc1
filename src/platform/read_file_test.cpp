/*
 * Checks the whole-file read on real files, a missing path, a folder and a named pipe, covering
 * content, limit, error numbers and the close-on-exec flag.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/descriptors.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::platform {
namespace {

TEST(ReadWholeFile, ReadsAllOrUpToTheLimitAndGivesTheErrno) {
  testing::TempDir dir;
  const auto path = dir.path() / "f.json";
  // More than three 65536-byte buffers (196608), so the read has to join several blocks.
  const std::string bytes(200000, 'x');
  testing::write_file(path, bytes);
  // Old content must be replaced, not appended to.
  std::string content = "old";
  EXPECT_EQ(read_whole_file(path, content), 0);
  EXPECT_EQ(content, bytes);
  // One byte more than the buffer, so the limit falls just inside a second block.
  EXPECT_EQ(read_whole_file(path, content, 65537), 0);
  EXPECT_EQ(content.size(), 65537u);
  testing::write_file(path, "");
  EXPECT_EQ(read_whole_file(path, content), 0);
  EXPECT_EQ(content, "");
  EXPECT_EQ(read_whole_file(dir.path() / "missing", content), ENOENT);
  // A folder can be opened for reading; it is the read that fails, so this covers the error path
  // after a successful open.
  EXPECT_EQ(read_whole_file(dir.path(), content), EISDIR);
}

// A named pipe in the file's place keeps the reader waiting for the test's bytes, so its
// descriptor can be looked at: a process started meanwhile must not inherit it.
TEST(ReadWholeFile, TheFileIsOpenCloseOnExec) {
  testing::TempDir dir;
  const auto path = dir.path() / "named";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string content;
  int result = -1;
  std::thread reader([&] { result = read_whole_file(path, content); });
  // Opening a pipe for writing blocks until a reader has it open, so the reader thread must be
  // running first.
  const int feed = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  std::vector<bool> readers;
  // Looks for at most about 5 seconds (500 times 10 ms), so a reader that is never found fails the
  // test instead of hanging it.
  for (int i = 0; i < 500 && readers.empty(); ++i) {
    readers = testing::readers_close_on_exec(path);
    if (readers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The reader is held in its read until now; these bytes and the close that follows give it abc
  // and then end of file, so join can return.
  ASSERT_EQ(::write(feed, "abc", 3), 3);
  ::close(feed);
  reader.join();
  EXPECT_EQ(readers, std::vector<bool>{true});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(content, "abc");
}

}  // namespace
}  // namespace vantor::platform
