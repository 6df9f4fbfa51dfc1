// The GTK file dialogs under Xvfb: asked from another thread, shown on the main thread, and
// answered there as the operator would (GtkFileChooserNative falls back to GTK's own dialog
// without a desktop portal, so the test finds it among the toplevel windows).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "page_run.hpp"
#include "webview_host/file_dialogs_gtk.hpp"

namespace vantor::webview_host {
namespace {

using platform::DialogAnswer;
using testing::HostHarness;
using testing::test_window;

GtkFileChooserDialog* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Asks on a thread of its own, turns the loop until the chooser shows, lets `answer` act on
// it, and turns the loop until the asking thread has its answer. (A dismissal, not an
// accept: GTK's own chooser checks an accepted name asynchronously before it answers.)
DialogAnswer ask(HostHarness& host, const std::function<DialogAnswer()>& call,
                 const std::function<void(GtkFileChooserDialog*)>& answer) {
  auto asked = std::async(std::launch::async, call);
  GtkFileChooserDialog* chooser = nullptr;
  EXPECT_TRUE(host.wait_until([&] { return (chooser = open_chooser()) != nullptr; }));
  if (chooser != nullptr) answer(chooser);
  EXPECT_TRUE(host.wait_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return asked.get();
}

TEST(GtkFileDialogs, TheSaveDialogProposesTheNameAndADismissalIsNoPath) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  auto dialogs = make_gtk_file_dialogs();

  std::string proposed;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const auto dismissed = ask(
      host, [&] { return dialogs->save_file("Flight_01.mp4"); },
      [&](GtkFileChooserDialog* chooser) {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
        proposed = name != nullptr ? name : "";
        g_free(name);
        action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      });
  EXPECT_EQ(proposed, "Flight_01.mp4");
  EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SAVE);
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_FALSE(dismissed.value());

  const auto closed = ask(
      host, [&] { return dialogs->pick_folder(); },
      [&](GtkFileChooserDialog* chooser) {
        action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
      });
  EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(closed.value());
}

TEST(GtkFileDialogs, TheOpenDialogOffersOnlyItsFilterAndTheMainThreadIsRefused) {
  HostHarness host({}, {test_window("main")});
  ASSERT_TRUE(host.wait_ready("main"));
  auto dialogs = make_gtk_file_dialogs();
  std::string filter_name;
  const auto opened = ask(
      host, [&] { return dialogs->open_file({"Point Cloud", {"pcd", "ply"}}); },
      [&](GtkFileChooserDialog* chooser) {
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        filter_name = filter != nullptr ? gtk_file_filter_get_name(filter) : "";
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
      });
  EXPECT_EQ(filter_name, "Point Cloud");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened.value());

  const auto refused = dialogs->save_file("x.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file dialogs cannot be shown from the window thread");
}

}  // namespace
}  // namespace vantor::webview_host
