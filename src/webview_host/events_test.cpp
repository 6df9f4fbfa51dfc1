#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "async/broadcast.hpp"
#include "page_run.hpp"
#include "platform/testing/resident_memory.hpp"
#include "webview_host/bridge_script.hpp"
#include "webview_host/event_forwarder.hpp"
#include "webview_host/event_backlog.hpp"
#include "webview_host/event_payload.hpp"
#include "webview_host/main_thread.hpp"
#include "webview_host/page_extension.hpp"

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

// A payload past the module's threshold, with a non-ASCII character and a byte that is not
// UTF-8 at its end: the page must see U+FFFD in its place.
ordered_json large_payload(int n) {
  return ordered_json{{"n", n}, {"data", std::string(300 * 1024, static_cast<char>('a' + n)) + "帧\xff" + std::to_string(n)}};
}

// What a listener keeps of each event: its number and whether the data is the one sent.
constexpr const char* kRecordMixed = R"JS(
  window.mixed = [];
  vantorHost.listen("gcs://mixed", (e) => {
    const d = e.payload.data;
    const large = d !== undefined;
    const whole = !large || (d.length === 300 * 1024 + 2 + String(e.payload.n).length &&
      d.startsWith(String.fromCharCode(97 + e.payload.n).repeat(1000)) && d.endsWith("帧\uFFFD" + e.payload.n));
    window.mixed.push(large ? (whole ? "L" : "broken L") + e.payload.n : "s" + e.payload.n);
  });
)JS";

TEST(WebviewEvents, LargeEventsKeepTheirPlaceAmongSmallEventsAndAnswers) {
  HostHarness* harness = nullptr;
  IpcDispatcher dispatcher;
  // Events emitted around the call's own answer: the page must see them in exactly this order.
  dispatcher.add_inline("test.burst", [&harness](Invocation& call) {
    Application& app = harness->app();
    app.emit("gcs://mixed", {{"n", 1}});
    app.emit("gcs://mixed", large_payload(2));
    call.reply.send(IpcOutcome::success("answered"));
    app.emit("gcs://mixed", {{"n", 3}});
    app.emit("gcs://mixed", large_payload(4));
    app.emit("gcs://mixed", large_payload(5));
    app.emit("gcs://mixed", {{"n", 6}});
    return IpcOutcome::success(nullptr);
  });
  HostHarness host(std::move(dispatcher), {test_window("one"), test_window("two")});
  harness = &host;
  ASSERT_TRUE(host.wait_ready("one"));
  ASSERT_TRUE(host.wait_ready("two"));
  // The module greets each page before the page has loaded.
  ASSERT_TRUE(host.app().window("one")->page_extension());
  ASSERT_TRUE(host.app().window("two")->page_extension());
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  ASSERT_TRUE(host.run_script("two", kRecordMixed)["ok"].get<bool>());

  auto one = host.run_script("one", R"JS(
    await vantorHost.invoke("test.burst", {}).then((v) => window.mixed.push(v));
    while (window.mixed.length < 7) await new Promise((r) => setTimeout(r, 5));
    return window.mixed;
  )JS");
  EXPECT_EQ(one["value"], (ordered_json{"s1", "L2", "answered", "s3", "L4", "L5", "s6"})) << one.dump();
  auto two = host.run_script("two", R"JS(
    while (window.mixed.length < 6) await new Promise((r) => setTimeout(r, 5));
    return window.mixed;
  )JS");
  EXPECT_EQ(two["value"], (ordered_json{"s1", "L2", "s3", "L4", "L5", "s6"})) << two.dump();
  EXPECT_EQ(host.app().window("one")->events_through_page_extension(), 3u);
  EXPECT_EQ(host.app().window("two")->events_through_page_extension(), 3u);
}

