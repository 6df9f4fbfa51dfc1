/*
 * Saves files by writing and flushing them under another name, then renaming over the target. A
 * save creates the temporary, writes, flushes, closes, renames and flushes the folder, in that
 * order; the first error skips the remaining write, flush and rename steps and is the one
 * reported.
 */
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
    // A write may take fewer bytes than asked: after 4096 of 10000, the next round continues at
    // offset 4096.
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Makes a rename in `folder` itself durable; the file is complete either way.
void flush_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

int create_temporary_beside(const std::filesystem::path& path, std::string& temporary) {
  temporary = path.string() + ".tmp.XXXXXX";
  // mkostemp replaces the six X's in place, so the caller learns the real name through
  // `temporary`.
  return ::mkostemp(temporary.data(), O_CLOEXEC);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::string temporary;
  const int fd = create_temporary_beside(path, temporary);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> failure = write_all(fd, bytes);
  // Must come before the rename, or a crash could leave the final name on data that never reached
  // the disk.
  if (!failure && ::fsync(fd) != 0) failure = errno_text(errno);
  if (::close(fd) != 0 && !failure) failure = errno_text(errno);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    ::unlink(temporary.c_str());
    return failure;
  }
  flush_folder(folder);
  return std::nullopt;
}

std::optional<std::string> move_into_place(const std::filesystem::path& written, const std::filesystem::path& path) {
  // O_NOFOLLOW makes a symbolic link at `written` fail here instead of being renamed into place.
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno_text(errno);
  const bool flushed = ::fsync(fd) == 0;
  // Saved now because close may overwrite errno.
  const int flush_error = errno;
  ::close(fd);
  if (!flushed) return errno_text(flush_error);
  if (::rename(written.c_str(), path.c_str()) != 0) return errno_text(errno);
  flush_folder(path.parent_path());
  return std::nullopt;
}

}  // namespace vantor::platform
