/*
 * Checks, in real windows driven by the harness, what a page is kept from doing: leaving the
 * application's origin, opening another window, and reaching a command without going through the
 * bridge. Each test lets page script try the forbidden step, waits for the window's counter of
 * refusals where there is one, and then asserts that the state on the host's side is unchanged.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "page_run.hpp"

namespace vantor::webview_host {
namespace {

using nlohmann::ordered_json;
using testing::HostHarness;
using testing::test_window;

struct Opened {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return urls.size();
  }
};

TEST(WebviewSafety, OtherOriginsAndNewWindowsAreRefused) {
  // The callback in the configuration holds its own reference, so the record lives for as long as
  // the callback does.
  auto opened = std::make_shared<Opened>();
  AppConfig config;
  config.open_https = [opened](const std::string& url) -> std::optional<std::string> {
    std::lock_guard lock(opened->mutex);
    opened->urls.push_back(url);
    return std::nullopt;
  };
  HostHarness host({}, {test_window("one")}, config);
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");

  ASSERT_TRUE(host.run_script("one", "location.href = 'http://127.0.0.1:5175/elsewhere';")["ok"].get<bool>());
  // The script's "ok" covers only the assignment to location.href; the refusal shows in the
  // window's counter, so the test waits for that.
  ASSERT_TRUE(host.wait_until([&] { return window->refused_navigations() >= 1; }));
  auto opened_window = host.run_script("one", "return window.open('vantor://app/ble.html') === null;");
  EXPECT_EQ(opened_window["value"], true) << opened_window.dump();

  // An https link the operator follows goes to the desktop's browser, not into the window.
  ASSERT_TRUE(host.run_script("one", R"JS(
    const a = document.createElement("a");
    a.href = "https://vantor.example/manual";
    document.body.appendChild(a);
    a.click();
  )JS")["ok"].get<bool>());
  ASSERT_TRUE(host.wait_until([&] { return opened->size() == 1; }));
  EXPECT_EQ(opened->urls.front(), "https://vantor.example/manual");

  auto still = host.run_script("one", "return location.href;");
  EXPECT_EQ(still["value"], "vantor://app/index.html");
  EXPECT_EQ(window->uri(), "vantor://app/index.html");
  EXPECT_EQ(host.app().window_labels(), std::vector<std::string>{"one"});
  EXPECT_GE(window->refused_navigations(), 2u);
}

TEST(WebviewSafety, ScriptMessagesWithoutTheTopFramesTokenGetNothing) {
  // Declared before the host, so it is destroyed after it: the inline command keeps a reference to
  // it.
  int counted = 0;
  IpcDispatcher dispatcher;
  dispatcher.add_inline("test.count", [&counted](Invocation&) {
    ++counted;
    return IpcOutcome::success(nullptr);
  });
  HostHarness host(std::move(dispatcher), {test_window("one", "/frames.html")});
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");
  // The sandboxed frame (origin "null") posts three messages straight to the handler.
  ASSERT_TRUE(host.wait_until([&] { return window->rejected_messages() >= 3; })) << window->rejected_messages();
  // The top frame itself, going around the bridge.
  ASSERT_TRUE(host.run_script("one", R"JS(
    const handler = window.webkit.messageHandlers.vantorIpc;
    handler.postMessage(JSON.stringify({ id: "a-1", cmd: "test.count", args: {} }));
    handler.postMessage(JSON.stringify({ token: "", id: "a-2", cmd: "test.count", args: {} }));
    handler.postMessage({ cmd: "test.count" });
  )JS")["ok"].get<bool>());
  // Three from the sandboxed frame and three from the top frame make six; the latter are one
  // without a token, one with an empty token and one that is an object instead of JSON text.
  ASSERT_TRUE(host.wait_until([&] { return window->rejected_messages() >= 6; })) << window->rejected_messages();
  EXPECT_EQ(counted, 0);
  auto through_bridge = host.run_script("one", "return await vantorHost.invoke('test.count', {});");
  EXPECT_TRUE(through_bridge["ok"].get<bool>()) << through_bridge.dump();
  EXPECT_EQ(counted, 1);
  // Still six: neither the bridged call nor the reports that run_script sends through the same
  // bridge were turned away.
  EXPECT_EQ(window->rejected_messages(), 6u);
}

}  // namespace
}  // namespace vantor::webview_host