// A page slower than its events: what waits for it is bounded, the oldest plain events go
// first and of a keyed kind only the newest is delivered, so the page catches up with the
// present at once instead of working through a backlog made while it was busy.
TEST(WebviewEvents, APageSlowerThanItsEventsGetsABoundedBacklogAndTheNewestValues) {
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  ASSERT_TRUE(host.run_script("one", R"JS(
    window.flood = { plain: 0, keyed: {}, keyedSeen: 0, done: -1 };
    const busy = () => { const t = performance.now(); while (performance.now() - t < 2) {} };
    vantorHost.listen("gcs://flood", (e) => {
      busy();
      if (e.payload.done) { window.flood.done = window.flood.plain; return; }
      if (e.payload.key !== undefined) { window.flood.keyed[e.payload.key] = e.payload.n; ++window.flood.keyedSeen; }
      else ++window.flood.plain;
    });
    return true;
  )JS")["ok"].get<bool>());
  constexpr int kPlain = 12000;
  constexpr int kKeyed = 12000;
  const std::string filler(4096, 'x');
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (int n = 0; n < kPlain + kKeyed; ++n) {
      if (n % 2 == 0) {
        host.app().emit("gcs://flood", ordered_json{{"n", n}, {"data", filler}});
      } else {
        const std::string key = "k" + std::to_string(n % 4);
        host.app().emit("gcs://flood", ordered_json{{"n", n}, {"key", key}, {"data", filler}}, key);
      }
    }
    host.app().emit("gcs://flood", ordered_json{{"done", true}});
    produced = true;
  });
  std::size_t most_waiting = 0;
  int most_in_flight = 0;
  Window* window = host.app().window("one");
  const bool finished = host.wait_until([&] {
    most_waiting = std::max(most_waiting, window->events_waiting());
    most_in_flight = std::max(most_in_flight, window->events_in_flight());
    return produced.load();
  });
  producer.join();
  ASSERT_TRUE(finished);
  auto seen = host.run_script("one", R"JS(
    while (window.flood.done < 0) await new Promise((r) => setTimeout(r, 5));
    return window.flood;
  )JS");
  ASSERT_TRUE(seen["ok"].get<bool>()) << seen.dump();
  const auto& flood = seen["value"];
  // The page took in far fewer than were made, and the newest value of every key.
  EXPECT_LT(flood["done"].get<int>(), kPlain / 4) << flood.dump();
  EXPECT_LT(flood["keyedSeen"].get<int>(), kKeyed / 4) << flood.dump();
  std::map<std::string, int> last;
  for (int n = 1; n < kPlain + kKeyed; n += 2) last["k" + std::to_string(n % 4)] = n;
  for (const auto& [key, n] : last) EXPECT_EQ(flood["keyed"][key], n) << key;
  EXPECT_GT(host.app().events_dropped(), 0u);
  EXPECT_GT(host.app().events_coalesced(), 0u);
  EXPECT_LE(most_waiting, EventBacklogLimits{}.max_values);
  EXPECT_LE(most_in_flight, Window::kEventsInFlight);
}

using platform::testing::resident_mib;

// What the window hands WebKit for an event is let go of once the page has it: 600 events of
// 48 KiB (28 MiB in all, below the module's threshold) leave the host far less than that.
TEST(WebviewEvents, DeliveredEventsLeaveNoCopyBehind) {
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  ASSERT_TRUE(host.run_script("one", "window.taken = 0; vantorHost.listen('gcs://texts', () => ++window.taken); return true;")["ok"].get<bool>());
  const ordered_json payload{{"data", std::string(48 * 1024, 'x')}};
  auto deliver = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int n = 0; n < 100; ++n) host.app().emit("gcs://texts", payload);
      const int expected = 100 * (round + 1);
      auto taken = host.run_script("one", "while (window.taken < " + std::to_string(expected) +
                                              ") await new Promise((r) => setTimeout(r, 5)); return window.taken;");
      ASSERT_EQ(taken["value"], expected) << taken.dump();
    }
  };
  deliver(1);  // the path's own buffers, once
  host.run_script("one", "window.taken = 0; return true;");
  const double before = resident_mib();
  deliver(6);
  EXPECT_LT(resident_mib() - before, 12.0) << "MiB kept after delivering 28 MiB of events";
}

TEST(WebviewEvents, WithoutThePageModuleLargeEventsGoAsScriptArguments) {
  AppConfig config;
  config.page_extension_dir = "/nonexistent/vantor-webview-extension";
  HostHarness host({}, {test_window("one")}, config);
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");
  EXPECT_FALSE(window->page_extension());
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  host.app().emit("gcs://mixed", large_payload(1));
  host.app().emit("gcs://mixed", {{"n", 2}});
  auto seen = host.run_script("one", R"JS(
    while (window.mixed.length < 2) await new Promise((r) => setTimeout(r, 5));
    return window.mixed;
  )JS");
  EXPECT_EQ(seen["value"], (ordered_json{"L1", "s2"})) << seen.dump();
  EXPECT_EQ(window->events_through_page_extension(), 0u);
}

// A memfd of `text`, sealed against shrinking or not.
int test_memfd(const std::string& text, bool sealed) {
  int fd = memfd_create("test-event", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (sealed) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
  }
  return fd;
}

void send_to_page(Window* window, const char* name, GVariant* parameters, int fd) {
  GUnixFDList* fds = g_unix_fd_list_new();
  if (fd >= 0) {
    g_unix_fd_list_append(fds, fd, nullptr);
    close(fd);
  }
  webkit_web_view_send_message_to_page(window->web_view(), webkit_user_message_new_with_fd_list(name, parameters, fds),
                                       nullptr, nullptr, nullptr);
  g_object_unref(fds);
}

