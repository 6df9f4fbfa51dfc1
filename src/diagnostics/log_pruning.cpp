#include "diagnostics/log_pruning.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "diagnostics/tracing_log.hpp"
#include "platform/thread_name.hpp"

namespace vantor::diagnostics {

std::vector<std::filesystem::path> prune_victims(std::vector<ListedLogFile> listed, std::uint64_t limit_bytes) {
  std::stable_sort(listed.begin(), listed.end(), [](const ListedLogFile& a, const ListedLogFile& b) {
    return a.last_write > b.last_write;
  });
  std::vector<std::filesystem::path> victims;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::uint64_t size = listed[i].size_bytes;
    if (i == 0) {
      total = size;
      continue;
    }
    const std::uint64_t next = total > UINT64_MAX - size ? UINT64_MAX : total + size;
    if (next > limit_bytes) {
      victims.push_back(listed[i].path);
    } else {
      total = next;
    }
  }
  return victims;
}

std::optional<std::string> prune_logs_with_limits(const std::filesystem::path& log_folder,
                                                  std::uint64_t limit_bytes) {
  std::error_code error;
  std::filesystem::directory_iterator it(log_folder, error);
  if (error) return error.message();
  std::vector<ListedLogFile> listed;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (it->path().filename().string().rfind(kTracingFilePrefix, 0) != 0) continue;
    std::error_code entry_error;
    const auto last_write = it->last_write_time(entry_error);
    if (entry_error) continue;
    // Directories report no size; they count as empty.
    std::uint64_t size = 0;
    if (it->is_regular_file(entry_error)) {
      size = it->file_size(entry_error);
      if (entry_error) continue;
    }
    listed.push_back({it->path(), last_write, size});
  }
  for (const auto& victim : prune_victims(std::move(listed), limit_bytes)) {
    if (!std::filesystem::remove(victim, error) && error) return error.message();
  }
  return std::nullopt;
}

std::optional<std::string> prune_logs(const std::filesystem::path& log_folder) {
  return prune_logs_with_limits(log_folder, kLogFolderLimitBytes);
}

void spawn_log_pruner(std::filesystem::path log_folder) {
  try {
    std::thread([folder = std::move(log_folder)] {
      platform::set_current_thread_name("vantor-log-pruner");
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(kLogPrunePeriodSeconds));
        (void)prune_logs(folder);
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the pruner the folder is pruned again at the next start.
  }
}

}  // namespace vantor::diagnostics
