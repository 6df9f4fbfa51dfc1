// The vehicle model and the cursor-anchored controls in the desktop window under Xvfb: the
// X pointer is pressed and dragged through XTest and read back from the X server.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "page_run.hpp"

// Xlib's macros last, and the ones that clash with the test framework's names undone.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef Success

// The lab page, built with the tree.
const char* navigation_lab_dir();

namespace vantor::webview_host {
namespace {

using nlohmann::ordered_json;
using testing::HostHarness;

// The lab page, built with the tree and served from memory like the embedded console.
struct LabFiles {
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
  std::vector<EmbeddedFile> files;
  EmbeddedFiles bundle;
};

LabFiles& lab() {
  static LabFiles* files = [] {
    auto* out = new LabFiles;
    const std::filesystem::path dir = navigation_lab_dir();
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out->bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      out->paths.push_back("/" + std::filesystem::relative(entry.path(), dir).generic_string());
    }
    for (std::size_t i = 0; i < out->paths.size(); ++i) {
      out->files.push_back({out->paths[i], reinterpret_cast<const unsigned char*>(out->bytes[i].data()), out->bytes[i].size()});
    }
    out->bundle = EmbeddedFiles(out->files);
    return out;
  }();
  return *files;
}

class NavigationWindow : public ::testing::Test {
 protected:
  void open(const std::string& page) {
    ASSERT_GT(lab().files.size(), 2u) << "the lab page did not build";
    AppConfig config;
    config.files = &lab().bundle;
    WindowOptions window = testing::test_window("main", page);
    window.inner_width = 800;
    window.inner_height = 600;
    host_ = std::make_unique<HostHarness>(IpcDispatcher{}, std::vector<WindowOptions>{window}, std::move(config));
    ASSERT_TRUE(host_->wait_ready("main"));
    main_ = host_->app().window("main");
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(host_->wait_until([&] { return value("return window.__nav.ready();") == true; }, 120000))
        << value("return window.__nav.indexStates();").dump();
    display_ = gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(main_->web_view())));
  }

  ordered_json value(const std::string& body) {
    auto answer = host_->run_script("main", body);
    return answer.value("ok", false) ? answer["value"] : ordered_json("error: " + answer.dump());
  }

  std::pair<int, int> page_origin() {
    GtkWidget* view = GTK_WIDGET(main_->web_view());
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(view, toplevel, 0, 0, &view_x, &view_y);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    return {origin_x + view_x, origin_y + view_y};
  }

  std::pair<int, int> pointer() {
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(main_->web_view()))));
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    auto [ox, oy] = page_origin();
    return {x - ox, y - oy};
  }

  int count(const char* name) { return value(std::string("return window.__nav.counts().") + name + ";").get<int>(); }

  // Each X event waits until the page has counted it, so the next step sees its effect.
  void move_to(int x, int y) {
    int before = count("move");
    auto [ox, oy] = page_origin();
    XTestFakeMotionEvent(display_, -1, ox + x, oy + y, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(host_->wait_until([&] { return count("move") > before; })) << x << "," << y;
  }
  void button(bool press) {
    const char* counter = press ? "down" : "up";
    int before = count(counter);
    XTestFakeButtonEvent(display_, 1, press ? 1 : 0, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(host_->wait_until([&] { return count(counter) > before; }));
  }

  std::vector<double> project(const ordered_json& point) {
    return value("return window.__nav.project(" + point.dump() + ");").get<std::vector<double>>();
  }

  std::unique_ptr<HostHarness> host_;
  Window* main_ = nullptr;
  Display* display_ = nullptr;
};

TEST_F(NavigationWindow, ARotateDragKeepsThePickedSurfacePointUnderTheCursorAndReleasingPutsThePointerBack) {
  open("/lab.html");
  auto centre = project(ordered_json::array({0, 0, 0.3}));
  int sx = static_cast<int>(std::lround(centre[0]));
  int sy = static_cast<int>(std::lround(centre[1]));
  auto picked = value("return window.__nav.pick(" + std::to_string(sx) + "," + std::to_string(sy) + ");");
  ASSERT_TRUE(picked.is_array()) << picked.dump();
  // On the model's body, well above the ground.
  ASSERT_GT(picked[2].get<double>(), 0.1) << picked.dump();
  auto camera_before = value("return window.__nav.cameraPosition();");

  move_to(sx, sy);
  button(true);
  EXPECT_EQ(value("return window.__nav.cursor();"), "none");
  const int steps[][2] = {{12, 3}, {30, 8}, {55, 14}, {80, 20}, {110, 26}, {140, 30}};
  for (const auto& step : steps) {
    int x = sx + step[0], y = sy + step[1];
    move_to(x, y);
    // The view turns about the picked point, which stays where the cursor took hold of it
    // (the cursor is hidden meanwhile and comes back there).
    auto at = project(picked);
    EXPECT_NEAR(at[0], sx, 1.0) << "cursor " << x << "," << y;
    EXPECT_NEAR(at[1], sy, 1.0) << "cursor " << x << "," << y;
  }
  EXPECT_NE(value("return window.__nav.cameraPosition();"), camera_before) << "the drag did not rotate";
  auto [held_x, held_y] = pointer();
  EXPECT_EQ(held_x, sx + steps[5][0]);
  button(false);
  // The pointer goes back onto the picked point, and the cursor shows again.
  bool back = host_->wait_until([&] {
    auto at = project(picked);
    auto [px, py] = pointer();
    return std::fabs(at[0] - px) <= 1.0 && std::fabs(at[1] - py) <= 1.0 && value("return window.__nav.cursor();") != "none";
  }, 20000);
  auto at = project(picked);
  auto [px, py] = pointer();
  EXPECT_NEAR(px, sx, 1);
  EXPECT_NEAR(py, sy, 1);
  EXPECT_TRUE(back) << "pointer " << px << "," << py << " point " << at[0] << "," << at[1];
  EXPECT_EQ(value("return window.__nav.picks();"), 0);
}

TEST_F(NavigationWindow, AClickEndingADragOfTenPixelsSelectsNothing) {
  open("/lab.html");
  // drag length in pixels -> vehicles selected by the click that ends it
  const std::pair<int, int> cases[] = {{0, 1}, {10, 0}, {2, 1}, {25, 0}};
  int selected = 0;
  for (const auto& [drag, picks] : cases) {
    auto centre = project(ordered_json::array({0, 0, 0.3}));
    int sx = static_cast<int>(std::lround(centre[0]));
    int sy = static_cast<int>(std::lround(centre[1]));
    move_to(sx, sy);
    int clicks = count("click");
    button(true);
    if (drag > 0) move_to(sx + drag, sy);
    button(false);
    ASSERT_TRUE(host_->wait_until([&] { return count("click") > clicks || value("return window.__nav.counts().up;") > 0; }));
    // The click follows the release at once; the selection is read once the page is quiet.
    host_->wait_until([&] { return value("return window.__nav.cursor();") != "none"; }, 20000);
    selected += picks;
    EXPECT_EQ(value("return window.__nav.picks();"), selected) << "drag " << drag;
    // Let the camera settle before the next gesture.
    int ends = count("ends");
    host_->wait_until([&] { return count("ends") > ends; }, 5000);
  }
}

TEST_F(NavigationWindow, AFailingIndexWorkerIsLoggedAndPickingFallsBackToTheGround) {
  open("/lab.html?broken-worker");
  auto states = value("return window.__nav.indexStates();");
  for (const auto& state : states) EXPECT_EQ(state, "unavailable") << states.dump();
  auto warnings = value("return window.__nav.warnings();");
  bool logged = false;
  for (const auto& w : warnings) logged |= w.get<std::string>().starts_with("Navigation index unavailable; retaining a ready LOD or ground anchor");
  EXPECT_TRUE(logged) << warnings.dump();
  auto centre = project(ordered_json::array({0, 0, 0.3}));
  auto picked = value("return window.__nav.pick(" + std::to_string(centre[0]) + "," + std::to_string(centre[1]) + ");");
  // Through the model onto the ground plane.
  EXPECT_NEAR(picked[2].get<double>(), 0.0, 1e-6) << picked.dump();
}

}  // namespace
}  // namespace vantor::webview_host
