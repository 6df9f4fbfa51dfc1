/*
 * Keeps append-only log files within bounds: lines go to the end of a file, an oversized file is
 * cut to its newest part, and old files in the folder are deleted. AppendFile owns one descriptor
 * and passes it on by move; write_line checks the size through it and swaps it for a new one when
 * the cap is passed. append_line_to opens a descriptor of its own, so it shares no handle with the
 * writer. Failures come back as error codes, except in pruning, which carries on without them.
 */
#include "session_log/session_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/read_file.hpp"

namespace vantor::session_log {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Close-on-exec: the writer's thread reads while another thread may be starting a process.
std::error_code read_whole(const std::filesystem::path& path, std::string& content) {
  if (const int error = platform::read_whole_file(path, content)) return {error, std::system_category()};
  return {};
}

std::error_code replace_content(const std::filesystem::path& path, std::string_view content) {
  // Truncates in place instead of renaming a new file over the old one, so descriptors already
  // open on the path still refer to the same file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code error;
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close(), which may overwrite errno.
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return error;
}

// A line and its newline go out in one write: the writer thread and a direct append (the
// panic line) share the file, and with O_APPEND only a single write lands whole, never
// split by the other's line.
std::string terminated(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  return bytes;
}

}  // namespace

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  error = fd < 0 ? last_error() : std::error_code();
  return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code AppendFile::size(std::uint64_t& size_bytes) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return last_error();
  size_bytes = static_cast<std::uint64_t>(info.st_size);
  return {};
}

std::error_code AppendFile::write(std::string_view bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // EINTR means that nothing was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code write_line(AppendFile& file, const std::filesystem::path& path, std::string_view line) {
  std::uint64_t size_bytes = 0;
  if (auto error = file.size(size_bytes)) return error;
  const std::uint64_t line_bytes = static_cast<std::uint64_t>(line.size()) + 1;
  // The sum stops at UINT64_MAX instead of wrapping to a small number that would pass the cap
  // check.
  const std::uint64_t total =
      size_bytes > UINT64_MAX - line_bytes ? UINT64_MAX : size_bytes + line_bytes;
  // A total of exactly 10,485,760 is still appended without a cut.
  if (total > kSessionFileCapBytes) {
    std::string content;
    if (auto error = read_whole(path, content)) return error;
    // A short file can get here when the line itself is huge; nothing is cut then, and the line is
    // written whole.
    if (content.size() > kSessionFileKeptBytes) {
      // For 10,485,700 bytes in rows of 100, the offset is 2,097,092; the next newline is at
      // 2,097,099, so the kept part starts at 2,097,100. Without a newline after the offset, the
      // cut falls exactly on it.
      std::size_t keep_from = content.size() - kSessionFileKeptBytes;
      const std::size_t newline = content.find('\n', keep_from);
      if (newline != std::string::npos) keep_from = newline + 1;
      if (auto error = replace_content(path, std::string_view(content).substr(keep_from))) return error;
    }
    std::error_code error;
    AppendFile reopened = AppendFile::open(path, error);
    if (error) return error;
    // Replaced only once the reopen has worked; until then the caller keeps its old handle.
    file = std::move(reopened);
  }
  return file.write(terminated(line));
}

// Does not check the cap, so the file may pass it here; the next write_line sees these bytes in
// the file size.
std::error_code append_line_to(const std::filesystem::path& path, std::string_view line) {
  std::error_code error;
  AppendFile file = AppendFile::open(path, error);
  if (error) return error;
  return file.write(terminated(line));
}

std::vector<std::filesystem::path> retention_victims(std::vector<ListedFile> listed, std::size_t keep) {
  std::stable_sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.last_write > b.last_write;
  });
  std::vector<std::filesystem::path> victims;
  // The list runs from newest to oldest, so with 15 entries and a `keep` of 10 the indexes 10 to
  // 14 go. A `keep` at or above the size yields nothing.
  for (std::size_t i = keep; i < listed.size(); ++i) victims.push_back(listed[i].path);
  return victims;
}

void prune_session_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  std::vector<ListedFile> listed;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.rfind(kSessionFilePrefix, 0) != 0) continue;
    std::error_code time_error;
    const auto last_write = it->last_write_time(time_error);
    // An entry whose time cannot be read is neither deleted nor counted among those kept.
    if (time_error) continue;
    listed.push_back({it->path(), last_write});
  }
  for (const auto& victim : retention_victims(std::move(listed), kSessionFilesKept)) {
    std::error_code ignored;
    std::filesystem::remove(victim, ignored);
  }
}

}  // namespace vantor::session_log
