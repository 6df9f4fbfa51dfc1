#include "webview_host/drawing.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

namespace vantor::webview_host {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool has_extension(Display* display, const char* name) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, name, &opcode, &event, &error) != False;
}

}  // namespace

bool skip_gl_without_direct_rendering() {
  if (set("GDK_GL") || !set("DISPLAY")) return false;
  // GDK prefers Wayland where it can: then the X server, if any, is not the one drawn on.
  if (const char* backend = std::getenv("GDK_BACKEND"); backend != nullptr && std::string_view(backend) != "x11") {
    return false;
  }
  if (set("WAYLAND_DISPLAY") && !set("GDK_BACKEND")) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;  // GTK reports the display itself
  // DRI3 or DRI2 is how a client renders on the machine's GPU, NV-GLX how it does with
  // NVIDIA's own driver; without any of them, GL is software.
  const bool direct =
      has_extension(display, "DRI3") || has_extension(display, "DRI2") || has_extension(display, "NV-GLX");
  XCloseDisplay(display);
  if (direct) return false;
  setenv("GDK_GL", "disable", 0);
  // Without GTK's GL, WebKit draws without compositing; its renderer's buffer checks would
  // load Mesa all the same only to find that out.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  return true;
}

}  // namespace vantor::webview_host
