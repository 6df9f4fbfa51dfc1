#include "diagnostics/daily_file_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/tracing_log.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::diagnostics {
namespace {

std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DailyFileSink, ADaysFileStopsAtItsLimitWithOneNoticeAndAFileAlreadyThereCounts) {
  platform::testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const auto file =
      dir.path() / daily_file_name(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  { std::ofstream(file) << std::string(99, 'o') << "\n"; }  // 100 bytes from an earlier run
  auto sink = std::make_shared<DailyUtcFileSink>(dir.path(), 1000);
  sink->set_pattern("%v");
  spdlog::logger logger("t", sink);
  for (int i = 0; i < 100; ++i) logger.info(std::string(99, static_cast<char>('a' + i % 26)));
  logger.flush();
  const auto lines = file_lines(file);
  ASSERT_EQ(lines.size(), 1u + 9u + 1u) << "the earlier line, nine that fit, the notice";
  EXPECT_NE(lines.back().find("diagnostics.log.file_full"), std::string::npos);
  EXPECT_LE(std::filesystem::file_size(file), 1000u + lines.back().size() + 1);
}

// A full day's file still takes warnings and errors, each after the count of routine lines
// left out before it, up to its reserve; then one last notice.
TEST(DailyFileSink, AFullDaysFileDropsOnlyRoutineLinesAndSaysHowMany) {
  platform::testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const auto file =
      dir.path() / daily_file_name(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  auto sink = std::make_shared<DailyUtcFileSink>(dir.path(), 4000);
  sink->set_pattern("%v");
  spdlog::logger logger("t", sink);
  logger.set_level(spdlog::level::trace);
  for (int i = 0; i < 100; ++i) logger.info(std::string(99, 'i'));  // the limit is reached
  logger.warn("a warning after the limit");
  for (int i = 0; i < 7; ++i) logger.debug(std::string(99, 'd'));
  logger.error("an error after the limit");
  logger.flush();
  auto lines = file_lines(file);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 1], "an error after the limit");
  EXPECT_NE(lines[lines.size() - 2].find("\"event\":\"diagnostics.log.lines_dropped\",\"limit_bytes\":4000,\"dropped\":7"),
            std::string::npos)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines[lines.size() - 3], "a warning after the limit");
  EXPECT_NE(lines[lines.size() - 4].find("\"dropped\":60"), std::string::npos) << lines[lines.size() - 4];

  // Warnings without end fill the reserve, then nothing more is written.
  for (int i = 0; i < 100; ++i) logger.warn(std::string(99, 'w'));
  logger.flush();
  lines = file_lines(file);
  EXPECT_NE(lines.back().find("reserve"), std::string::npos) << lines.back();
  EXPECT_LE(std::filesystem::file_size(file), 4000u + 1000u + 2 * lines.back().size());
}

}  // namespace
}  // namespace vantor::diagnostics
