#pragma once

// The desktop program as a child process of a test, as an operator would start it: its
// folders (configuration, data, state, temporary files, updater state) inside one folder of
// the test's, its gateway on a port the test chose, standard output and error each read
// through a pipe. Shared by the test of the built program and that of the installed one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::desktop::testing {

// One request on 127.0.0.1 (a JSON body when `body` is not empty); the whole answer, or
// empty when nothing answers.
std::string http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body = {});
inline std::string http_get(std::uint16_t port, const std::string& target) { return http_request(port, "GET", target); }

// The page at `url` as Debian's headless chromium leaves its document after five seconds of
// virtual time, with its profile in `profile`.
std::string chromium_dom(const std::filesystem::path& profile, const std::string& url);

class Program {
 public:
  // Under the test's Xvfb; without `display`, the program finds neither an X nor a Wayland
  // display in its environment.
  Program(const std::filesystem::path& program, const std::filesystem::path& home, std::optional<std::uint16_t> port,
          bool display = true);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads standard error (or output) until it holds `text`; false when the stream ended.
  bool wait_err(const std::string& text) { return read_until(err_, err_text_, text); }
  bool wait_out(const std::string& text) { return read_until(out_, out_text_, text); }
  // Reads standard error until it holds one of `texts`; which one it holds, or none when the
  // stream ended first.
  std::optional<std::string> wait_err_any(const std::vector<std::string>& texts);
  const std::string& err() const { return err_text_; }
  const std::string& out() const { return out_text_; }

  pid_t pid() const { return pid_; }
  void signal(int number);
  // Reads both streams to their end and returns the exit status (128 + the signal's number
  // when a signal ended it).
  int wait_exit();

  // Processes still alive that were started by this run (the web view's helpers carry its
  // environment).
  std::vector<std::string> leftover_processes() const;

 private:
  static bool read_until(int fd, std::string& text, const std::string& wanted);

  std::string run_id_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
  std::string out_text_;
  std::string err_text_;
};

}  // namespace vantor::desktop::testing
