#pragma once

// The program's two windows: the console ("main") and the Bluetooth workbench ("ble").
// Every call here runs on the main thread; a task reaches them through run_on_main
// (webview_host/block_on.hpp).

#include <optional>
#include <string>

#include "webview_host/application.hpp"
#include "webview_host/window.hpp"

namespace vantor::window_chrome {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kBleLabel = "ble";

webview_host::WindowOptions main_window_options();
webview_host::WindowOptions ble_workbench_window_options();

// Creates the main console window; the host's error text when it cannot.
std::optional<std::string> build_main_window(webview_host::Application& app);

// Brings an open Bluetooth window back (out of the minimised state, shown, focused; its
// page is not reloaded), else builds one whose destruction disconnects the managed
// `ble::BleController`, so no device stays connected without a window to control it.
std::optional<std::string> open_ble_workbench_window(webview_host::Application& app);

// Asks the Bluetooth window to close; success when there is none.
std::optional<std::string> close_ble_workbench_window(webview_host::Application& app);

}  // namespace vantor::window_chrome
