#pragma once

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantor::platform::testing {

// The descriptors of this process open for reading on `path`, each as whether it is
// close-on-exec. With `path` a named pipe, a reader waiting for the test's bytes can be
// looked at this way while it waits.
inline std::vector<bool> readers_close_on_exec(const std::filesystem::path& path) {
  std::vector<bool> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with("flags:")) continue;
      const unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
      if ((flags & O_ACCMODE) == O_RDONLY) found.push_back((flags & O_CLOEXEC) != 0);
    }
  }
  return found;
}

}  // namespace vantor::platform::testing
