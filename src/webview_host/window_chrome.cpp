/*
 * Fixes the options of the program's two windows and opens or closes them through the application.
 * The label set here, ble, is also the key the open and close calls look the window up by, so the
 * texts must stay equal.
 */
#include "webview_host/window_chrome.hpp"

#include "webview_host/application.hpp"

namespace vantor::webview_host {

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = "main";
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
  options.label = "ble";
  options.title = "蓝牙配网";
  options.inner_width = 1100;
  options.inner_height = 760;
  options.page = "/ble.html";
  return options;
}

std::optional<std::string> build_main_window(Application& app) { return app.create_window(main_window_options()); }

std::optional<std::string> open_ble_workbench_window(Application& app) {
  // Labels are unique among open windows, so creating a second one would return an error.
  if (Window* open = app.window("ble")) {
    open->show();
    open->focus();
    return std::nullopt;
  }
  return app.create_window(ble_workbench_window_options());
}

std::optional<std::string> close_ble_workbench_window(Application& app) {
  if (Window* open = app.window("ble")) open->close();
  return std::nullopt;
}

}  // namespace vantor::webview_host
