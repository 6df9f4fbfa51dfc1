#pragma once

// Where the program finds the files it loads at run time: beside its own file in the build
// tree, or, in an installed tree, where the install rules put them relative to the
// program's folder (bin/ -> share/vantor-gcs/gateway-web, lib/vantor-gcs/webview-extension),
// so an installed program runs from any prefix with nothing set.

#include <filesystem>
#include <optional>

namespace vantor::desktop {

// The folder of the running program's file; none when the system does not say.
std::optional<std::filesystem::path> program_folder();

// The gateway's web root: "gateway-web" beside the program when it is there, else the
// installed one when that is there, else the one beside (whose absence the gateway reports).
std::filesystem::path web_root_folder(const std::filesystem::path& program_dir);

// The windows' web-process module's folder: "webview-extension" beside the program when it
// is there, else the installed one.
std::filesystem::path page_extension_folder(const std::filesystem::path& program_dir);

}  // namespace vantor::desktop
