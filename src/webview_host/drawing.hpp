#pragma once

namespace vantor::webview_host {

// Decides, once at start-up and before any thread, whether GTK sets up OpenGL at all. On an
// X server without direct rendering (no DRI3, DRI2 or NVIDIA's NV-GLX: Xvfb, a VNC or
// forwarded display) GL can only be Mesa's software rasteriser, and loading it and probing
// its visuals is most of GTK's start-up; there GTK is told to skip it, and WebKit draws the
// pages on its CPU path, which is what the software rasteriser would have done anyway. A
// GDK_GL the user set and Wayland sessions are left alone. Returns whether GL was turned off.
bool skip_gl_without_direct_rendering();

}  // namespace vantor::webview_host
