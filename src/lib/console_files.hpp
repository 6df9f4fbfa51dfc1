#pragma once

#include "webview_host/embedded_files.hpp"

// The console's files compiled into the program, served to its windows.
const vantor::webview_host::EmbeddedFiles& console_files();
