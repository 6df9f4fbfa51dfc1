/*
 * Drives commands end to end: page script in a test window invokes them, and the settled promises
 * are compared with the expected JSON. One dispatcher serves both tests, with handlers that
 * answer, fail, throw or answer twice, and one that waits. The waiting handler shares a Gate with
 * the test, which sets how many calls must meet there and reads the counts afterwards.
 */
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "page_run.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {
namespace {

using nlohmann::ordered_json;
using testing::HostHarness;
using testing::test_window;

// Holds every call until `expected` calls are waiting together, so the test shows that
// spawned commands run side by side without depending on how long anything takes.
struct Gate {
  explicit Gate(int n) : expected(n) {}
  const int expected;
  // Guards arrived and threads; replies is atomic because it is counted outside the lock.
  std::mutex mutex;
  int arrived = 0;
  std::set<std::thread::id> threads;
  std::atomic<int> replies{0};
};

// Only test.slow uses the gate; its handler holds a shared_ptr, so the gate lives as long as the
// dispatcher's copy of the handler.
IpcDispatcher commands(const std::shared_ptr<Gate>& gate) {
  IpcDispatcher dispatcher;
  dispatcher.add_inline("test.echo", [](Invocation& call) { return IpcOutcome::success(call.args); });
  dispatcher.add_inline("test.fail", [](Invocation&) { return IpcOutcome::failure("设备未连接"); });
  dispatcher.add_inline("test.throw", [](Invocation&) -> IpcOutcome { throw std::runtime_error("boom"); });
  // Not an exception at all: still a rejection, never a crash of the main loop.
  dispatcher.add_inline("test.throw_int", [](Invocation&) -> IpcOutcome { throw 7; });
  dispatcher.add_spawned("test.throw_int_spawned", [](Invocation&) -> boost::asio::awaitable<IpcOutcome> {
    throw 7;
    // Never reached, but it makes the lambda a coroutine, so the throw surfaces where run_spawned
    // awaits the handler and not at the plain call.
    co_return IpcOutcome::success(nullptr);
  });
  dispatcher.add_inline("test.twice", [](Invocation& call) {
    // The first send marks the route as used and returns true, the second returns false. The array
    // returned below then meets the same used route in dispatch, so the page sees "first".
    bool first = call.reply.send(IpcOutcome::success("first"));
    bool again = call.reply.send(IpcOutcome::success("again"));
    return IpcOutcome::success(ordered_json::array({first, again}));  // not delivered: already answered
  });
  dispatcher.add_inline("test.int64", [](Invocation&) {
    // Neither number fits a JavaScript double exactly: 9007199254740993 is 2^53 + 1 and would
    // round to 9007199254740992. The test therefore asks for this answer as text.
    return IpcOutcome::success(ordered_json{{"v", std::int64_t{9223372036854775807}}, {"u", std::uint64_t{9007199254740993}}});
  });
  // Neither byte is valid UTF-8. The JSON writer's replace mode puts U+FFFD for each, hence the
  // two in the expected answer.
  dispatcher.add_inline("test.bad_text", [](Invocation&) { return IpcOutcome::success(std::string("\xff\xfe", 2)); });
  dispatcher.add_spawned("test.slow", [gate](Invocation& call) -> boost::asio::awaitable<IpcOutcome> {
    EXPECT_FALSE(on_main_thread());
    {
      std::lock_guard lock(gate->mutex);
      gate->threads.insert(std::this_thread::get_id());
      ++gate->arrived;
    }
    // Polls rather than being woken: a wake-up given before this call began to wait would
    // be lost, while the count is always read under the lock.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // With expected at 100, calls 1 to 99 keep looping until the hundredth arrives, then all
    // leave. Calls run one after another would never get past the first.
    for (;;) {
      {
        // The lock ends with this block, before the co_await: a coroutine may resume on another
        // thread, and a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(gate->mutex);
        if (gate->arrived >= gate->expected) break;
      }
      timer.expires_after(std::chrono::milliseconds(5));
      boost::system::error_code ignored;
      // The wait suspends the coroutine and frees its thread for other calls. redirect_error
      // stores a failed wait in ignored instead of throwing, and the loop just checks the count
      // again.
      co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    gate->replies.fetch_add(1);
    // Returning the caller's own n lets the test tell a swapped answer from a right one.
    co_return IpcOutcome::success(call.args.at("n"));
  });
  return dispatcher;
}

TEST(WebviewIpc, InlineCommandsResolveWithTheirJsonOrRejectWithTheirText) {
  auto gate = std::make_shared<Gate>(1);
  HostHarness host(commands(gate), {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  auto results = host.run_script("one", R"JS(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return [
      await settle(vantorHost.invoke("test.echo", { a: [1, "x", { b: null }], big: 9007199254740991 })),
      await settle(vantorHost.invoke("test.echo", [1, 2])),
      await settle(vantorHost.invoke("test.echo")),
      await settle(vantorHost.invoke("nope", {})),
      await settle(vantorHost.invoke("test.echo ", {})),
      await settle(vantorHost.invoke("", {})),
      await settle(vantorHost.invoke("test.fail", {})),
      await settle(vantorHost.invoke("test.throw", {})),
      await settle(vantorHost.invoke("test.twice", {})),
      await settle(vantorHost.invoke("test.bad_text", {})),
      await settle(vantorHost.invoke("test.throw_int", {})),
      await settle(vantorHost.invoke("test.throw_int_spawned", {})),
      await settle(vantorHost.invoke("test.int64", {}, { text: true })),
      await settle(vantorHost.invoke("test.fail", {}, { text: true })),
      await settle(vantorHost.invoke("test.echo", { f: () => 1, n: 1n })),
    ];
  )JS");
  // This ok says that the script itself finished; rejected commands show up as err entries inside
  // value.
  ASSERT_TRUE(results["ok"].get<bool>()) << results.dump();
  // In the order of the calls above. Names match exactly: "test.echo " with its trailing space is
  // not found, which leaves two spaces in the message.
  auto expected = ordered_json::parse(R"([
    {"ok": {"a": [1, "x", {"b": null}], "big": 9007199254740991}},
    {"ok": [1, 2]},
    {"ok": {}},
    {"err": "command nope not found"},
    {"err": "command test.echo  not found"},
    {"err": "command  not found"},
    {"err": "设备未连接"},
    {"err": "command test.throw failed: boom"},
    {"ok": "first"},
    {"ok": "\ufffd\ufffd"},
    {"err": "command test.throw_int failed: unknown error"},
    {"err": "command test.throw_int_spawned failed: unknown error"},
    {"ok": "{\"v\":9223372036854775807,\"u\":9007199254740993}"},
    {"err": "设备未连接"},
    {"err": "BigInt value can't be serialized in JSON"}
  ])");
  ASSERT_EQ(results["value"].size(), expected.size()) << results.dump();
  // Stops one short: of 15 entries, 0 to 13 are compared exactly. The last is checked below only
  // for being a rejection, since its wording belongs to the JavaScript engine.
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(results["value"][i], expected[i]) << i;
  EXPECT_TRUE(results["value"].back().contains("err")) << results.dump();  // refused in the page
}

TEST(WebviewIpc, HundredParallelSpawnedCallsEachResolveOnceWithTheirOwnValue) {
  // Must equal the number of test.slow calls in the script; with fewer calls none would pass the
  // gate.
  auto gate = std::make_shared<Gate>(100);
  HostHarness host(commands(gate), {test_window("one")});
  ASSERT_TRUE(host.wait_ready("one"));
  auto results = host.run_script("one", R"JS(
    const settled = new Array(100).fill(0);
    const calls = [];
    for (let i = 0; i < 100; i++) {
      calls.push(vantorHost.invoke("test.slow", { n: i }).then((v) => { settled[i]++; return v; }));
    }
    // An inline call is answered while all hundred wait.
    const echo = await vantorHost.invoke("test.echo", { during: true });
    const values = await Promise.all(calls);
    return { echo, values, settled };
  )JS");
  ASSERT_TRUE(results["ok"].get<bool>()) << results.dump();
  ordered_json values = ordered_json::array();
  ordered_json ones = ordered_json::array();
  for (int i = 0; i < 100; ++i) {
    values.push_back(i);
    ones.push_back(1);
  }
  // Promise.all keeps the order of the calls, so this must read 0 to 99 whatever order the answers
  // came in.
  EXPECT_EQ(results["value"]["values"], values);
  EXPECT_EQ(results["value"]["settled"], ones);
  EXPECT_EQ(results["value"]["echo"], ordered_json::parse(R"({"during": true})"));
  EXPECT_EQ(gate->replies.load(), 100);
  // Read without the lock: every call has been answered by now, so no handler still changes it.
  EXPECT_EQ(gate->arrived, 100);
}

}  // namespace
}  // namespace vantor::webview_host
