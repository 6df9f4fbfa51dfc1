#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantor::session_log {

inline constexpr std::string_view kSessionFilePrefix = "vantor-gcs-session-";
inline constexpr std::uint64_t kSessionFileCapBytes = 10'485'760;
inline constexpr std::uint64_t kSessionFileKeptBytes = 8'388'608;
inline constexpr std::size_t kSessionFilesKept = 10;

// A file opened for appending (created when missing); closes on destruction.
class AppendFile {
 public:
  AppendFile() = default;
  static AppendFile open(const std::filesystem::path& path, std::error_code& error);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool is_open() const { return fd_ >= 0; }
  std::error_code size(std::uint64_t& size_bytes) const;
  std::error_code write(std::string_view bytes) const;

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Appends `line` and "\n", first cutting the file to its last 8 MiB (from a line start)
// when it would pass 10 MiB; `file` is replaced by a new handle after such a cut.
std::error_code write_line(AppendFile& file, const std::filesystem::path& path, std::string_view line);

// Opens `path` for this one append, writes `line` and "\n", and closes it again.
std::error_code append_line_to(const std::filesystem::path& path, std::string_view line);

// One listing entry of the log folder with its last-write time.
struct ListedFile {
  std::filesystem::path path;
  std::filesystem::file_time_type last_write;
};

// The entries to delete so that only the `keep` newest remain; equal times keep the
// listing order.
std::vector<std::filesystem::path> retention_victims(std::vector<ListedFile> listed, std::size_t keep);

// Deletes all but the ten newest "vantor-gcs-session-" entries of `folder`, ignoring
// every error.
void prune_session_files(const std::filesystem::path& folder);

}  // namespace vantor::session_log
