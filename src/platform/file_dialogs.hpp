#pragma once

// The desktop's native file dialogs, behind an interface: the window host shows GTK's file
// chooser, tests answer from a script. Every call blocks until the operator decides, so it
// runs on the blocking pool, never on an executor thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/or_error.hpp"

namespace vantor::platform {

struct FileFilter {
    std::string name;                     // as shown, e.g. "Point Cloud"
    std::vector<std::string> extensions;  // without the dot
};

// A chosen path, or nothing when the operator dismissed the dialog; an error text when the
// dialog could not be shown.
using DialogAnswer = OrError<std::optional<std::filesystem::path>>;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Save-file dialog proposing `proposed_name` (no title, filter or start folder).
    virtual DialogAnswer save_file(const std::string& proposed_name) = 0;
    // Open dialog for one existing file, offering only `filter`.
    virtual DialogAnswer open_file(const FileFilter& filter) = 0;
    // Folder picker (no title, no start folder).
    virtual DialogAnswer pick_folder() = 0;
};

}  // namespace vantor::platform
