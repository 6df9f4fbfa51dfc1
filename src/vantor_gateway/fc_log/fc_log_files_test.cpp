/*
 * Tests the log file rules on a real file system: which names are accepted, in what order name and
 * folder are judged, and what the destination holds after each kind of save. Each test that
 * touches the disk works in its own temporary folder, and its steps build on each other, so their
 * order matters. After saves, the folder is also searched for leftover temporary files. The last
 * test covers how the policy is read from JSON. Error texts are spelled out as literals, so a
 * changed message shows up here.
 */
#include "vantor_gateway/fc_log/fc_log_files.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "record/record.hpp"

namespace vantor_gateway::fc_log_files {
namespace {

namespace fs = std::filesystem;
using vantor::platform::testing::read_file;
using vantor::platform::testing::TempDir;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Nothing named like a temporary file is left in the folder.
bool no_temporary_left(const fs::path& folder) {
  // Looks at one level only, so a subfolder that was saved into needs a call of its own.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(kTemporaryPrefix)) return false;
  }
  return true;
}

TEST(FcLogFileName, TheOneRuleForEveryLogName) {
  struct Case {
    std::string name;
    bool valid;
  };
  // ".ulg" is the shortest accepted name, while "..ulg" fails for its two dots. Characters outside
  // ASCII are allowed. The explicit length 7 keeps the zero byte in the string, which would
  // otherwise end at "a".
  const std::vector<Case> cases = {
      {"flight.ulg", true},  {"a.ulg", true},        {".ulg", true},           {"日志 1.ulg", true},
      {"flight.ULG", false}, {"../flight.ulg", false}, {"sub\\flight.ulg", false}, {"", false},
      {"x.ulg.tmp", false},  {"..ulg", false},       {"logs/x.ulg", false},    {"ulg", false},
      {std::string("a\0b.ulg", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_log_file_name(c.name), c.valid) << c.name;
}

TEST(FcLogFileName, TheNameIsJudgedBeforeTheFolder) {
  TempDir dir;
  const auto missing = dir.path() / "nowhere";
  // Name and folder are both wrong here, so the text that comes back shows which was judged first.
  for (const std::string name : {"flight.ULG", "../flight.ulg", "sub\\flight.ulg", ""}) {
    auto saved = save(missing, name, bytes("x"), false);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "飞控日志文件名无效") << name;
  }
  EXPECT_EQ(save(missing, "flight.ulg", bytes("x"), false).error(), "保存目录不存在");
  EXPECT_EQ(conflicts(missing, {"a.ulg"}).error(), "保存目录不存在");
  // The stream is a temporary, closed at the end of this statement, so the file is on disk for the
  // next line.
  std::ofstream(dir.path() / "plain-file") << "x";
  EXPECT_EQ(destination(dir.path() / "plain-file", "a.ulg").error(), "保存目录不存在");
  EXPECT_EQ(destination(dir.path(), "a.ulg").value(), dir.path() / "a.ulg");
}

TEST(FcLogSave, SkipKeepsTheFirstAndReplaceWins) {
  TempDir dir;
  const auto target = dir.path() / "flight.ulg";
  auto first = save(dir.path(), "flight.ulg", bytes("first"), false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, FcLogSaveStatus::saved);
  EXPECT_EQ(first.value().path, target.string());
  auto second = save(dir.path(), "flight.ulg", bytes("second"), false);
  // Skipping is a success; only the status and the untouched content tell it from a save.
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().status, FcLogSaveStatus::skipped);
  EXPECT_EQ(read_file(target), "first");
  auto replaced = save(dir.path(), "flight.ulg", bytes("third"), true);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value().status, FcLogSaveStatus::saved);
  EXPECT_EQ(read_file(target), "third");
  // Replaces a file that was itself put there by a replace.
  auto again = save(dir.path(), "flight.ulg", bytes("fourth"), true);
  EXPECT_EQ(again.value().status, FcLogSaveStatus::saved);
  EXPECT_EQ(read_file(target), "fourth");
  // Fixes the JSON the page receives: lower-case status names, and status before path.
  EXPECT_EQ(vantor::record::to_text(again.value()), R"({"status":"saved","path":")" + target.string() + R"("})");
  EXPECT_TRUE(no_temporary_left(dir.path()));
}

