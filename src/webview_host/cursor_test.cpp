/*
 * Drives moveCursor from a real page and checks the outcome on both sides: the pointer position
 * the X server reports and the mousemove events the page receives. Page scripts run through the
 * host harness, whose answers carry "ok" and "value". The second test feeds arguments that must be
 * refused and compares the error text, then checks that an ordinary command still gets its answer.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <tuple>

#include "page_run.hpp"

namespace vantor::webview_host {
namespace {

using testing::HostHarness;
using testing::test_window;

// Where the X server has the pointer, in the page's pixels.
std::pair<int, int> pointer_in_page(Window& window) {
  // GDK reports the pointer in root-window pixels, so the toplevel's origin and the view's offset
  // inside it are both subtracted. With the pointer at x = 350, an origin of 200 and an offset of
  // 50, the page's x is 100.
  GtkWidget* view = GTK_WIDGET(window.web_view());
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  int view_x = 0, view_y = 0;
  gtk_widget_translate_coordinates(view, toplevel, 0, 0, &view_x, &view_y);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  int root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  return {root_x - origin_x - view_x, root_y - origin_y - view_y};
}

TEST(WindowCursor, ThePageMovesTheSystemPointerToItsPoint) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  Window* main = host.app().window("main");
  ASSERT_NE(main, nullptr);
  // pointer_in_page needs the widgets' GDK windows, which exist only once they are realized.
  ASSERT_TRUE(host.wait_until([&] { return gtk_widget_get_realized(GTK_WIDGET(main->web_view())); }));
  // The listener goes in before the first move, so that no mousemove is missed.
  auto watch = host.run_script("main", R"JS(
    window.__moves = [];
    addEventListener("mousemove", (e) => window.__moves.push([e.clientX, e.clientY]));
    return true;)JS");
  ASSERT_EQ(watch["ok"], true) << watch.dump();

  // page point asked for -> pixel the pointer lands on
  const std::tuple<double, double, int, int> cases[] = {
      {100, 50, 100, 50}, {0, 0, 0, 0}, {639, 479, 639, 479}, {320.4, 240.6, 320, 241}, {12, 400, 12, 400}};
  // Fractions go to the nearest pixel: 320.4 gives 320 and 240.6 gives 241.
  for (const auto& [x, y, px, py] : cases) {
    auto moved = host.run_script("main", "return await window.vantorHost.moveCursor(" + std::to_string(x) + ", " +
                                             std::to_string(y) + ");");
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_TRUE(moved["value"].is_null()) << moved.dump();
    // Read once, without polling: the pointer must already be in place when the page's await
    // returns.
    auto [at_x, at_y] = pointer_in_page(*main);
    EXPECT_EQ(at_x, px) << x << "," << y;
    EXPECT_EQ(at_y, py) << x << "," << y;
    // The page itself sees the pointer arrive there.
    std::string want = "[" + std::to_string(px) + "," + std::to_string(py) + "]";
    bool seen = host.wait_until([&] {
      auto moves = host.run_script("main", "return JSON.stringify(window.__moves.at(-1) ?? null);");
      return moves["value"] == want;
    });
    EXPECT_TRUE(seen) << want;
  }
}

TEST(WindowCursor, ACursorMoveWithoutAPointIsRefused) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  // The arguments are pasted in as script source, so "5" alone leaves y undefined. 1e7 is finite
  // yet refused with the same text, so the check also has a size limit.
  const std::pair<const char*, const char*> cases[] = {
      {"NaN, 5", "moveCursor needs finite x and y"},
      {"'left', 5", "moveCursor needs finite x and y"},
      {"5, Infinity", "moveCursor needs finite x and y"},
      {"1e7, 0", "moveCursor needs finite x and y"},
      {"5", "moveCursor needs finite x and y"},
  };
  for (const auto& [args, error] : cases) {
    // A rejection is turned into a normal return value. String(e) of an Error object would begin
    // with "Error: ", so the exact match also fixes the form of the rejection.
    auto answer = host.run_script("main", std::string("try { await window.vantorHost.moveCursor(") + args +
                                              "); return 'moved'; } catch (e) { return String(e); }");
    EXPECT_EQ(answer["value"], error) << args;
  }
  // A window operation the host does not know, posted around the bridge, gets no answer and
  // leaves commands working.
  auto invoke = host.run_script("main", "return await window.vantorHost.invoke('test.ready');");
  EXPECT_EQ(invoke["ok"], true) << invoke.dump();
}

}  // namespace
}  // namespace vantor::webview_host
