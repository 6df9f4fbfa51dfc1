/*
 * Shows GTK file choosers on the main thread while the asking thread blocks on a future. Each
 * dialog method hands ask an action and a setup function; ask posts the chooser's creation to the
 * main thread, and answered passes the result back through a promise. The main loop has to keep
 * running until the chooser responds, or the asking thread stays blocked.
 */
#include "webview_host/file_dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {

namespace {

using platform::DialogAnswer;
using Chosen = std::optional<std::filesystem::path>;
using Answer = std::promise<DialogAnswer>;

constexpr const char* kOnMainThread = "file dialogs cannot be shown from the window thread";

// Any response but accept, or an accepted file without a local path, leaves the choice empty: an
// answer without a path, not a failure. This handler also ends the lives of the promise and the
// dialog, so it must run once per chooser.
void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  answer->set_value(DialogAnswer(std::move(chosen)));
  delete answer;
  g_object_unref(dialog);
}

// Shows one chooser on the main thread and waits for its answer on this one.
DialogAnswer ask(GtkFileChooserAction action, std::function<void(GtkFileChooser*)> setup) {
  if (on_main_thread()) return DialogAnswer::failure(kOnMainThread);
  auto* answer = new Answer();
  // The future is taken before posting, because answered may fulfil and delete the promise before
  // this thread gets any further.
  auto future = answer->get_future();
  post_to_main([answer, action, setup = std::move(setup)] {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    setup(GTK_FILE_CHOOSER(chooser));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(answered), answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return future.get();
}

class GtkFileDialogs final : public platform::FileDialogs {
 public:
  DialogAnswer save_file(const std::string& proposed_name) override {
    return ask(GTK_FILE_CHOOSER_ACTION_SAVE, [proposed_name](GtkFileChooser* chooser) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    });
  }

  DialogAnswer open_file(const platform::FileFilter& filter) override {
    return ask(GTK_FILE_CHOOSER_ACTION_OPEN, [filter](GtkFileChooser* chooser) {
      GtkFileFilter* only = gtk_file_filter_new();
      gtk_file_filter_set_name(only, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        // Both cases: a vehicle's "SCAN.PCD" is as much a point cloud as "scan.pcd".
        std::string pattern = "*.";
        // Builds a glob with one bracket pair per letter: "pcd" becomes "*.[pP][cC][dD]", while a
        // digit stays as it is. The cast to unsigned char matters because isalpha is undefined for
        // negative values.
        for (char c : extension) {
          const auto u = static_cast<unsigned char>(c);
          if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(only, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, only);  // the chooser takes the reference
      // Keeps the choice to files that have a local path, which answered needs to get a filename.
      gtk_file_chooser_set_local_only(chooser, TRUE);
    });
  }

  DialogAnswer pick_folder() override {
    return ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, [](GtkFileChooser* chooser) {
      gtk_file_chooser_set_create_folders(chooser, TRUE);
      gtk_file_chooser_set_local_only(chooser, TRUE);
    });
  }
};

}  // namespace

std::shared_ptr<platform::FileDialogs> make_gtk_file_dialogs() { return std::make_shared<GtkFileDialogs>(); }

}  // namespace vantor::webview_host
