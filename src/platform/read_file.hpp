#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantor::platform {

// Reads the file at `path` whole into `content`, opened close-on-exec: a process another
// thread starts meanwhile (a window's web process, a program the station opens) inherits
// nothing of it. Stops after `limit` bytes, so a caller with a size limit passes one more
// than it accepts and can tell a file past it. Returns 0, or the errno of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& content, std::size_t limit = std::string::npos);

}  // namespace vantor::platform
