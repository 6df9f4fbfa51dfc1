/*
 * Runs real child processes to check how programs are started, waited for and reported. The opener
 * tests put a shell script named xdg-open first on PATH and read back the files it writes; the
 * others start a shell, a script by its full path or a name that does not exist. The scripts and
 * their records live in temporary folders.
 */
#include "platform/launcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.hpp"

namespace vantor::platform {
namespace {

using testing::TempDir;

// A stub xdg-open placed first on PATH: records each argument on its own line and exits
// with the status held in the file "status" (0 when missing).
class StubOpener : public ::testing::Test {
 protected:
  // The folder goes in front of the old PATH instead of replacing it, because the script itself
  // still needs cat from there.
  void SetUp() override {
    const auto script = dir_.path() / "xdg-open";
    // The argument count goes to a file of its own: the args file alone could not tell one
    // argument holding a line break from two arguments.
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
  // PATH belongs to the whole process, so it is put back for the tests that run after this one.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::filesystem::path record() const { return dir_.path() / "args"; }

  TempDir dir_;
  std::string saved_path_;
};

TEST_F(StubOpener, HandsTheTargetOverAsOneArgumentWithoutAShell) {
  // Holds characters a shell would act on: & and ; would split the command, | would pipe it, and
  // $(touch pwned) would create a file in the working directory, which the last check looks for.
  const std::string target = "https://h/p?a=1&b=2|x^y;$(touch pwned) 'q'";
  const ProgramOutcome outcome = open_with_desktop(target);
  EXPECT_FALSE(outcome.start_error.has_value());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(testing::read_file(record()), target + "\n");
  EXPECT_EQ(testing::read_file(dir_.path() / "count"), "1\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(RunProgram, TheChildInheritsNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  // A descriptor without close-on-exec, as a socket made by a library might be.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Descriptors 0 to 2 are meant to reach the child, so the check only means something for a
  // number from 3 up.
  ASSERT_GE(fd, 3);
  const auto listing = dir.path() / "fds";
  // The shell tests its own /proc/self/fd entry and exits with 3 if the descriptor came through.
  // The listing is there for the failure message.
  const ProgramOutcome outcome =
      run_program("/bin/sh", {"-c", "ls /proc/self/fd > '" + listing.string() + "'; [ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3; exit 0"});
  ::close(fd);
  EXPECT_FALSE(outcome.start_error.has_value());
  EXPECT_EQ(outcome.exit_status, 0) << testing::read_file(listing);
}

TEST_F(StubOpener, ReportsTheExitStatus) {
  // The script exits with the number in this file, so 4 has to travel through the wait status to
  // the outcome.
  testing::write_file(dir_.path() / "status", "4");
  EXPECT_EQ(open_with_desktop("/tmp").exit_status, 4);
}

TEST(StartProgram, AnOpenerThatKeepsRunningDoesNotHoldTheCaller) {
  TempDir dir;
  const auto script = dir.path() / "opener";
  const std::string release = (dir.path() / "release").string();
  const std::string done = (dir.path() / "done").string();
  // Runs until released (or 20 s at most), as xdg-open does while the browser runs.
  testing::write_file(script, "#!/bin/sh\ni=0\nwhile [ ! -f \"" + release + "\" ] && [ $i -lt 400 ]; do "
                              "sleep 0.05; i=$((i+1)); done\ntouch \"" + done + "\"\nexit 3\n");
  ::chmod(script.c_str(), 0755);
  const ProgramOutcome outcome = start_program(script.string(), {}, std::chrono::milliseconds(50));
  EXPECT_FALSE(outcome.start_error.has_value());
  EXPECT_TRUE(outcome.still_running);
  EXPECT_EQ(outcome.exit_status, 0);
  // The script creates this file just before it exits, so its absence shows that the call returned
  // while the script was still looping.
  EXPECT_FALSE(std::filesystem::exists(done));
  testing::write_file(release, "");
  // Giving up the wait must not end the program: once released, it still runs to its last step.
  EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(done); }));

  // One that answers within the time still reports how it ended.
  testing::write_file(release, "");
  // The release file already exists, so the loop ends at once and status 3 arrives well within the
  // 10 seconds.
  const ProgramOutcome answered = start_program(script.string(), {}, std::chrono::seconds(10));
  EXPECT_FALSE(answered.still_running);
  EXPECT_EQ(answered.exit_status, 3);
  // A failed start is reported at once through start_error, not as a program still running.
  EXPECT_EQ(*start_program("vantor-no-such-program-here", {}, std::chrono::seconds(1)).start_error,
            "No such file or directory");
}

TEST(RunProgram, MissingProgramGivesTheSystemErrorText) {
  const ProgramOutcome outcome = run_program("vantor-no-such-program-here", {});
  ASSERT_TRUE(outcome.start_error.has_value());
  EXPECT_EQ(*outcome.start_error, "No such file or directory");
}

}  // namespace
}  // namespace vantor::platform
