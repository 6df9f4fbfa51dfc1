/*
 * Gives the test process a virtual X display of its own. The first request starts an Xvfb child,
 * reads back its display number and points the environment at it; later requests return the stored
 * name. An exit handler stops the child and deletes the cache directory.
 */
#include "xvfb.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vantor::webview_host::testing {
namespace {

pid_t xvfb_pid = -1;
std::filesystem::path cache_dir;

void stop_xvfb() {
  if (xvfb_pid <= 0) return;
  kill(xvfb_pid, SIGTERM);
  int status = 0;
  waitpid(xvfb_pid, &status, 0);
  xvfb_pid = -1;
  std::error_code ignored;
  if (!cache_dir.empty()) std::filesystem::remove_all(cache_dir, ignored);
}

// With -displayfd, Xvfb picks a free display itself and writes its number to the pipe: "7" and a
// line break become ":7".
std::string start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Leaves without running the exit handlers and stdio flushes inherited from the parent.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early ends the read with end-of-file,
  // and the empty number is reported as a failed start.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  xvfb_pid = pid;
  std::atexit(stop_xvfb);
  return ":" + number;
}

}  // namespace

const std::string& ensure_xvfb() {
  static const std::string display = [] {
    std::string name = start_xvfb();
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("G_DEBUG", "fatal-criticals", 1);
    cache_dir = std::filesystem::temp_directory_path() / ("vantor-webview-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(cache_dir);
    setenv("XDG_CACHE_HOME", cache_dir.c_str(), 1);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    return name;
  }();
  return display;
}

}  // namespace vantor::webview_host::testing
