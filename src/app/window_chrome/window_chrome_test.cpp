// The program's two windows under Xvfb: the main window's table, and the Bluetooth window
// reached through its two real commands from the main window's page, with the real BLE
// worker on a simulated peripheral for the close handler.

#include "app/window_chrome/window_chrome.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

#include "app/shell/startup.hpp"
#include "async/executor.hpp"
#include "async/unbounded.hpp"
#include "ble/central/backend.hpp"
#include "ble/controller.hpp"
#include "lib/commands.hpp"
#include "page_run.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "webview_host/block_on.hpp"

namespace vantor::window_chrome {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using webview_host::Application;
using webview_host::Window;
using webview_host::testing::HostHarness;

// Measures the web view, which is the area the page gets, not the outer window with its
// decorations.
void inner_size(Window& window, int& width, int& height) {
  width = gtk_widget_get_allocated_width(GTK_WIDGET(window.web_view()));
  height = gtk_widget_get_allocated_height(GTK_WIDGET(window.web_view()));
}

// Resizes below the minimum and reads the size the window kept.
std::pair<int, int> shrink(HostHarness& host, Window& window, int width, int height) {
  // The resize takes effect later, in the GTK main loop, so the old size is kept and the wait ends
  // once either dimension differs. If nothing changes in time, the old size is returned and the
  // caller's comparison fails.
  int w = 0, h = 0;
  inner_size(window, w, h);
  const int before_w = w, before_h = h;
  gtk_window_resize(window.gtk_window(), width, height);
  host.wait_until([&] {
    inner_size(window, w, h);
    return w != before_w || h != before_h;
  }, 10000);
  return {w, h};
}

// Handed to BleController::start as the factory for its manager. The simulated switch selects the
// fake peripheral, and the bus address points at a path that does not exist, so the tests do not
// depend on a real Bluetooth service.
std::shared_ptr<ble::central::Manager> simulated_ble(std::shared_ptr<ble::central::Clock> clock) {
  ble::central::BackendOptions options;
  options.simulated_switch = true;
  options.bus_address = "unix:path=/nonexistent/vantor-test-bus";
  return ble::central::make_manager(clock->executor(), std::move(options));
}

TEST(MainWindow, HasItsTitleSizesAndStartPage) {
  HostHarness host({}, {main_window_options()});
  ASSERT_TRUE(host.wait_ready("main"));
  Window* main = host.app().window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(gtk_window_get_title(main->gtk_window()), "VantorGCS");
  EXPECT_EQ(main->uri(), "vantor://app/index.html");
  int width = 0, height = 0;
  // The layout may settle after the page reports ready, so the size is polled and not read once.
  ASSERT_TRUE(host.wait_until([&] {
    inner_size(*main, width, height);
    return width == 1440 && height == 900;
  })) << width << "x" << height;
  // 1000x600 is below the minimum in both directions, so both must stop at their limits.
  EXPECT_EQ(shrink(host, *main, 1000, 600), std::make_pair(1280, 800));
}

// The application with the real command table, the gateway and a BLE controller.
class BleWindow : public ::testing::Test {
 protected:
  // Keeps a copy of the controller that the application manages, so a test can drive and watch the
  // same worker as the window's close handler.
  void start(ble::BleController controller) {
    controller_.emplace(controller);
    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    host_ = std::make_unique<HostHarness>(desktop::build_command_table(executor_).dispatcher(),
                                          std::vector{main_window_options()}, config,
                                          [&](Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(
                                                std::make_shared<startup::StartupClock>("run", 0, 0));
                                            builder.manage<ble::BleController>(controller);
                                          });
    ASSERT_TRUE(host_->wait_ready("main"));
  }
  // The host goes first because its configuration points at `executor_` and its state shares the
  // gateway and controller.
  void TearDown() override { host_.reset(); }

