/*
 * Builds a real application for a test and turns its event loop by hand. Page calls arrive as the
 * commands "test.ready" and "test.report", whose handlers fill two containers; the waits turn the
 * loop until the awaited entry is there or a guard timer fires. Scripts and snapshots both rest on
 * that wait, so nothing in the page makes progress towards the host's handlers between waits.
 */
#include "page_run.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

#include "xvfb.hpp"

namespace vantor::webview_host::testing {
namespace {

// Returning G_SOURCE_REMOVE destroys the timer here, which is why wait_until removes it only when
// it has not fired.
gboolean guard_fired(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

WindowOptions test_window(std::string label, std::string page) {
  WindowOptions options;
  options.label = std::move(label);
  options.title = "test " + options.label;
  options.inner_width = 640;
  options.inner_height = 480;
  options.page = std::move(page);
  return options;
}

HostHarness::HostHarness(IpcDispatcher commands, std::vector<WindowOptions> windows, AppConfig config,
                         const Prepare& prepare) {
  // Comes before the application is built, because it sets the display and the other environment
  // variables that GTK reads when it starts.
  ensure_xvfb();
  commands.add_inline("test.ready", [this](Invocation& call) {
    ready_.insert(call.window_label);
    return IpcOutcome::success(nullptr);
  });
  commands.add_inline("test.report", [this](Invocation& call) {
    // A report without an id lands under -1, which no script waits for: run_script counts its ids
    // from 1.
    int id = call.args.value("id", -1);
    reports_[id] = call.args;
    return IpcOutcome::success(nullptr);
  });
  // A test may run the real console instead of the test pages.
  if (config.files == nullptr) config.files = &webview_test_pages();
  config.ephemeral_storage = true;
  if (config.page_extension_dir.empty()) config.page_extension_dir = VANTOR_PAGE_EXTENSION_DIR;
  Application::Builder builder(std::move(config));
  if (prepare) prepare(builder);
  auto built = builder.invoke_handler(std::move(commands))
                   .setup([windows](Application& app) -> std::optional<std::string> {
                     // The first window that fails ends the set-up with its error, and the ones
                     // after it are not opened.
                     for (const auto& window : windows) {
                       if (auto error = app.create_window(window)) return error;
                     }
                     return std::nullopt;
                   })
                   .build();
  if (!built) throw std::runtime_error("the test application did not build: " + built.error());
  app_ = std::move(built).value();
}

HostHarness::~HostHarness() = default;

bool HostHarness::wait_until(const std::function<bool()>& done, int guard_ms) {
  bool fired = false;
  // The timer also wakes the loop: a blocking iteration with no other event would otherwise not
  // return, and the guard would go unnoticed. Each call has its own flag, so a condition may
  // itself wait, as one that calls run_script does.
  guint guard = g_timeout_add(static_cast<guint>(guard_ms), guard_fired, &fired);
  // The condition's own answer is kept: asking again (often a script in the page, with its own
  // short guard) could fail on a busy machine and turn a condition already met into a failure.
  bool met = false;
  while (!(met = done()) && !fired) g_main_context_iteration(nullptr, TRUE);
  // A timer left behind would later write to `fired`, which is gone once this returns.
  if (!fired) g_source_remove(guard);
  return met;
}

bool HostHarness::wait_ready(const std::string& label) {
  return wait_until([&] { return ready_.contains(label); });
}

nlohmann::ordered_json HostHarness::run_script(const std::string& label, const std::string& body, int guard_ms) {
  Window* window = app_->window(label);
  if (window == nullptr) return {{"ok", false}, {"error", "no window " + label}};
  // Ids are not reused, so a late answer to a script that ran out of time cannot be taken for the
  // answer to the next one.
  int id = ++next_report_;
  // The line break after the body keeps a trailing line comment in it from swallowing the closing
  // brace. An undefined result is sent as null, since JSON would drop the key and the report would
  // lack its "value".
  std::string script = "(async () => {\n" + body + "\n})().then(" +
                       "(v) => window.vantorHost.invoke('test.report', {id: " + std::to_string(id) +
                       ", ok: true, value: v === undefined ? null : v}), " +
                       "(e) => window.vantorHost.invoke('test.report', {id: " + std::to_string(id) +
                       ", ok: false, error: String(e && e.message !== undefined ? e.message : e)}));";
  window->evaluate_script(script);
  if (!wait_until([&] { return reports_.contains(id); }, guard_ms)) return {{"ok", false}, {"error", "no report"}};
  auto report = std::move(reports_[id]);
  reports_.erase(id);
  report.erase("id");
  return report;
}

HostHarness::Snapshot HostHarness::snapshot(const std::string& label, const std::string& png_path) {
  Snapshot result;
  Window* window = app_->window(label);
  if (window == nullptr) return result;
  struct Pending {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } pending;
  webkit_web_view_get_snapshot(
      window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        // Runs from the loop that the wait below turns. A failed snapshot also sets `done`, with a
        // null surface, so the wait ends at once instead of using up its guard.
        auto* p = static_cast<Pending*>(data);
        p->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        p->done = true;
      },
      &pending);
  wait_until([&] { return pending.done; });
  if (pending.surface == nullptr) return result;
  // Cairo asks for a flush before the pixels of a surface are read directly.
  cairo_surface_flush(pending.surface);
  cairo_surface_write_to_png(pending.surface, png_path.c_str());
  result.taken = true;
  result.width = cairo_image_surface_get_width(pending.surface);
  result.height = cairo_image_surface_get_height(pending.surface);
  const unsigned char* data = cairo_image_surface_get_data(pending.surface);
  int stride = cairo_image_surface_get_stride(pending.surface);
  // The stride is in bytes and may exceed width * 4, so rows are stepped by it and only the column
  // by four bytes a pixel.
  auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
  std::uint32_t background = pixel(0, 0);
  std::size_t differing = 0;
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) differing += pixel(x, y) != background;
  }
  if (result.width > 0 && result.height > 0) {
    // For example, 76800 differing pixels in a 640 by 480 image give 76800 / 307200 = 0.25.
    result.non_background_share = static_cast<double>(differing) / (static_cast<double>(result.width) * result.height);
  }
  cairo_surface_destroy(pending.surface);
  return result;
}

}  // namespace vantor::webview_host::testing
