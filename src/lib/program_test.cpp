// The program itself under Xvfb, driven as an operator would: started with its folders in a
// temporary directory and its gateway on a free loopback port, looked at, and stopped by a
// signal.

#include <gdk/gdk.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/program_process.hpp"
#include "platform/testing/temp_dir.hpp"
#include "testsupport/test_port.hpp"
#include "web_processes.hpp"

// The program, from the build tree.
const char* gcs_program();

namespace vantor::desktop {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;
using webview_host::testing::thread_names;
using webview_host::testing::web_processes_of;

using testing::chromium_dom;
using vantor::testsupport::claim_test_port;
using testing::http_get;
using testing::http_request;
using testing::Program;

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

// One open descriptor of a process: what it refers to ("socket:[inode]", "pipe:[inode]",
// "anon_inode:..." or a path) and whether it is closed when the process starts a program.
struct Descriptor {
  int fd = -1;
  std::string target;
  bool close_on_exec = false;
};

std::vector<Descriptor> descriptors(pid_t pid) {
  std::vector<Descriptor> found;
  const fs::path folder = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / "fd", ec)) {
    Descriptor d;
    d.fd = std::stoi(entry.path().filename().string());
    d.target = fs::read_symlink(entry.path(), ec).string();
    if (ec) continue;  // closed meanwhile
    std::ifstream info(folder / "fdinfo" / entry.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("flags:")) d.close_on_exec = (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
    }
    found.push_back(std::move(d));
  }
  return found;
}

// What no process the program starts may hold of it: its sockets, its pipes and the files of
// its own folders (logs, settings, state), beyond the standard three descriptors.
bool must_stay_in_the_program(const Descriptor& d, const fs::path& home) {
  if (d.fd <= STDERR_FILENO) return false;
  return d.target.starts_with("socket:") || d.target.starts_with("pipe:") ||
         d.target.starts_with((home / "config").string()) || d.target.starts_with((home / "state").string()) ||
         d.target.starts_with((home / "tmp").string());
}

std::string listed(const std::vector<Descriptor>& all) {
  std::string out;
  for (const auto& d : all) out += std::to_string(d.fd) + " -> " + d.target + "\n";
  return out;
}

const std::vector<std::string> kHostMarks = {
    "native.processStarted",         "native.builderCreated",  "native.setupStarted",
    "native.mainWindowCreated",      "native.gatewayStartSubmitted", "native.telemetryForwarderSubmitted",
    "native.visualForwarderSubmitted"};
const std::vector<std::string> kGatewayMarks = {"native.gatewaySetupStarted", "native.gatewayConfigReady",
                                                "native.gatewayHttpReady"};

