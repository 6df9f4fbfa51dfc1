#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "async/broadcast.hpp"
#include "page_run.hpp"
#include "webview_host/event_forwarder.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {
namespace {

using nlohmann::ordered_json;
using testing::HostHarness;
using testing::test_window;

struct Seen {
  std::map<std::string, std::vector<ordered_json>> by_window;
  std::size_t total() const {
    std::size_t n = 0;
    for (const auto& [label, values] : by_window) n += values.size();
    return n;
  }
};

TEST(WebviewEvents, EventsFromOtherThreadsReachListenersInEveryWindow) {
  auto seen = std::make_shared<Seen>();
  IpcDispatcher dispatcher;
  dispatcher.add_inline("test.seen", [seen](Invocation& call) {
    seen->by_window[call.window_label].push_back(call.args);
    return IpcOutcome::success(nullptr);
  });
  HostHarness host(std::move(dispatcher), {test_window("one"), test_window("two")});
  ASSERT_TRUE(host.wait_ready("one"));
  ASSERT_TRUE(host.wait_ready("two"));
  const char* listen = R"JS(
    vantorHost.listen("gcs://test-event", (e) => vantorHost.invoke("test.seen", { event: e.event, payload: e.payload }));
    const stop = vantorHost.listen("gcs://test-event", () => vantorHost.invoke("test.seen", { unlistened: true }));
    stop();
    vantorHost.listen("gcs://other", () => vantorHost.invoke("test.seen", { other: true }));
    vantorHost.listen("gcs://test-event", () => { throw new Error("a failing listener"); });
  )JS";
  ASSERT_TRUE(host.run_script("one", listen)["ok"].get<bool>());
  ASSERT_TRUE(host.run_script("two", listen)["ok"].get<bool>());

  // A producer on a thread of its own, relayed by a forwarder task on the executor.
  auto [sender, receiver] = async::broadcast<int>(16);
  std::atomic<bool> converted_off_main{true};
  start_event_forwarder(host.app(), std::move(receiver), "gcs://test-event", [&](int n) {
    if (on_main_thread()) converted_off_main = false;
    return ordered_json{{"n", n}, {"text", "帧 " + std::to_string(n)}};
  }, PassThroughTexts{"Test event delivery failed: ", [](std::uint64_t n) { return std::to_string(n); }});
  std::thread producer([sender = std::move(sender)]() mutable {
    for (int n = 1; n <= 3; ++n) {
      while (sender.send(n) == 0) std::this_thread::yield();  // until the forwarder has subscribed
    }
  });
  producer.join();
  ASSERT_TRUE(host.wait_until([&] { return seen->total() >= 6; })) << seen->total();
  ASSERT_TRUE(host.run_script("one", "return 0;")["ok"].get<bool>());  // let stragglers arrive
  for (const char* label : {"one", "two"}) {
    ASSERT_EQ(seen->by_window[label].size(), 3u) << label;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(seen->by_window[label][static_cast<std::size_t>(n - 1)],
                (ordered_json{{"event", "gcs://test-event"},
                              {"payload", {{"n", n}, {"text", "帧 " + std::to_string(n)}}}}));
    }
  }
  EXPECT_TRUE(converted_off_main.load());
}

}  // namespace
}  // namespace vantor::webview_host
