/*
 * Runs real windows and their web processes and checks what GTK, the page and the application
 * report. Each test builds a HostHarness with its windows, waits until the page is ready, then
 * acts through host.app() or through scripts run in the page. Closing, resizing and restarting
 * take effect on later turns of the main loop, so those results are polled with wait_until. A
 * Window is deleted when its GTK window is destroyed, so a closed window is looked up again by
 * label. A loopback HTTP peer and a scan of /proc show what the page cannot tell.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "page_run.hpp"
#include "webview_host/block_on.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {
namespace {

using testing::HostHarness;
using testing::test_window;

// Measures the web view's allocation, not the toplevel's, since the inner sizes in the options are
// meant for the view. The numbers are only final once GTK has laid the window out, so callers
// poll.
void inner_size(Window& window, int& width, int& height) {
  width = gtk_widget_get_allocated_width(GTK_WIDGET(window.web_view()));
  height = gtk_widget_get_allocated_height(GTK_WIDGET(window.web_view()));
}

// Repeats the title and sizes of main_window_options by hand on a test window; a change there does
// not reach this copy.
WindowOptions sized_window() {
  WindowOptions options = test_window("main");
  options.title = "VantorGCS";
  options.inner_width = 1440;
  options.inner_height = 900;
  options.min_inner_width = 1280;
  options.min_inner_height = 800;
  return options;
}

TEST(WebviewWindow, AWindowHasItsTitleSizesAndStartPage) {
  HostHarness host({}, {sized_window()});
  ASSERT_TRUE(host.wait_ready("main"));
  Window* main = host.app().window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(gtk_window_get_title(main->gtk_window()), "VantorGCS");
  EXPECT_EQ(main->uri(), "vantor://app/index.html");
  int width = 0, height = 0;
  ASSERT_TRUE(host.wait_until([&] {
    inner_size(*main, width, height);
    return width == 1440 && height == 900;
  })) << width << "x" << height;

  // The document's title differs from the window's on purpose: the window takes its title from the
  // options and does not follow the page.
  auto page = host.run_script("main", "return {origin: location.origin, title: document.title, "
                                      "secure: window.isSecureContext, native: window.vantorHost.isNative};");
  EXPECT_EQ(page["value"], nlohmann::ordered_json::parse(
                               R"({"origin":"vantor://app","title":"VantorGCS test console","secure":true,"native":true})"))
      << page.dump();

  auto shot = host.snapshot("main", "webview_main_window.png");
  ASSERT_TRUE(shot.taken);
  EXPECT_EQ(shot.width, 1440);
  EXPECT_EQ(shot.height, 900);
  EXPECT_GT(shot.non_background_share, 0.05);  // header and panels drawn, not a blank page

  // The minimum holds against a smaller request.
  bool configured = false;
  // Records that the window system has answered the resize, so the sizes below are not read too
  // early.
  g_signal_connect(main->gtk_window(), "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     *static_cast<bool*>(data) = true;
                     // FALSE passes the event on to GTK's own handler; TRUE would stop it there
                     // and the new size would not be laid out.
                     return FALSE;
                   }),
                   &configured);
  // Both numbers lie under the minimum, so a request for 1000 by 600 has to end at 1280 by 800.
  gtk_window_resize(main->gtk_window(), 1000, 600);
  ASSERT_TRUE(host.wait_until([&] {
    inner_size(*main, width, height);
    return configured && width != 1440;
  }));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  // The handler writes to a local that goes out of scope before the harness does, so it must not
  // outlive this test body.
  g_signal_handlers_disconnect_by_data(main->gtk_window(), &configured);
}

TEST(WebviewWindow, LabelsAreUniqueAndDestroyHandlersRunOnce) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  // The returned optional holds an error text; nullopt means the window was created.
  EXPECT_EQ(host.app().create_window(test_window("main")), "a window labelled main already exists");
  ASSERT_EQ(host.app().create_window(test_window("two")), std::nullopt);
  ASSERT_TRUE(host.wait_ready("two"));
  int destroyed = 0;
  bool known_while_destroyed = false;
  // Window::destroyed runs its handlers before it tells the application to drop the window, so the
  // lookup by label still succeeds in here.
  host.app().window("two")->on_destroyed([&] {
    ++destroyed;
    known_while_destroyed = host.app().window("two") != nullptr;
  });
  host.app().window("two")->unminimize();  // not minimised: nothing happens
  host.app().window("two")->close();
  ASSERT_TRUE(host.wait_until([&] { return host.app().window("two") == nullptr; }));
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(known_while_destroyed);
  EXPECT_NE(host.app().window("main"), nullptr);
}

// The page's load, which starts its web process, waits for the loop's next turn; a window
// destroyed before that turn never loads and leaves nothing behind.
TEST(WebviewWindow, APageLoadsOnTheLoopsNextTurnAndNotForAWindowAlreadyGone) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  ASSERT_EQ(host.app().create_window(test_window("early")), std::nullopt);
  Window* early = host.app().window("early");
  ASSERT_NE(early, nullptr);
  // No turn of the loop may come between create_window and these two checks: the view has no URI
  // until load_page runs, and until then Window::uri answers from pending_page_.
  EXPECT_EQ(webkit_web_view_get_uri(early->web_view()), nullptr);
  EXPECT_EQ(early->uri(), "vantor://app/index.html");
  ASSERT_TRUE(host.wait_ready("early"));
  EXPECT_STREQ(webkit_web_view_get_uri(early->web_view()), "vantor://app/index.html");
  early->close();
  ASSERT_TRUE(host.wait_until([&] { return host.app().window("early") == nullptr; }));

  ASSERT_EQ(host.app().create_window(test_window("gone")), std::nullopt);
  int destroyed = 0;
  host.app().window("gone")->on_destroyed([&] { ++destroyed; });
  // Unlike close(), this destroys the window within the call, so the idle source is removed before
  // it can fire and the checks need no waiting.
  gtk_widget_destroy(GTK_WIDGET(host.app().window("gone")->gtk_window()));
  EXPECT_EQ(host.app().window("gone"), nullptr);
  EXPECT_EQ(destroyed, 1);
  // Turns of the loop in which the load would have run on a window no longer there.
  EXPECT_EQ(host.run_script("main", "return 1;")["value"], 1);
  // The label is free again once its window is gone.
  ASSERT_EQ(host.app().create_window(test_window("gone")), std::nullopt);
  ASSERT_TRUE(host.wait_ready("gone"));
}

TEST(WebviewWindow, EmissionFailsOnceTheApplicationExits) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  EXPECT_EQ(host.app().emit("gcs://test-event", {{"n", 1}}), std::nullopt);
  host.app().request_exit();
  ASSERT_TRUE(host.wait_until([&] { return host.app().window_labels().empty(); }));
  // Polls for the first refusal instead of assuming that it comes together with the last window's
  // end; the exact text is checked after that.
  EXPECT_TRUE(host.wait_until([&] { return host.app().emit("gcs://test-event", {{"n", 2}}).has_value(); }));
  EXPECT_EQ(host.app().emit("gcs://test-event", {{"n", 3}}), "the application is exiting");
}

TEST(WebviewWindow, SpawnedCommandsOpenAndCloseWindowsThroughTheMainThread) {
  IpcDispatcher commands;
  commands.add_spawned("test.window", [](Invocation& call) -> boost::asio::awaitable<IpcOutcome> {
    bool open = call.args.value("open", true);
    auto error = co_await run_on_main(*call.app, [open](Application& app) -> std::optional<std::string> {
      require_main_thread("test.window");
      if (open) return app.create_window(test_window("other"));
      if (Window* other = app.window("other")) other->close();
      return std::nullopt;
    });
    // One optional sits inside another: an empty outer one means the application was gone, a text
    // in the inner one is the window call's own error.
    if (!error) co_return IpcOutcome::failure("the application is gone");
    if (*error) co_return IpcOutcome::failure(**error);
    // Reports which thread the coroutine resumed on after the work on the main thread; false is
    // what the test expects.
    co_return IpcOutcome::success(on_main_thread());
  });
  HostHarness host(std::move(commands), {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  auto opened = host.run_script("main", "return await vantorHost.invoke('test.window', {open: true});");
  EXPECT_EQ(opened["value"], false) << opened.dump();  // answered from the executor
  ASSERT_TRUE(host.wait_ready("other"));
  auto closed = host.run_script("main", "return await vantorHost.invoke('test.window', {open: false});");
  EXPECT_EQ(closed["value"], false) << closed.dump();
  ASSERT_TRUE(host.wait_until([&] { return host.app().window("other") == nullptr; }));
  EXPECT_EQ(block_on(host.app(), []() -> boost::asio::awaitable<int> { co_return 41 + 1; }()), 42);
}

TEST(WebviewWindow, TheSchemeServesTheEmbeddedFiles) {
  AppConfig config;
  // With no connect-src given, default-src also governs fetch, and 'self' is what lets the page
  // request its own files below.
  config.content_security_policy = "default-src 'self' 'unsafe-inline'";
  HostHarness host({}, {test_window("one")}, config);
  ASSERT_TRUE(host.wait_ready("one"));
  auto served = host.run_script("one", R"JS(
    const css = await fetch("/style.css");
    const html = await fetch("/index.html");
    const missing = await fetch("/missing.html");
    return [css.status, css.headers.get("content-type"), (await css.text()).includes("#1d3557"),
            html.headers.get("content-security-policy"), css.headers.get("content-security-policy"),
            missing.status];
  )JS");
  // The policy header comes with the HTML page only, so the stylesheet's entry is null.
  EXPECT_EQ(served["value"], nlohmann::ordered_json::parse(
                                 R"([200,"text/css; charset=utf-8",true,"default-src 'self' 'unsafe-inline'",null,404])"))
      << served.dump();
}

// A loopback HTTP peer standing in for the gateway: answers one request and keeps its
// Origin header.
class OriginRecorder {
 public:
  // Binds to port 0, so the kernel picks a free port and getsockname reads it back. The thread
  // starts last, when listener_ and port_ are set and the socket already queues connections.
  OriginRecorder() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OriginRecorder() {
    // On Linux this wakes the accept that serve is blocked in; closing the descriptor alone would
    // not, and join would wait forever.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Takes one connection at a time until accept fails, which is how the destructor ends it.
  void serve() {
    for (;;) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string text;
      char buffer[4096];
      // The headers may arrive in several reads, so the whole text so far is searched for the
      // blank line that ends them.
      while (text.find("\r\n\r\n") == std::string::npos) {
        auto n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // Anything but a GET, such as a preflight or an empty connection, leaves the recorded
        // request as it was.
        if (text.starts_with("GET")) request_ = text;
      }
      // The allowed origin must equal the page's own, or the browser engine withholds the answer
      // and the fetch fails. Content-Length counts the two bytes of "ok".
      std::string reply =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: vantor://app\r\nContent-Type: text/plain\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!write(client, reply.data(), reply.size());
      close(client);
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards request_, which serve writes on its thread while the test reads it.
  std::mutex mutex_;
  std::string request_;
};

TEST(WebviewWindow, PagesFetchFromLoopbackWithTheApplicationOrigin) {
  OriginRecorder gateway;
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  auto fetched = host.run_script(
      "one", "const r = await fetch('http://127.0.0.1:" + std::to_string(gateway.port()) + "/api/v1/health'); return await r.text();");
  EXPECT_EQ(fetched["value"], "ok") << fetched.dump();
  auto request = gateway.request();
  // The line breaks on both sides make this match one whole header line with exactly that value.
  EXPECT_NE(request.find("\r\nOrigin: vantor://app\r\n"), std::string::npos) << request;
}


// The web processes this test process started, by their command names.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is skipped.
    if (!std::getline(stat, line)) continue;
    // The command name may itself hold spaces or parentheses, so the last ")" ends it. In "123 (a
    // b) S 45", close + 2 lands on S, and the parent is then read as 45.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // Linux keeps 15 characters of a command name, so WebKitWebProcess appears without its last
    // letter.
    if (parent == getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) out.push_back(std::stoi(name));
  }
  return out;
}

// A web process whose main thread stops for good (here: stopped outright) leaves a frozen
// window; the window ends it and loads the page again, which then answers.
TEST(WebviewWindow, AHungPageIsRestartedAndAnswersAgain) {
  WindowOptions options = test_window("main");
  // The watch ticks every 2000 / 5 = 400 ms, so the restart comes on the first tick at least 2000
  // ms after the unanswered ping.
  options.unanswered_restart_ms = 2000;
  HostHarness host({}, {options});
  ASSERT_TRUE(host.wait_ready("main"));
  // The marker lives in the page's global object and is lost with it, which tells a new page from
  // the old one.
  ASSERT_EQ(host.run_script("main", "window.__marker = 1; return 1;").value("value", 0), 1);
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u);
  // SIGSTOP cannot be caught: the process stays alive but answers nothing, just as a blocked one
  // would.
  ASSERT_EQ(kill(before[0], SIGSTOP), 0);
  Window* main = host.app().window("main");
  ASSERT_TRUE(host.wait_until([&] { return main->page_restarts() == 1; }, 20000)) << "the hung page was left as it was";
  // A new page: it answers (once loaded), without the old page's state.
  nlohmann::ordered_json again;
  EXPECT_TRUE(host.wait_until([&] {
    // A script may fail while the page is still loading, so it is tried again, with 2000 ms for
    // each try.
    again = host.run_script("main", "return window.__marker === undefined ? 'fresh' : 'old';", 2000);
    return again.value("ok", false);
  }, 30000)) << again.dump();
  EXPECT_EQ(again.value("value", ""), "fresh") << again.dump();
  EXPECT_TRUE(host.wait_until([&] { return web_processes() != before; }, 10000));
  // SIGKILL ends a stopped process too. The result is ignored, as the process may already be gone.
  kill(before[0], SIGKILL);
  // The new page answers its pings, so no second restart may follow.
  EXPECT_EQ(main->page_restarts(), 1u);
}

}  // namespace
}  // namespace vantor::webview_host
