#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::diagnostics {

inline constexpr std::uint64_t kLogFolderLimitBytes = 52'428'800;
inline constexpr std::uint64_t kLogPrunePeriodSeconds = 3600;

struct ListedLogFile {
  std::filesystem::path path;
  std::filesystem::file_time_type last_write;
  std::uint64_t size_bytes = 0;
};

// The files to delete, newest first kept while the running total stays within
// `limit_bytes`; the newest file is always kept, and equal times keep the listing order.
std::vector<std::filesystem::path> prune_victims(std::vector<ListedLogFile> listed, std::uint64_t limit_bytes);

// Deletes the daily tracing files of `log_folder` that do not fit `limit_bytes`. Stops at
// the first deletion that fails and returns its error text.
std::optional<std::string> prune_logs_with_limits(const std::filesystem::path& log_folder,
                                                  std::uint64_t limit_bytes);

// `prune_logs_with_limits` with 50 MiB.
std::optional<std::string> prune_logs(const std::filesystem::path& log_folder);

// Starts "vantor-log-pruner", which prunes `log_folder` once an hour, first an hour from now.
void spawn_log_pruner(std::filesystem::path log_folder);

}  // namespace vantor::diagnostics
