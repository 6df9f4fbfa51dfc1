#pragma once

// The desktop's file dialogs on GTK's file chooser (the desktop portal's dialog when one
// runs). Each call comes from a blocking-pool thread, shows the dialog on the main thread
// and waits there for the operator; called on the main thread itself it refuses, since the
// dialog could never be shown while that thread waits.

#include <memory>

#include "platform/file_dialogs.hpp"

namespace vantor::webview_host {

std::shared_ptr<platform::FileDialogs> make_gtk_file_dialogs();

}  // namespace vantor::webview_host
