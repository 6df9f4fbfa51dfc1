/*
 * Describes the two windows and opens, restores or closes them through the application, which
 * finds a window by its label. Opening the Bluetooth window also ties it to the managed
 * controller: its destruction starts a detached task that disconnects the device. Functions that
 * return an optional string give an error text on failure and nullopt on success.
 */
#include "app/window_chrome/window_chrome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ble/controller.hpp"

namespace vantor::window_chrome {
namespace {

using webview_host::Application;
using webview_host::Window;
using webview_host::WindowOptions;

// The worker's answer does not matter here: a snapshot, its error, or its absence.
boost::asio::awaitable<void> disconnect_quietly(ble::BleController controller) {
  // The controller is a by-value parameter, so the coroutine owns its copy and can outlive the
  // window handler that started it.
  auto disconnecting = controller.disconnect();
  auto ignored = co_await std::move(disconnecting);
  (void)ignored;
}

}  // namespace

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = kMainLabel;
  options.title = "VantorGCS";
  options.inner_width = 1440;
  options.inner_height = 900;
  options.min_inner_width = 1280;
  options.min_inner_height = 800;
  options.page = "/index.html";
  return options;
}

WindowOptions ble_workbench_window_options() {
  WindowOptions options;
  options.label = kBleLabel;
  options.title = "蓝牙配网";
  options.inner_width = 1080;
  options.inner_height = 760;
  options.min_inner_width = 880;
  options.min_inner_height = 600;
  options.page = "/ble.html";
  return options;
}

std::optional<std::string> build_main_window(Application& app) { return app.create_window(main_window_options()); }

std::optional<std::string> open_ble_workbench_window(Application& app) {
  if (Window* open = app.window(kBleLabel)) {
    open->unminimize();
    open->show();
    open->focus();
    return std::nullopt;
  }
  // On failure there is no window to attach a handler to, so the error goes straight back.
  if (auto failed = app.create_window(ble_workbench_window_options())) return failed;
  Window* built = app.window(kBleLabel);
  const ble::BleController* controller = app.try_state<ble::BleController>();
  // Without a managed controller the window still counts as opened; it merely gets no disconnect
  // handler.
  if (built == nullptr || controller == nullptr) return std::nullopt;
  // Its own task: the window's destruction never waits for the Bluetooth worker.
  built->on_destroyed([executor = app.executor(), controller = *controller] {
    boost::asio::co_spawn(executor, disconnect_quietly(controller), boost::asio::detached);
  });
  return std::nullopt;
}

std::optional<std::string> close_ble_workbench_window(Application& app) {
  if (Window* open = app.window(kBleLabel)) open->close();
  return std::nullopt;
}

}  // namespace vantor::window_chrome
