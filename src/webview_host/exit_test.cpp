/*
 * Starts the driver program as a child process and judges how it shuts down from outside, by the
 * lines it prints and its exit status. A Driver forks the child in its constructor and gathers its
 * output through a pipe; each test ends with wait_exit, which closes the pipe and reaps the child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "xvfb.hpp"

// The test driver program, from the build tree.
const char* host_driver_program();

namespace vantor::webview_host {
namespace {

struct Driver {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  explicit Driver(const char* mode) {
    testing::ensure_xvfb();
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(host_driver_program(), host_driver_program(), mode, static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit keeps the forked copy from running the test process's
      // exit handlers.
      _exit(127);
    }
    // While the parent held this write end, read would never report the end of the output.
    close(fds[1]);
    out = fds[0];
  }
  // Reads until `line` has been printed (or the output ends); true when it was.
  bool read_until(const std::string& line) {
    while (text.find(line + "\n") == std::string::npos) {
      char buffer[256];
      auto n = read(out, buffer, sizeof buffer);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Draining comes before waitpid, since a child blocked on a full pipe would never exit. Death by
  // a signal gives 128 plus its number, so SIGTERM (15) gives 143 and cannot pass for a clean 0.
  int wait_exit() {
    read_until("\x01never");  // drain to the end
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(WebviewExit, ClosingOneOfTwoWindowsKeepsRunningClosingTheLastExitsOnce) {
  Driver driver("close-windows");
  int status = driver.wait_exit();
  EXPECT_EQ(status, 0) << driver.text;
  EXPECT_EQ(driver.text,
            "ready 2\n"
            "after first close: windows 1\n"
            "exit-requested\n"
            "shutdown on main thread: no\n"
            "shutdown done 7\n"
            "exit\n");
}

TEST(WebviewExit, SigtermAndSigintRunTheSameOrderlyExit) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    Driver driver("wait-signal");
    ASSERT_TRUE(driver.read_until("ready")) << driver.text;
    kill(driver.pid, signal_number);
    EXPECT_EQ(driver.wait_exit(), 0) << driver.text;
    EXPECT_EQ(count(driver.text, "exit-requested\n"), 1u) << driver.text;
    EXPECT_NE(driver.text.find("exit-requested\nshutdown on main thread: no\nshutdown done 7\nexit\n"),
              std::string::npos)
        << driver.text;
  }
}

}  // namespace
}  // namespace vantor::webview_host
