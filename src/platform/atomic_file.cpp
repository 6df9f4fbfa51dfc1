#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantor::platform {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::string temporary = path.string() + ".tmp.XXXXXX";
  // Close-on-exec, so a program started meanwhile does not inherit the open file.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> failure = write_all(fd, bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno_text(errno);
  if (::close(fd) != 0 && !failure) failure = errno_text(errno);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    ::unlink(temporary.c_str());
    return failure;
  }
  // Make the rename itself durable; the file is complete either way.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace vantor::platform
