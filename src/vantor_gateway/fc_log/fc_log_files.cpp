/*
 * Places a log under its final name only once its content is complete, and answers which names are
 * already taken. Both operations pass through the same destination rule, so they refuse the same
 * names and folders. In a save, write_temporary hands over the path of a filled, closed file, and
 * from then on save must either move it into place or unlink it. Errors travel as the system's
 * text behind a fixed prefix. No state is kept between calls.
 */
#include "vantor_gateway/fc_log/fc_log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <system_error>

#include "platform/random_bytes.hpp"
#include "text/utf8.hpp"

namespace vantor_gateway::fc_log_files {

namespace fs = std::filesystem;
using vantor::platform::OrError;

namespace {

// Takes the error as a value, so callers can save errno before a cleanup call overwrites it.
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A Linux path may hold any bytes, while JSON text must be UTF-8. The result is for showing and
// need not open the same file.
std::string shown(const fs::path& path) { return vantor::text::decode_utf8_lossy(path.native()); }

// ".vantor-fc-log-" and 6 random ASCII letters and digits.
OrError<std::string> temporary_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::byte, 6> bytes{};
  if (auto error = vantor::platform::fill_random(bytes)) return OrError<std::string>::failure(std::move(*error));
  std::string name(kTemporaryPrefix);
  // A byte of 200 gives 200 % 62 = 14, the letter "O". The name needs only to be unlikely to
  // collide; write_temporary deals with a collision.
  for (std::byte b : bytes) name.push_back(kAlphabet[std::to_integer<unsigned>(b) % kAlphabet.size()]);
  return name;
}

// Creates the temporary file beside the destination and writes and flushes every byte.
// Its path, or the system's text (nothing left behind).
OrError<fs::path> write_temporary(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
  int fd = -1;
  fs::path path;
  // Only a name already in use earns another try, 16 at the most; other errors end the save at
  // once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    auto name = temporary_name();
    if (!name.ok()) return OrError<fs::path>::failure(name.error());
    path = folder / name.value();
    // O_EXCL refuses an existing entry, a link included, so no other file is ever opened and
    // overwritten. The file has to be in the destination's folder because rename and link do not
    // cross file systems.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) return OrError<fs::path>::failure(system_text(errno));
  }
  if (fd < 0) return OrError<fs::path>::failure(system_text(EEXIST));
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    // One write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
    // byte 4 and asks for 6.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed on failure too, and the first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return OrError<fs::path>::failure(system_text(error));
  }
  return path;
}

}  // namespace

// ".ulg" alone passes, being exactly 4 bytes. A zero byte is refused because system calls stop at
// it: "a\0b.ulg" would be created as "a".
bool valid_log_file_name(std::string_view name) {
  return name.size() >= 4 && name.ends_with(".ulg") && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

OrError<fs::path> destination(const fs::path& folder, const std::string& file_name) {
  if (!valid_log_file_name(file_name)) return OrError<fs::path>::failure(kInvalidFileName);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return OrError<fs::path>::failure(kMissingFolder);
  return folder / file_name;
}

OrError<FcLogSaveResult> save(const fs::path& folder, const std::string& file_name,
                              const std::vector<std::uint8_t>& bytes, bool replace) {
  auto target = destination(folder, file_name);
  if (!target.ok()) return OrError<FcLogSaveResult>::failure(target.error());
  const fs::path& path = target.value();
  auto temporary = write_temporary(path.parent_path(), bytes);
  if (!temporary.ok()) return OrError<FcLogSaveResult>::failure(kCannotWrite + temporary.error());
  const fs::path& temp = temporary.value();
  if (replace) {
    // rename(2) replaces the destination in one step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      // Saved first, since unlink may change errno.
      const int error = errno;
      ::unlink(temp.c_str());
      return OrError<FcLogSaveResult>::failure(kCannotWrite + system_text(error));
    }
    return FcLogSaveResult{FcLogSaveStatus::saved, shown(path)};
  }
  // Placed only where nothing exists, the check and the placing one step: a rename that
  // never replaces, or a hard link where the file system has no such rename.
  int placed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  int error = placed == 0 ? 0 : errno;
  // EINVAL means the file system lacks the no-replace flag, ENOSYS that the kernel lacks the call.
  // link also fails with EEXIST on a taken name, so the rule holds on both routes.
  if (placed != 0 && (error == EINVAL || error == ENOSYS)) {
    placed = ::link(temp.c_str(), path.c_str());
    error = placed == 0 ? 0 : errno;
  }
  ::unlink(temp.c_str());
  // After a rename the temporary name is already gone and the unlink finds nothing; after a link
  // it removes the second name and the log stays under the first.
  if (placed == 0) return FcLogSaveResult{FcLogSaveStatus::saved, shown(path)};
  // A taken name is an expected outcome here, reported as skipped.
  if (error == EEXIST) return FcLogSaveResult{FcLogSaveStatus::skipped, shown(path)};
  return OrError<FcLogSaveResult>::failure(kCannotWrite + system_text(error));
}

OrError<std::vector<std::string>> conflicts(const fs::path& folder, const std::vector<std::string>& file_names) {
  std::vector<std::string> existing;
  // The folder is examined once per name, so an empty list succeeds even when the folder is
  // missing.
  for (const auto& name : file_names) {
    auto target = destination(folder, name);
    if (!target.ok()) return OrError<std::vector<std::string>>::failure(target.error());
    struct stat info {};
    if (::lstat(target.value().c_str(), &info) == 0) {
      existing.push_back(name);
    } else if (errno != ENOENT) {
      // Only ENOENT proves a name free. On another error, such as a denied lookup, the answer is
      // unknown and the call fails.
      return OrError<std::vector<std::string>>::failure(kCannotCheck + system_text(errno));
    }
  }
  return existing;
}

}  // namespace vantor_gateway::fc_log_files

// These match the extern lines at the end of the header; a save result is only written, so it has
// no reader.
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::fc_log_files::FcLogSavePolicy);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::fc_log_files::FcLogSavePolicy);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::fc_log_files::FcLogSaveResult);
