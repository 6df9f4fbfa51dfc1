#pragma once

#include <string>

namespace vantor::webview_host::testing {

// Starts one Xvfb for this process on a display number it picks itself (-displayfd), so
// parallel tests never collide, and points DISPLAY at it. Also makes GLib criticals fatal
// (as G_DEBUG=fatal-criticals does, for this process and the ones it starts) and keeps the
// accessibility bridge and caches out of the test. Stopped at process exit.
const std::string& ensure_xvfb();

}  // namespace vantor::webview_host::testing