TEST(FcLogSave, AFailedSaveLeavesNoTemporaryFileAndTheTargetAsItWas) {
  TempDir dir;
  // A folder where the log would go: neither policy may place the file there.
  fs::create_directory(dir.path() / "taken.ulg");
  std::ofstream(dir.path() / "taken.ulg" / "inside") << "kept";
  // rename cannot put a file over a folder, so replacing fails with an error.
  auto replaced = save(dir.path(), "taken.ulg", bytes("new"), true);
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(replaced.error().starts_with("无法写入文件：")) << replaced.error();
  // Without replace, an entry of any kind makes the name taken, so the same folder leads to
  // skipped and not to an error.
  auto skipped = save(dir.path(), "taken.ulg", bytes("new"), false);
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped.value().status, FcLogSaveStatus::skipped);
  EXPECT_EQ(read_file(dir.path() / "taken.ulg" / "inside"), "kept");
  EXPECT_TRUE(no_temporary_left(dir.path()));
  // A folder the process may not write to fails at the temporary file.
  if (::geteuid() != 0) {
    // Run only for ordinary users, because root may write whatever the permission bits say.
    fs::create_directory(dir.path() / "locked");
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = save(dir.path() / "locked", "a.ulg", bytes("x"), true);
    // Restored before the assertion, which leaves the test at once on failure and would leave a
    // locked folder for the cleanup.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "无法写入文件：Permission denied");
    EXPECT_TRUE(no_temporary_left(dir.path() / "locked"));
  }
}

TEST(FcLogConflicts, NamesInTheirOrderOfAnyKindOfEntry) {
  TempDir dir;
  std::ofstream(dir.path() / "b.ulg") << "b";
  fs::create_directory(dir.path() / "d.ulg");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "l.ulg");  // a dangling link counts
  // The answer follows the order of the request, not of the folder: "l.ulg" comes before "b.ulg",
  // and the absent "a.ulg" and "c.ulg" drop out.
  auto found = conflicts(dir.path(), {"a.ulg", "l.ulg", "b.ulg", "d.ulg", "c.ulg"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), (std::vector<std::string>{"l.ulg", "b.ulg", "d.ulg"}));
  EXPECT_TRUE(conflicts(dir.path(), {}).value().empty());
  // One bad name fails the call, and the conflict already found for "b.ulg" is not reported.
  EXPECT_EQ(conflicts(dir.path(), {"b.ulg", "bad.ULG"}).error(), "飞控日志文件名无效");
}

TEST(FcLogSavePolicyReader, TextOrAnObjectOfOneKey) {
  using vantor::record::from_value;
  struct Case {
    nlohmann::ordered_json value;
    std::string read;  // the policy, or the reader's error
  };
  // The JSON library turns a braced list of pairs that start with a string into an object, so
  // {{"replace", nullptr}} stands for {"replace": null}. No key and two keys get the same error,
  // and "Skip" shows that case counts.
  const std::vector<Case> cases = {
      {"skip", "skip"},
      {"replace", "replace"},
      {{{"replace", nullptr}}, "replace"},
      {{{"skip", nullptr}}, "skip"},
      {"Skip", "unknown variant `Skip`, expected `skip` or `replace`"},
      {nlohmann::ordered_json::object(), "invalid value: map, expected map with a single key"},
      {{{"skip", nullptr}, {"replace", nullptr}}, "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    auto read = from_value<FcLogSavePolicy>(c.value);
    // A policy that was read is written back to its text, so successes and errors can be compared
    // in one column.
    const std::string got = read.ok() ? vantor::record::to_value(read.value()).get<std::string>() : read.error().message;
    EXPECT_EQ(got, c.read) << c.value.dump();
  }
}

}  // namespace
}  // namespace vantor_gateway::fc_log_files