  // {"resolved": value} or {"rejected": text}, from the main window's page.
  ordered_json invoke(const std::string& command) {
    // dump() turns the command name into a quoted script string. The script catches a rejection
    // and returns it as a value, so a refused command is a result to compare, and `ok` is false
    // only when the script itself fails.
    auto report = host_->run_script(
        "main", "try { return {resolved: await vantorHost.invoke(" + ordered_json(command).dump() +
                    ")}; } catch (e) { return {rejected: String(e)}; }");
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report["value"];
  }
  ordered_json in_ble(const std::string& body) { return host_->run_script("ble", body)["value"]; }

  // The BLE answers have no empty state; the future needs one.
  template <class T>
  T on_executor(boost::asio::awaitable<T> work) {
    // The inner awaitable is passed as a parameter, not captured: a coroutine's parameters live in
    // its frame, while captures would belong to the lambda object, which is gone once on_executor
    // returns.
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return *webview_host::block_on(host_->app(), wrapped(std::move(work)));
  }

  // Declared first so that it is destroyed last, after the members that were built on it.
  async::Executor executor_{2, 1};
  vantor_gateway::SharedGateway gateway_;
  std::optional<ble::BleController> controller_;
  std::unique_ptr<HostHarness> host_;
};

TEST_F(BleWindow, OpenedTwiceItIsOneWindowBroughtBackWithItsPage) {
  start(ble::BleController::start(simulated_ble));
  // The command's empty optional reaches the page as null, so {"resolved": null} means success.
  EXPECT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  ASSERT_TRUE(host_->wait_ready("ble"));
  Window* ble = host_->app().window("ble");
  ASSERT_NE(ble, nullptr);
  EXPECT_STREQ(gtk_window_get_title(ble->gtk_window()), "蓝牙配网");
  EXPECT_EQ(ble->uri(), "vantor://app/ble.html");
  int width = 0, height = 0;
  ASSERT_TRUE(host_->wait_until([&] {
    inner_size(*ble, width, height);
    return width == 1080 && height == 760;
  })) << width << "x" << height;
  // A value on the page's `window` object lives only as long as the loaded page, so finding it
  // again later proves there was no reload.
  EXPECT_EQ(in_ble("window.__kept = 'page state'; return true;"), true);

  // Minimised, hidden and without focus, then opened again from the console.
  gtk_window_iconify(ble->gtk_window());
  // Hidden as well as minimised, so that unminimize(), show() and focus() each have something to
  // undo.
  gtk_widget_hide(GTK_WIDGET(ble->gtk_window()));
  gtk_window_set_focus(ble->gtk_window(), nullptr);
  host_->forget_ready("ble");
  EXPECT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  // The same pointer and a count of two labels, "main" and "ble", rule out both a replaced window
  // and a second one.
  EXPECT_EQ(host_->app().window("ble"), ble);
  EXPECT_EQ(host_->app().window_labels().size(), 2u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(ble->gtk_window())));
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(ble->web_view())));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(ble->gtk_window()));
  ASSERT_NE(surface, nullptr);
  // Being visible is not enough: GTK can report a minimised window as visible, so the state bit is
  // checked separately.
  EXPECT_EQ(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED, 0);
  EXPECT_EQ(in_ble("return window.__kept;"), "page state");  // not reloaded

  EXPECT_EQ(shrink(*host_, *ble, 500, 300), std::make_pair(880, 600));
}

