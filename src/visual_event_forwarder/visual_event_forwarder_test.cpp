// The visual forwarder on the program's executor, its events read back by the page of a
// real window (under Xvfb). Time is a manual clock the test moves: a tick happens only
// when the test says so, and the test knows the forwarder has settled when its next wait
// has armed an alarm.

#include "visual_event_forwarder/visual_event_forwarder.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async/executor.hpp"
#include "page_run.hpp"

namespace vantor::visual_event_forwarder {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tessnet_monitor::model::TessnetVisualSampleEvent;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

TessnetVisualSampleEvent sample(std::string kind, std::string connection, std::uint64_t session, std::string vehicle,
                                std::string stream, std::string topic) {
  TessnetVisualSampleEvent e;
  e.connection_id = std::move(connection);
  e.vehicle_key = std::move(vehicle);
  e.session_id = session;
  e.sample.stream_uid = std::move(stream);
  e.sample.visual_kind = std::move(kind);
  e.sample.topic_name = std::move(topic);
  return e;
}

TessnetVisualSampleEvent cloud(std::string connection, std::uint64_t session, std::string vehicle, std::string stream,
                               std::string topic) {
  return sample("point_cloud", std::move(connection), session, std::move(vehicle), std::move(stream), std::move(topic));
}

// Each on a stream of its own: frames of one stream waiting for a window together are
// coalesced there (the window's backlog), which these tests of the forwarder leave aside.
TessnetVisualSampleEvent image(std::string topic, std::string kind = "image") {
  std::string stream = "cam." + topic;
  return sample(std::move(kind), "c1", 1, "v1", std::move(stream), std::move(topic));
}

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// One forwarder on its own channel and clock, spawned on the application's executor.
struct Forwarding {
  std::shared_ptr<async::ManualSteadyClock> clock = std::make_shared<async::ManualSteadyClock>();
  std::optional<async::BroadcastSender<TessnetVisualSampleEvent>> sender;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();

