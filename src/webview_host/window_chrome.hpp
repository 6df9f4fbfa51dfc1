#pragma once

#include <optional>
#include <string>

#include "webview_host/window.hpp"

namespace vantor::webview_host {

class Application;

// The program's two windows. All three calls run on the main thread; a task reaches them
// through run_on_main (block_on.hpp).
WindowOptions main_window_options();
WindowOptions ble_workbench_window_options();

// Creates the main console window; the error text of the host when it cannot.
std::optional<std::string> build_main_window(Application& app);
// Shows and focuses the Bluetooth window when it is open, else creates it.
std::optional<std::string> open_ble_workbench_window(Application& app);
// Closes the Bluetooth window when it is open.
std::optional<std::string> close_ble_workbench_window(Application& app);

}  // namespace vantor::webview_host