TEST(WebviewEvents, ThePageModuleMapsOnlyASealedMemfdOfTheSizeItIsTold) {
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");
  ASSERT_TRUE(window->page_extension());
  bool terminated = false;
  g_signal_connect(window->web_view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &terminated);
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  const std::string small = R"({"n":1})";
  using page_extension::kEventMessage;
  using page_extension::kEventParameters;
  // Told a megabyte of a 7-byte memfd: reading past its end would stop the web process.
  send_to_page(window, kEventMessage, g_variant_new(kEventParameters, "gcs://mixed", guint64{1} << 20),
               test_memfd(small, true));
  // A memfd that may still shrink under the mapping.
  send_to_page(window, kEventMessage, g_variant_new(kEventParameters, "gcs://mixed", guint64{small.size()}),
               test_memfd(small, false));
  // No descriptor, and parameters of another shape.
  send_to_page(window, kEventMessage, g_variant_new(kEventParameters, "gcs://mixed", guint64{small.size()}), -1);
  send_to_page(window, kEventMessage, g_variant_new("(s)", "gcs://mixed"), test_memfd(small, true));
  // The well-formed one after them still arrives.
  const std::string good = R"({"n":2})";
  send_to_page(window, kEventMessage, g_variant_new(kEventParameters, "gcs://mixed", guint64{good.size()}),
               test_memfd(good, true));
  auto seen = host.run_script("one", R"JS(
    while (window.mixed.length < 1) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 0));
    return window.mixed;
  )JS");
  EXPECT_EQ(seen["value"], (ordered_json{"s2"})) << seen.dump();
  EXPECT_FALSE(terminated);
  g_signal_handlers_disconnect_by_data(window->web_view(), &terminated);
}

// The host writes each next text into a memfd of its pool once the page has read the last
// one: the page module, which keeps its mappings of such memfds, must read every text afresh,
// also when one grew past what it had mapped and when it comes back after others took its
// place among the kept ones.
TEST(WebviewEvents, APooledMemfdWrittenAgainGivesEachEventItsOwnText) {
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");
  ASSERT_TRUE(window->page_extension());
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  std::vector<int> memfds;
  for (int i = 0; i < 6; ++i) {
    int fd = memfd_create("test-pool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    memfds.push_back(fd);
  }
  // Event 10 writes one byte more than the first text of memfd 0, and the first five of them
  // are gone from the kept mappings when memfd 0 and 1 come back.
  const int order[] = {0, 0, 1, 2, 3, 4, 5, 0, 1, 0, 2, 0};
  ordered_json expected = ordered_json::array();
  for (int n = 1; n <= static_cast<int>(std::size(order)); ++n) {
    const int fd = memfds[static_cast<std::size_t>(order[n - 1])];
    const std::string text = json_text(large_payload(n));
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    send_to_page(window, page_extension::kEventMessage,
                 g_variant_new(page_extension::kEventParameters, "gcs://mixed", guint64{text.size()}), dup(fd));
    expected.push_back("L" + std::to_string(n));
    auto seen = host.run_script("one", "while (window.mixed.length < " + std::to_string(n) +
                                           ") await new Promise((r) => setTimeout(r, 5)); return window.mixed;");
    ASSERT_EQ(seen["value"], expected) << seen.dump();
  }
  for (int fd : memfds) close(fd);
}

TEST(WebviewEvents, AReloadedPageGetsLargeEventsThroughThePageModuleAgain) {
  HostHarness host({}, {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  Window* window = host.app().window("one");
  // Sent while the page goes: the new document has no listener for it, and nothing waits.
  host.app().emit("gcs://mixed", large_payload(1));
  host.forget_ready("one");
  window->evaluate_script("location.reload();");
  ASSERT_TRUE(host.wait_ready("one"));
  EXPECT_TRUE(window->page_extension());
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  host.app().emit("gcs://mixed", large_payload(2));
  auto seen = host.run_script("one", R"JS(
    while (window.mixed.length < 1) await new Promise((r) => setTimeout(r, 5));
    return window.mixed;
  )JS");
  EXPECT_EQ(seen["value"], (ordered_json{"L2"})) << seen.dump();
  EXPECT_EQ(window->events_through_page_extension(), 2u);
}

TEST(WebviewEvents, TheMemfdsOfLargeEventsComeBackFromAClosedWindow) {
  HostHarness host({}, {test_window("one"), test_window("two")});
  ASSERT_TRUE(host.wait_ready("one"));
  ASSERT_TRUE(host.wait_ready("two"));
  ASSERT_TRUE(host.run_script("one", kRecordMixed)["ok"].get<bool>());
  // Window two's page is stuck before the events reach it, and closed with them on their way:
  // the pool lends it no more than its eight, the rest go in sealed memfds of their own.
  host.app().window("two")->evaluate_script("const until = Date.now() + 3000; while (Date.now() < until) {}");
  for (int n = 1; n <= 10; ++n) host.app().emit("gcs://mixed", large_payload(n));
  ASSERT_TRUE(host.wait_until([&] { return host.app().window("two")->events_through_page_extension() == 10; }));
  EXPECT_LE(EventPayload::pooled_in_use(), 8u);
  host.app().window("two")->close();
  ASSERT_TRUE(host.wait_until([&] { return host.app().window("two") == nullptr; }));
  auto seen = host.run_script("one", R"JS(
    while (window.mixed.length < 10) await new Promise((r) => setTimeout(r, 5));
    return window.mixed;
  )JS");
  EXPECT_EQ(seen["value"], (ordered_json{"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10"})) << seen.dump();
  EXPECT_TRUE(host.wait_until([] { return EventPayload::pooled_in_use() == 0; }));
}

}  // namespace
}  // namespace vantor::webview_host
