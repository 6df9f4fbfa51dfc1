#include "diagnostics/log_pruning.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"

namespace vantor::diagnostics {
namespace {

using platform::testing::TempDir;
using platform::testing::write_file;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct PruneCase {
  const char* name;
  std::vector<std::uint64_t> sizes_mib;  // newest first
  std::vector<bool> kept;
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }


class PruneSizes : public ::testing::TestWithParam<PruneCase> {};

// Real files, sparse so that 60 MiB costs nothing, with decreasing last-write times.
TEST_P(PruneSizes, KeepsNewestWithinFiftyMebibytes) {
  TempDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto& sizes = GetParam().sizes_mib;
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto path = dir.path() / ("vantor-gcs.jsonl.2024-01-" + std::to_string(10 + i));
    write_file(path, "");
    std::filesystem::resize_file(path, sizes[i] * kMiB);
    std::filesystem::last_write_time(path, now - std::chrono::hours(static_cast<int>(i)));
    paths.push_back(path);
  }
  EXPECT_EQ(prune_logs(dir.path()), std::nullopt);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(std::filesystem::exists(paths[i]), GetParam().kept[i]) << "file " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LogPruning, PruneSizes,
    ::testing::Values(PruneCase{"FiveOfTwenty", {20, 20, 20, 20, 20}, {true, true, false, false, false}},
                      PruneCase{"NewestAloneTooBig", {60, 1, 0}, {true, false, false}},
                      PruneCase{"SmallerLaterFileKept", {30, 30, 10}, {true, false, true}},
                      PruneCase{"ExactlyTheLimit", {25, 25, 0}, {true, true, true}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LogPruning, LeavesOtherFilesAloneAndReportsAMissingFolder) {
  TempDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto session = dir.path() / "vantor-gcs-session-20240101T000000Z.jsonl";
  const auto newest = dir.path() / "vantor-gcs.jsonl.2024-01-02";
  const auto older = dir.path() / "vantor-gcs.jsonl.2024-01-01";
  for (const auto& path : {session, newest, older}) {
    write_file(path, "");
    std::filesystem::resize_file(path, 40 * kMiB);
  }
  std::filesystem::last_write_time(session, now - std::chrono::hours(9));
  std::filesystem::last_write_time(older, now - std::chrono::hours(1));
  EXPECT_EQ(prune_logs(dir.path()), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(session));
  EXPECT_TRUE(std::filesystem::exists(newest));
  EXPECT_FALSE(std::filesystem::exists(older));

  EXPECT_EQ(prune_logs(dir.path() / "missing"), "No such file or directory");
}

TEST(LogPruning, EqualTimesKeepTheListingOrderAndSizesSaturate) {
  const auto t = std::filesystem::file_time_type::clock::now();
  const std::vector<ListedLogFile> listed = {
      {"a", t, 10}, {"b", t, UINT64_MAX}, {"c", t, 40}, {"d", t, 1}};
  EXPECT_EQ(prune_victims(listed, 50), (std::vector<std::filesystem::path>{"b", "d"}));
}

}  // namespace
}  // namespace vantor::diagnostics
