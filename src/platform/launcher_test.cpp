#include "platform/launcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/testing/temp_dir.hpp"

namespace vantor::platform {
namespace {

using testing::TempDir;

// A stub xdg-open placed first on PATH: records each argument on its own line and exits
// with the status held in the file "status" (0 when missing).
class StubOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = dir_.path() / "xdg-open";
    testing::write_file(script,
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + record().string() + "\"; done\n"
                        "printf '%s\\n' \"$#\" > \"" + (dir_.path() / "count").string() + "\"\n"
                        "[ -f \"" + (dir_.path() / "status").string() + "\" ] && exit $(cat \"" +
                            (dir_.path() / "status").string() + "\")\n"
                        "exit 0\n");
    ::chmod(script.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    saved_path_ = old_path ? old_path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::filesystem::path record() const { return dir_.path() / "args"; }

  TempDir dir_;
  std::string saved_path_;
};

TEST_F(StubOpener, HandsTheTargetOverAsOneArgumentWithoutAShell) {
  const std::string target = "https://h/p?a=1&b=2|x^y;$(touch pwned) 'q'";
  const ProgramOutcome outcome = open_with_desktop(target);
  EXPECT_FALSE(outcome.start_error.has_value());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(testing::read_file(record()), target + "\n");
  EXPECT_EQ(testing::read_file(dir_.path() / "count"), "1\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(StubOpener, ReportsTheExitStatus) {
  testing::write_file(dir_.path() / "status", "4");
  EXPECT_EQ(open_with_desktop("/tmp").exit_status, 4);
}

TEST(RunProgram, MissingProgramGivesTheSystemErrorText) {
  const ProgramOutcome outcome = run_program("vantor-no-such-program-here", {});
  ASSERT_TRUE(outcome.start_error.has_value());
  EXPECT_EQ(*outcome.start_error, "No such file or directory");
}

}  // namespace
}  // namespace vantor::platform
