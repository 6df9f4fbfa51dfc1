/*
 * Runs the desktop program as a child process and watches it from outside. The constructor
 * prepares the folders, forks and keeps the read ends of two pipes; the wait functions then
 * collect output into buffers that only grow. A run id placed in the child's environment lets
 * leftover_processes recognise its descendants through /proc. The free functions at the top query
 * the running program over HTTP or through a headless browser.
 */
#include "lib/testing/program_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "xvfb.hpp"

namespace vantor::desktop::testing {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

// Has to be unique among runs on the machine, because leftover_processes matches processes by this
// text alone.
std::string new_run_id() {
  std::random_device random;
  return "program-test-" + std::to_string(random()) + "-" + std::to_string(getpid());
}

}  // namespace

std::string http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body) {
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    // Connection: close makes the server end the stream, which is how the read below knows the
    // answer is complete.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!body.empty()) {
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // Reading to the end finishes with an end-of-file error; taking it in ec keeps it from
    // throwing and losing the answer to the catch below.
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    return answer;
  } catch (const std::exception&) {
    return {};
  }
}

std::string chromium_dom(const fs::path& profile, const std::string& url) {
  const std::string browse = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + profile.string() +
                             " --virtual-time-budget=5000 --dump-dom " + url + " 2>/dev/null";
  std::string dom;
  if (FILE* pipe = popen(browse.c_str(), "r")) {
    char buffer[4096];
    while (auto n = fread(buffer, 1, sizeof buffer, pipe)) dom.append(buffer, n);
    pclose(pipe);
  }
  return dom;
}

Program::Program(const fs::path& program, const fs::path& home, std::optional<std::uint16_t> port, bool display)
    : run_id_(new_run_id()) {
  webview_host::testing::ensure_xvfb();
  for (const char* folder : {"config", "data", "state", "tmp", "updater"}) fs::create_directories(home / folder);
  // Written before the fork so the settings are in place when the program starts; without a port
  // no file is written.
  if (port) {
    fs::create_directories(home / "config" / "com.vantor.gcs");
    std::ofstream(home / "config" / "com.vantor.gcs" / "app-shell-settings.json") << "{\"gatewayPort\":" << *port
                                                                                   << "}";
  }
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    std::perror("pipe");
    std::abort();
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The copies onto 1 and 2 must come before close_range, which closes the original pipe ends
    // too.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Only the standard three: what the test runner left open is not the program's.
    close_range(3, ~0U, 0);
    // Set after the fork, so the test's own environment stays unchanged.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    setenv("VANTOR_UPDATER_STATE_DIR", (home / "updater").c_str(), 1);
    setenv("VANTOR_STARTUP_RUN_ID", run_id_.c_str(), 1);
    if (!display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers inherited
    // from the test; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // With the parent's write ends still open, reads would never see the end of the stream.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

Program::~Program() {
  // After wait_exit the pid is already reaped and may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
  close(err_);
}

void Program::signal(int number) { kill(pid_, number); }

int Program::wait_exit() {
  // The wanted text is one the program is not expected to print, so this reads until every holder
  // of the write end has closed it, helpers included.
  read_until(err_, err_text_, "\x01never");
  read_until(out_, out_text_, "\x01never");
  int status = 0;
  waitpid(pid_, &status, 0);
  exited_ = true;
  // A program ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Program::leftover_processes() const {
  std::vector<std::string> found;
  const std::string needle = "VANTOR_STARTUP_RUN_ID=" + run_id_;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    // An entry without a readable environ yields empty text and so never matches.
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (text.find(needle) != std::string::npos) found.push_back(entry.path().filename());
  }
  return found;
}

std::optional<std::string> Program::wait_err_any(const std::vector<std::string>& texts) {
  for (;;) {
    // Searches what is already buffered before reading; when several texts are present, the first
    // in the list wins, not the first printed.
    for (const std::string& text : texts) {
      if (err_text_.find(text) != std::string::npos) return text;
    }
    char buffer[4096];
    auto n = read(err_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    err_text_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Searches the whole buffer each round, so a text split over two reads is still found. Nothing is
// consumed: waiting again for the same text returns at once.
bool Program::read_until(int fd, std::string& text, const std::string& wanted) {
  while (text.find(wanted) == std::string::npos) {
    char buffer[4096];
    auto n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vantor::desktop::testing