TEST(Program, StartsItsWindowAndGatewayServesThePageAndExitsCleanlyOnSigterm) {
  platform::testing::TempDir home;
  const std::uint16_t port = claim_test_port();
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
  const std::string dom = chromium_dom(home.path() / "chromium", "http://127.0.0.1:" + std::to_string(port) + "/");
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

// The main window's page loads while the gateway starts, and later windows, links and
// helpers are started beside a running gateway and monitor: none of them may hold the
// program's sockets (a listener held by a child would keep answering after the program is
// gone), pipes or log and state files.
TEST(Program, ProcessesItStartsInheritNoSocketPipeOrFileOfItsOwn) {
  platform::testing::TempDir home;
  const std::uint16_t port = claim_test_port();
  Program program(gcs_program(), home.path(), port);
  ASSERT_TRUE(program.wait_err("stage=native.gatewayHttpReady")) << program.err();
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();
  // The monitor's runtime too: its listener and its threads' descriptors.
  const std::string config = R"({"remoteIp":"127.0.0.1","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,)"
                             R"("tcpListenPort":0,"groundStationAgentId":1001,"agentId":1,"nodeName":"fd-check",)"
                             R"("sharedSecret":"fd-check"})";
  const std::string started = http_request(port, "POST", "/api/v1/tessnet/start", config);
  ASSERT_NE(started.find("\"runtimeStarted\":true"), std::string::npos) << started;
  // An event stream client holds an accepted connection open meanwhile.
  boost::asio::io_context io;
  tcp::socket events(io);
  events.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  const std::string upgrade = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  boost::asio::write(events, boost::asio::buffer(upgrade));
  std::string switching;
  boost::asio::read_until(events, boost::asio::dynamic_buffer(switching), "\r\n\r\n");
  ASSERT_TRUE(switching.starts_with("HTTP/1.1 101")) << switching;

  std::vector<Descriptor> inheritable;
  const auto held = descriptors(program.pid());
  for (const auto& d : held) {
    if (!d.close_on_exec && must_stay_in_the_program(d, home.path())) inheritable.push_back(d);
  }
  EXPECT_EQ(listed(inheritable), "") << "of all the program holds:\n" << listed(held);

  const auto web = web_processes_of(program.pid());
  ASSERT_FALSE(web.empty());
  for (pid_t process : web) {
    std::vector<Descriptor> shared;
    for (const auto& d : descriptors(process)) {
      if (!must_stay_in_the_program(d, home.path())) continue;
      const bool the_programs =
          std::any_of(held.begin(), held.end(), [&](const Descriptor& mine) { return mine.target == d.target; });
      const bool a_file = !d.target.starts_with("socket:") && !d.target.starts_with("pipe:");
      if (the_programs || a_file) shared.push_back(d);
    }
    EXPECT_EQ(listed(shared), "") << "web process " << process;
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
}

// WebKit composites the window's pages, also where GL is only Mesa's software rasteriser (as
// on this Xvfb). Drawn on its CPU path instead, every video frame holds the decoding thread
// until the page's main thread has painted it, and a seek of the page's (a playback-rate
// change, the jump to the live edge) that meets such a frame waits for that thread while it
// waits for the main thread: the window stopped answering for good with a live view open.
TEST(Program, ItsWindowIsCompositedSoVideoFramesNeverWaitForThePage) {
  platform::testing::TempDir home;
  Program program(gcs_program(), home.path(), claim_test_port());
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();
  const auto web = web_processes_of(program.pid());
  ASSERT_FALSE(web.empty());
  for (pid_t process : web) {
    const auto names = thread_names(process);
    std::string all;
    for (const auto& name : names) all += name + "\n";
    EXPECT_NE(all.find("Compositor"), std::string::npos) << "web process " << process << " threads:\n" << all;
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
}

TEST(Program, WithoutItsWebRootTheWindowStillWorks) {
  platform::testing::TempDir home;
  fs::create_directories(home.path() / "bin");
  const fs::path copy = home.path() / "bin" / "vantor-gcs";
  fs::copy_file(gcs_program(), copy);
  Program program(copy, home.path(), claim_test_port());
  ASSERT_TRUE(program.wait_err("stage=native.gatewayHttpFailed")) << program.err();
  // The mark goes out just before the line that explains it: wait for the line too.
  EXPECT_TRUE(program.wait_err("Embedded gateway failed to start: gateway web root does not exist: " +
                               (home.path() / "bin" / "gateway-web").string() + "\n"))
      << program.err();
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
}

// Over SSH or on a headless box: a start that cannot open a window says what failed and
// what to do, and ends with status 1, not with an abort (and a core).
TEST(Program, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  platform::testing::TempDir home;
  Program program(gcs_program(), home.path(), claim_test_port(), /*display=*/false);
  EXPECT_EQ(program.wait_exit(), 1) << program.err();
  EXPECT_NE(program.err().find("vantor-gcs: cannot start: cannot open the display\n"), std::string::npos)
      << program.err();
  EXPECT_NE(program.err().find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << program.err();
  EXPECT_NE(program.err().find("xvfb-run vantor-gcs"), std::string::npos) << program.err();
  EXPECT_EQ(program.out(), "");
}

}  // namespace
}  // namespace vantor::desktop
