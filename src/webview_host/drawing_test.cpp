#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "webview_host/drawing.hpp"
#include "xvfb.hpp"

namespace vantor::webview_host {
namespace {

using Value = std::optional<std::string>;

void set_or_unset(const char* name, const Value& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// One case: what the user's session sets, whether GL is turned off, and what GDK_GL reads
// afterwards.
struct DrawingCase {
  const char* name;
  Value gdk_gl, wayland_display, gdk_backend;
  bool has_display;
  bool skipped;
  Value gdk_gl_after;
};

// On this test's private Xvfb, which offers no direct rendering (no DRI3, no DRI2); each case
// in this process's own environment.
TEST(WindowDrawing, GlIsSkippedOnlyOnAnXServerWithoutDirectRenderingAndNotAgainstTheUsersChoice) {
  const std::string display = testing::ensure_xvfb();
  const std::vector<DrawingCase> cases = {
      {"an X session", {}, {}, {}, true, true, "disable"},
      {"GDK asked for x11", {}, {}, "x11", true, true, "disable"},
      {"x11 asked for in a Wayland session", {}, "wayland-0", "x11", true, true, "disable"},
      {"the user's own GDK_GL", "always", {}, {}, true, false, "always"},
      {"a Wayland session", {}, "wayland-0", {}, true, false, {}},
      {"another backend", {}, {}, "broadway", true, false, {}},
      {"no display", {}, {}, {}, false, false, {}},
  };
  for (const auto& c : cases) {
    set_or_unset("DISPLAY", c.has_display ? Value(display) : Value());
    set_or_unset("GDK_GL", c.gdk_gl);
    set_or_unset("WAYLAND_DISPLAY", c.wayland_display);
    set_or_unset("GDK_BACKEND", c.gdk_backend);
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(skip_gl_without_direct_rendering(), c.skipped) << c.name;
    const char* gl = std::getenv("GDK_GL");
    EXPECT_EQ(gl != nullptr ? Value(gl) : Value(), c.gdk_gl_after) << c.name;
    // WebKit's renderer checks go with GTK's GL.
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr, c.skipped) << c.name;
  }
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace vantor::webview_host
