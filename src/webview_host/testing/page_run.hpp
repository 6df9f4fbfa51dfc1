#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "webview_host/application.hpp"

const vantor::webview_host::EmbeddedFiles& webview_test_pages();

namespace vantor::webview_host::testing {

// An application on the test pages, driven from the test: the pages call "test.ready" when
// loaded, and scripts run by `run_script` answer through "test.report". The event loop
// turns only inside the waits, each bounded by a guard so a broken page fails the test
// instead of hanging it.
class HostHarness {
 public:
  // `commands` are registered beside the harness's own; `windows` are opened by the set-up.
  // `prepare` may register managed state on the builder before the application is built.
  using Prepare = std::function<void(Application::Builder&)>;
  HostHarness(IpcDispatcher commands, std::vector<WindowOptions> windows, AppConfig config = {},
              const Prepare& prepare = {});
  ~HostHarness();

  Application& app() { return *app_; }

  // Turns the loop until `done()` holds; false when the guard ran out first.
  bool wait_until(const std::function<bool()>& done, int guard_ms = 60000);
  // Waits for the page of `label` to have called "test.ready" (since the last reset).
  bool wait_ready(const std::string& label);
  void forget_ready(const std::string& label) { ready_.erase(label); }

  // Runs `body` (the body of an async function) in the window and returns what it
  // returned: {"ok": true, "value": ...} or {"ok": false, "error": text}.
  // `guard_ms` bounds the wait for its answer (a page still loading answers nothing).
  nlohmann::ordered_json run_script(const std::string& label, const std::string& body, int guard_ms = 60000);

  // PNG of the visible part of the window's page; also the share of pixels that differ
  // from the top-left pixel.
  struct Snapshot {
    bool taken = false;
    int width = 0;
    int height = 0;
    double non_background_share = 0;
  };
  Snapshot snapshot(const std::string& label, const std::string& png_path);

 private:
  std::unique_ptr<Application> app_;
  std::set<std::string> ready_;
  std::map<int, nlohmann::ordered_json> reports_;
  int next_report_ = 0;
};

// A window on a test page.
WindowOptions test_window(std::string label, std::string page = "/index.html");

}  // namespace vantor::webview_host::testing
