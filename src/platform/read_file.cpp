/*
 * Reads a file through a fixed 64 KiB buffer, appending each block to the caller's string until
 * end of file, the limit or an error.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantor::platform {

int read_whole_file(const std::filesystem::path& path, std::string& content, std::size_t limit) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[65536];
  int error = 0;
  while (content.size() < limit) {
    // Never asks past the limit: with a limit of 65537, a full first read leaves 1 byte for the
    // second.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno. The bytes read so far stay in content.
      error = errno;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return error;
}

}  // namespace vantor::platform
