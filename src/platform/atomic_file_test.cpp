/*
 * Exercises the atomic file helpers in a temporary folder, comparing contents, error texts and the
 * number of entries, so that a leftover temporary shows up as one entry too many.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/file_size_limit.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::platform {
namespace {

using testing::read_file;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_EQ(write_file_atomically(path, std::string(100000, 'a')), std::nullopt);
  // Shorter than the first content on purpose: overwriting in place without truncating would leave
  // 99,995 old bytes behind.
  ASSERT_EQ(write_file_atomically(path, "short"), std::nullopt);
  EXPECT_EQ(read_file(path), "short");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, AFailureKeepsTheOldFileAndRemovesTheTemporary) {
  testing::TempDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_EQ(write_file_atomically(path, "old"), std::nullopt);
  {
    // The write itself fails part-way, before anything is renamed.
    testing::FileSizeLimit limit(1024);
    EXPECT_EQ(write_file_atomically(path, std::string(1 << 20, 'n')), "File too large");
  }
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A folder in the file's place makes the rename fail.
  const auto taken = dir.path() / "taken";
  std::filesystem::create_directory(taken);
  EXPECT_EQ(write_file_atomically(taken, "x"), "Is a directory");
  // The two entries are state.json and the folder `taken`; a third would be an abandoned
  // temporary.
  EXPECT_EQ(entries_in(dir.path()), 2u);
  // With no folder to hold it, the temporary cannot even be created, so this fails before any
  // write.
  EXPECT_EQ(write_file_atomically(dir.path() / "missing" / "f", "x"), "No such file or directory");
}

TEST(AtomicFile, MovingIntoPlaceReplacesTheOldFileOrLeavesBothAsTheyWere) {
  testing::TempDir dir;
  const auto written = dir.path() / "pkg.partial";
  const auto path = dir.path() / "pkg.zip";
  testing::write_file(path, "old");
  testing::write_file(written, "new");
  ASSERT_EQ(move_into_place(written, path), std::nullopt);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // The first move used up `written`, so opening it fails before `path` is touched.
  EXPECT_EQ(move_into_place(written, path), "No such file or directory");
  testing::write_file(written, "newer");
  std::filesystem::create_directory(dir.path() / "taken");
  EXPECT_EQ(move_into_place(written, dir.path() / "taken"), "Is a directory");
  // Unlike a failed save, which removes its temporary, a failed move keeps the source, so the
  // caller can try again.
  EXPECT_EQ(read_file(written), "newer");
  EXPECT_EQ(read_file(path), "new");
}

}  // namespace
}  // namespace vantor::platform
