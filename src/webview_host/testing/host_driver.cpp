// Runs the host as the program does (its own event loop, the run-event callback, the exit
// path) on the test pages, so a test can watch the process from outside.
//   host_driver close-windows   opens two windows, closes one, then the other
//   host_driver wait-signal     opens one window and waits for SIGINT or SIGTERM
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "page_run.hpp"
#include "webview_host/block_on.hpp"
#include "webview_host/main_thread.hpp"

using namespace vantor::webview_host;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Turns until `label` is gone, then runs `then`.
void when_closed(Application& app, std::string label, std::function<void()> then) {
  if (app.window(label) == nullptr) {
    then();
    return;
  }
  post_to_main([&app, label, then] { when_closed(app, label, then); });
}

boost::asio::awaitable<int> shutdown_routine() {
  // Stands for the program's orderly shutdown: work that runs on the executor while the
  // main thread waits for it.
  say(std::string("shutdown on main thread: ") + (on_main_thread() ? "yes" : "no"));
  co_return 7;
}

}  // namespace

int main(int argc, char** argv) {
  alarm(90);  // a broken run ends instead of hanging its test
  std::string mode = argc > 1 ? argv[1] : "";
  std::set<std::string> ready;
  Application* running = nullptr;

  IpcDispatcher commands;
  commands.add_inline("test.ready", [&](Invocation& call) {
    ready.insert(call.window_label);
    Application& app = *call.app;
    if (mode == "wait-signal" && ready.size() == 1) say("ready");
    if (mode == "close-windows" && ready.size() == 2) {
      say("ready 2");
      app.window("main")->close();
      when_closed(app, "main", [&app] {
        say("after first close: windows " + std::to_string(app.window_labels().size()));
        app.window("second")->close();
      });
    }
    return IpcOutcome::success(nullptr);
  });
  commands.add_inline("test.report", [](Invocation&) { return IpcOutcome::success(nullptr); });

  AppConfig config;
  config.files = &webview_test_pages();
  config.ephemeral_storage = true;
  auto built = Application::Builder(config)
                   .invoke_handler(std::move(commands))
                   .setup([&](Application& app) -> std::optional<std::string> {
                     if (auto error = app.create_window(vantor::webview_host::testing::test_window("main"))) return error;
                     if (mode == "close-windows") return app.create_window(vantor::webview_host::testing::test_window("second"));
                     return std::nullopt;
                   })
                   .build();
  if (!built) {
    std::fprintf(stderr, "building the application failed: %s\n", built.error().c_str());
    return 1;
  }
  running = built.value().get();
  (void)running;
  return built.value()->run([](Application& app, RunEvent event) {
    if (event == RunEvent::exit_requested) {
      say("exit-requested");
      int result = block_on(app, shutdown_routine());
      say("shutdown done " + std::to_string(result));
    } else if (event == RunEvent::exit) {
      say("exit");
    }
  });
}
