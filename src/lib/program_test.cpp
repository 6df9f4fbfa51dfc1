// The program itself under Xvfb, driven as an operator would: started with its folders in a
// temporary directory and its gateway on a free loopback port, looked at, and stopped by a
// signal.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.hpp"
#include "xvfb.hpp"

// The program, from the build tree.
const char* gcs_program();

namespace vantor::desktop {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

std::uint16_t free_port() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// One GET on 127.0.0.1; the whole answer, or empty when nothing answers.
std::string http_get(std::uint16_t port, const std::string& target) {
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    return answer;
  } catch (const std::exception&) {
    return {};
  }
}

std::string run_id() {
  std::random_device random;
  return "program-test-" + std::to_string(random()) + "-" + std::to_string(getpid());
}

// The program as a child process: its folders, temporary folder included, inside `home`;
// standard output and error each read through a pipe.
class Program {
 public:
  Program(const fs::path& program, const fs::path& home, std::optional<std::uint16_t> port) : run_id_(run_id()) {
    webview_host::testing::ensure_xvfb();
    for (const char* folder : {"config", "data", "state", "tmp", "updater"}) fs::create_directories(home / folder);
    if (port) {
      fs::create_directories(home / "config" / "com.vantor.gcs");
      std::ofstream(home / "config" / "com.vantor.gcs" / "app-shell-settings.json")
          << "{\"gatewayPort\":" << *port << "}";
    }
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
      setenv("TMPDIR", (home / "tmp").c_str(), 1);
      setenv("VANTOR_UPDATER_STATE_DIR", (home / "updater").c_str(), 1);
      setenv("VANTOR_STARTUP_RUN_ID", run_id_.c_str(), 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard error (or output) until it holds `text`; false when the stream ended.
  bool wait_err(const std::string& text) { return read_until(err_, err_text_, text); }
  bool wait_out(const std::string& text) { return read_until(out_, out_text_, text); }
  const std::string& err() const { return err_text_; }
  const std::string& out() const { return out_text_; }

  void signal(int number) { kill(pid_, number); }
  int wait_exit() {
    read_until(err_, err_text_, "\x01never");
    read_until(out_, out_text_, "\x01never");
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Processes still alive that were started by this run (the web view's helpers carry its
  // environment).
  std::vector<std::string> leftover_processes() const {
    std::vector<std::string> found;
    const std::string needle = "VANTOR_STARTUP_RUN_ID=" + run_id_;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      if (text.find(needle) != std::string::npos) found.push_back(entry.path().filename());
    }
    return found;
  }

 private:
  static bool read_until(int fd, std::string& text, const std::string& wanted) {
    while (text.find(wanted) == std::string::npos) {
      char buffer[4096];
      auto n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string run_id_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
  std::string out_text_;
  std::string err_text_;
};

// The marks of standard error in their order.
std::vector<std::string> marks(const std::string& err) {
  std::vector<std::string> out;
  const std::string prefix = "VANTOR_NATIVE_STARTUP stage=";
  for (auto at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
    auto begin = at + prefix.size();
    out.push_back(err.substr(begin, err.find(' ', begin) - begin));
  }
  return out;
}

std::vector<std::string> only(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& m : all) {
    if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) out.push_back(m);
  }
  return out;
}

// The share of the screen's pixels that differ from its top-left pixel, from a screenshot
// of the whole X screen saved as `png`.
double screen_share(const fs::path& png) {
  if (!gdk_init_check(nullptr, nullptr)) return 0;
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (shot == nullptr) return 0;
  gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  std::size_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] != pixels[0] || p[1] != pixels[1] || p[2] != pixels[2]) ++differing;
    }
  }
  g_object_unref(shot);
  return static_cast<double>(differing) / (static_cast<double>(width) * height);
}

const std::vector<std::string> kHostMarks = {
    "native.processStarted",         "native.builderCreated",  "native.setupStarted",
    "native.mainWindowCreated",      "native.gatewayStartSubmitted", "native.telemetryForwarderSubmitted",
    "native.visualForwarderSubmitted"};
const std::vector<std::string> kGatewayMarks = {"native.gatewaySetupStarted", "native.gatewayConfigReady",
                                                "native.gatewayHttpReady"};

TEST(Program, StartsItsWindowAndGatewayServesThePageAndExitsCleanlyOnSigterm) {
  platform::testing::TempDir home;
  const std::uint16_t port = free_port();
  Program program(gcs_program(), home.path(), port);
  ASSERT_TRUE(program.wait_err("stage=native.gatewayHttpReady")) << program.err();
  ASSERT_TRUE(program.wait_err("stage=native.visualForwarderSubmitted")) << program.err();
  // The two loops mark their own start, before any message has come.
  ASSERT_TRUE(program.wait_err("stage=native.telemetryForwarderStarted")) << program.err();
  ASSERT_TRUE(program.wait_err("stage=native.visualForwarderStarted")) << program.err();
  const auto seen = marks(program.err());
  EXPECT_EQ(only(seen, kHostMarks), kHostMarks) << program.err();
  EXPECT_EQ(only(seen, kGatewayMarks), kGatewayMarks) << program.err();

  // The page in the window reached its host over IPC: its start-up report is printed.
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();

  const std::string status = http_get(port, "/api/v1/gateway/status");
  EXPECT_NE(status.find("\"running\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"port\":" + std::to_string(port)), std::string::npos) << status;
  const std::string page = http_get(port, "/");
  EXPECT_NE(page.find("<title>VantorGCS</title>"), std::string::npos) << page;

  // A browser on this machine loads the same console from the gateway and runs it on the
  // gateway bridge.
  const fs::path profile = home.path() / "chromium";
  const std::string browse = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + profile.string() +
                             " --virtual-time-budget=5000 --dump-dom http://127.0.0.1:" + std::to_string(port) +
                             "/ 2>/dev/null";
  std::string dom;
  if (FILE* pipe = popen(browse.c_str(), "r")) {
    char buffer[4096];
    while (auto n = fread(buffer, 1, sizeof buffer, pipe)) dom.append(buffer, n);
    pclose(pipe);
  }
  // The workbench came up in the browser, on the gateway's bridge.
  EXPECT_NE(dom.find("data-startup=\"running\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-bridge=\"gateway\""), std::string::npos) << dom;

  const double share = screen_share(home.path() / "window.png");
  EXPECT_GT(share, 0.05) << "the screen looks blank";

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
  EXPECT_EQ(http_get(port, "/"), "");
  EXPECT_TRUE(fs::is_empty(home.path() / "tmp"));
  // The web view's helper processes end with it; give them a moment to notice.
  for (int i = 0; i < 50 && !program.leftover_processes().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(program.leftover_processes(), std::vector<std::string>{});
  const fs::path log = home.path() / "config" / "com.vantor.gcs" / "logs";
  EXPECT_TRUE(fs::exists(log));
}

TEST(Program, WithoutItsWebRootTheWindowStillWorks) {
  platform::testing::TempDir home;
  fs::create_directories(home.path() / "bin");
  const fs::path copy = home.path() / "bin" / "vantor-gcs";
  fs::copy_file(gcs_program(), copy);
  Program program(copy, home.path(), free_port());
  ASSERT_TRUE(program.wait_err("stage=native.gatewayHttpFailed")) << program.err();
  // The mark goes out just before the line that explains it: wait for the line too.
  EXPECT_TRUE(program.wait_err("Embedded gateway failed to start: gateway web root does not exist: " +
                               (home.path() / "bin" / "gateway-web").string() + "\n"))
      << program.err();
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
}

}  // namespace
}  // namespace vantor::desktop