  // Values sent before `start` wait in the channel for the forwarder's first passes.
  explicit Forwarding(std::size_t capacity = 256) {
    auto [tx, rx] = async::broadcast<TessnetVisualSampleEvent>(capacity);
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  void start(webview_host::Application& app, std::optional<std::uint32_t> seed = std::nullopt) {
    webview_host::ForwarderOptions options;
    options.clock = clock;
    options.seed = seed;
    options.report = [lines = lines](const std::string& line) { lines->add(line); };
    auto loop = [](webview_host::Application& a, VisualReceiver rx, webview_host::ForwarderOptions o,
                   std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<void> {
      auto forwarding = run(a, std::move(rx), std::move(o));
      co_await std::move(forwarding);
      *done = true;
    };
    boost::asio::co_spawn(app.executor(), loop(app, std::move(*receiver), std::move(options), ended),
                          boost::asio::detached);
    receiver.reset();
  }
  void send(TessnetVisualSampleEvent event) { sender->send(std::move(event)); }

  std::optional<VisualReceiver> receiver;
};

// Turns the window's loop until `done`; a short pulse keeps the loop waking while the
// condition depends on other threads.
bool settle(HostHarness& host, const std::function<bool()>& done) {
  guint pulse = g_timeout_add(2, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = host.wait_until(done);
  g_source_remove(pulse);
  return ok;
}

class VisualForwarder : public ::testing::Test {
 protected:
  void SetUp() override {
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    host_ = std::make_unique<HostHarness>(webview_host::IpcDispatcher{}, std::vector{test_window("main")}, config);
    ASSERT_TRUE(host_->wait_ready("main"));
    auto listening = host_->run_script("main", R"JS(
      window.__seen = [];
      vantorHost.listen("gcs://visual-sample", (e) => window.__seen.push(e.payload.sample.topicName));
      return true;)JS");
    ASSERT_TRUE(listening.value("ok", false)) << listening.dump();
  }
  void TearDown() override { host_.reset(); }

  // The forwarder has taken everything sent and waits again.
  void wait_idle(Forwarding& run) {
    ASSERT_TRUE(settle(*host_, [&] { return run.clock->pending_alarms() > 0 || run.ended->load(); }));
  }
  // Everything the forwarder took so far has been handled: a sample of another kind sent
  // after it comes out at once, behind them.
  void pass_marker(Forwarding& run) {
    const std::string marker = "marker-" + std::to_string(++markers_);
    run.send(image(marker));
    ASSERT_TRUE(settle(*host_, [&] { return seen_contains(marker); }));
  }
  void tick(Forwarding& run) {
    pass_marker(run);
    run.clock->advance(kFlushPeriod);
    wait_idle(run);
  }
  // What the page saw, without the markers; the events emitted so far have all arrived.
  std::vector<std::string> seen() {
    const std::string end = "end-" + std::to_string(++markers_);
    EXPECT_EQ(host_->app().emit(kVisualEvent, {{"sample", {{"topicName", end}}}}), std::nullopt);
    EXPECT_TRUE(settle(*host_, [&] { return seen_contains(end); }));
    std::vector<std::string> out;
    const auto report = host_->run_script("main", "return window.__seen;");
    for (const auto& topic : report["value"]) {
      const auto text = topic.get<std::string>();
      if (!text.starts_with("marker-") && !text.starts_with("end-")) out.push_back(text);
    }
    return out;
  }
  bool seen_contains(const std::string& topic) {
    auto seen = host_->run_script("main", "return window.__seen.includes(" + ordered_json(topic).dump() + ");", 2000);
    return seen.value("value", false);
  }
  void forget_seen() { ASSERT_TRUE(host_->run_script("main", "window.__seen = []; return true;")["ok"].get<bool>()); }

  async::Executor executor_{2, 1};
  std::unique_ptr<HostHarness> host_;
  int markers_ = 0;
};

struct Step {
  enum Kind { send, tick, close } kind;
  TessnetVisualSampleEvent event{};
};
Step send(TessnetVisualSampleEvent event) { return {Step::send, std::move(event)}; }
const Step kTick{Step::tick};
const Step kClose{Step::close};

TEST_F(VisualForwarder, PointCloudsAreCoalescedPerKeyAndFlushedOnTheTick) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the first tick right after start finds nothing", {}, {}},
      {"the same key twice within one tick: only the later one, at the tick",
       {send(cloud("c1", 1, "v1", "s1", "first")), send(cloud("c1", 1, "v1", "s1", "second")), kTick},
       {"second"}},
      {"two streams of one vehicle: both, the smaller uid first",
       {send(cloud("c1", 1, "v1", "s2", "stream-2")), send(cloud("c1", 1, "v1", "s1", "stream-1")), kTick},
       {"stream-1", "stream-2"}},
      {"a newer session of the vehicle on the connection discards the older one's",
       {send(cloud("c1", 7, "v1", "s1", "session-7")), send(cloud("c1", 8, "v1", "s2", "session-8")), kTick},
       {"session-8"}},
      {"the same vehicle key on two connections: both, the smaller connection first",
       {send(cloud("c2", 1, "v1", "s1", "on-c2")), send(cloud("c1", 1, "v1", "s1", "on-c1")), kTick},
       {"on-c1", "on-c2"}},
      {"kinds that only look like a point cloud go at once, a point cloud waits for the tick",
       {send(cloud("c1", 1, "v1", "s1", "cloud")), send(image("Point_Cloud", "Point_Cloud")),
        send(image("pointcloud", "pointcloud")), send(image("camera")), kTick},
       {"Point_Cloud", "pointcloud", "camera", "cloud"}},
      {"one event per stream and tick, whatever the rate",
       {send(cloud("c1", 1, "v1", "s1", "a")), kTick, send(cloud("c1", 1, "v1", "s1", "b")),
        send(cloud("c1", 1, "v1", "s1", "c")), kTick, kTick},
       {"a", "c"}},
      {"the channel closes with three pending: none is emitted",
       {send(cloud("c1", 1, "v1", "s1", "p1")), send(cloud("c1", 1, "v1", "s2", "p2")),
        send(cloud("c2", 1, "v2", "s1", "p3")), kClose, kTick},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_seen();
    Forwarding run;
    run.start(host_->app());
    wait_idle(run);
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::send:
          run.send(step.event);
          break;
        case Step::tick:
          if (run.ended->load()) {
            run.clock->advance(kFlushPeriod);
          } else {
            tick(run);
          }
          break;
        case Step::close:
          pass_marker(run);
          run.sender.reset();
          ASSERT_TRUE(settle(*host_, [&] { return run.ended->load(); }));
          break;
      }
    }
    EXPECT_EQ(seen(), c.expected);
    EXPECT_TRUE(run.lines->copy().empty());
    run.sender.reset();
    ASSERT_TRUE(settle(*host_, [&] { return run.ended->load(); }));
  }
}

TEST_F(VisualForwarder, AMessageAndADueTickAreTakenInAnOrderTheCoinDecides) {
  // Both wait from the start: the first tick is due at once and a point cloud and an image
  // are queued. Whichever the coin prefers, nothing is lost; over a few seeds each side wins.
  std::set<std::vector<std::string>> orders;
  for (std::uint32_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE(seed);
    forget_seen();
    Forwarding run;
    run.send(cloud("c1", 1, "v1", "s1", "cloud"));
    run.send(image("image"));
    run.start(host_->app(), seed);
    wait_idle(run);
    run.clock->advance(kFlushPeriod);
    wait_idle(run);
    auto order = seen();
    EXPECT_EQ(order.size(), 2u);
    orders.insert(order);
    run.sender.reset();
    ASSERT_TRUE(settle(*host_, [&] { return run.ended->load(); }));
  }
  EXPECT_EQ(orders, (std::set<std::vector<std::string>>{{"cloud", "image"}, {"image", "cloud"}}));
}

TEST_F(VisualForwarder, ALagIsCountedAndTheLoopEndsWithOneLineOnceTheApplicationExits) {
  Forwarding run(4);
  for (int n = 0; n < 7; ++n) run.send(image("old-" + std::to_string(n)));
  run.start(host_->app());
  wait_idle(run);
  EXPECT_EQ(run.lines->copy(), std::vector<std::string>{"Visual event forwarder dropped 3 stale frame(s)"});
  EXPECT_EQ(seen(), (std::vector<std::string>{"old-3", "old-4", "old-5", "old-6"}));

  // Once the application exits no window will see an event: the first failure is one line
  // and the loop ends, without a line for each event after it.
  host_->app().request_exit();
  ASSERT_TRUE(host_->wait_until([&] { return host_->app().window_labels().empty(); }));
  ASSERT_TRUE(settle(*host_, [&] { return host_->app().emit(kVisualEvent, {}).has_value(); }));
  run.send(cloud("c1", 1, "v1", "s1", "cloud-1"));
  run.send(cloud("c1", 1, "v1", "s2", "cloud-2"));
  run.send(image("lost"));
  run.send(image("never-read"));
  ASSERT_TRUE(settle(*host_, [&] { return run.ended->load(); }));
  EXPECT_EQ(run.lines->copy(), (std::vector<std::string>{"Visual event forwarder dropped 3 stale frame(s)",
                                                        "Visual sample event delivery failed: the application is exiting"}));
}

}  // namespace
}  // namespace vantor::visual_event_forwarder