TEST_F(BleWindow, ClosingItWhileConnectedDisconnectsTheDeviceOnce) {
  start(ble::BleController::start(simulated_ble));
  // Subscribed before the scan starts, so that the snapshot showing the first candidate is not
  // missed.
  auto status = controller_->subscribe();
  auto scanning = on_executor(controller_->scan_start("kestrane", 3));
  ASSERT_TRUE(scanning) << scanning.error().text;
  bool found = false;
  // Snapshots may arrive before any device is found, so up to 100 are read. A closed channel ends
  // the loop early, and any other result without a value is skipped.
  for (int i = 0; i < 100 && !found; ++i) {
    auto got = status.recv_for(10s);
    if (got.status == async::RecvStatus::closed) break;
    if (got) found = !(*got.value)->candidates.empty();
  }
  ASSERT_TRUE(found) << "the simulated device was not found";
  auto connected = on_executor(controller_->connect("kestrane-ab12"));
  ASSERT_TRUE(connected) << connected.error().text;
  ASSERT_EQ(connected.value().connected_name, std::optional<std::string>("kestrane-ab12"));

  EXPECT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  ASSERT_TRUE(host_->wait_ready("ble"));
  // A new subscription, made after connecting: snapshots from the scan have no connected name
  // either and would be counted as a disconnect below.
  auto after_close = controller_->subscribe();
  EXPECT_EQ(invoke("close_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  // The command only asks the window to close, so its removal has to be awaited.
  ASSERT_TRUE(host_->wait_until([&] { return host_->app().window("ble") == nullptr; }));

  std::size_t disconnected = 0;
  // Stops at the first snapshot without a connected name. Snapshots that still name the device are
  // passed over.
  for (int i = 0; i < 100 && disconnected == 0; ++i) {
    auto got = after_close.recv_for(10s);
    if (got.status == async::RecvStatus::closed) break;
    if (got && !(*got.value)->connected_name) ++disconnected;
  }
  ASSERT_EQ(disconnected, 1u) << "the worker was not told to disconnect";
  // Everything the worker broadcast before this answer is in the channel now.
  auto now = on_executor(controller_->status());
  ASSERT_TRUE(now) << now.error().text;
  EXPECT_EQ(now.value().connected_name, std::nullopt);
  // Drains what is left in the channel. A second disconnect would have broadcast another snapshot
  // without a name and raised the count to 2.
  for (auto got = after_close.try_recv(); got.status != async::RecvStatus::empty; got = after_close.try_recv()) {
    if (got && !(*got.value)->connected_name) ++disconnected;
  }
  EXPECT_EQ(disconnected, 1u);
  ASSERT_NE(host_->app().window("main"), nullptr);
  EXPECT_EQ(invoke("close_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));  // none: success
}

TEST_F(BleWindow, WithTheWorkerGoneItClosesAndNothingIsReported) {
  // Builds the controller's channels by hand instead of starting a worker. The receiving end is
  // moved into a local that dies at the end of its block, so commands can still be sent but nobody
  // takes them.
  auto [commands, inbox] = async::unbounded<ble::BleCmd>();
  auto [status, unused] = async::broadcast<ble::BleStatusSnapshot>(ble::kStatusCapacity);
  { auto gone = std::move(inbox); }
  start(ble::BleController(std::move(commands), std::move(status)));
  EXPECT_EQ(invoke("close_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));  // none yet
  EXPECT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  ASSERT_TRUE(host_->wait_ready("ble"));
  EXPECT_EQ(invoke("close_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  // The window must go away even though the disconnect started by its destruction can only fail.
  ASSERT_TRUE(host_->wait_until([&] { return host_->app().window("ble") == nullptr; }));
  // The page goes on; the worker's absence is what any disconnect meets.
  EXPECT_EQ(invoke("get_host_info").contains("resolved"), true);
  // Makes the same call as the close handler, this time looking at the answer: the handler met
  // this error and dropped it.
  auto answer = on_executor(controller_->disconnect());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, ble::kWorkerGone);
  // Reopening builds a fresh window with a fresh page.
  host_->forget_ready("ble");
  // The closed window no longer holds the "ble" label, so opening takes the building path again
  // instead of bringing a window back.
  EXPECT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
  ASSERT_TRUE(host_->wait_ready("ble"));
  EXPECT_EQ(in_ble("return window.__kept === undefined;"), true);
}

}  // namespace
}  // namespace vantor::window_chrome
