#include "app/shell/settings_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "app/shell/settings_json.hpp"
#include "platform/atomic_file.hpp"
#include "text/utf8.hpp"

namespace vantor::app_shell {
namespace {

using SettingsResult = ShellResult<AppShellSettings>;

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Moves an unreadable settings file aside; every failure here is ignored, so the file is
// simply tried again at the next load.
void back_up(const std::filesystem::path& path) {
  std::filesystem::path backup = path;
  backup += ".bak";
  std::error_code ignored;
  std::filesystem::remove(backup, ignored);
  std::filesystem::rename(path, backup, ignored);
}

// Two saves writing the same folder at once would otherwise race on the file.
std::mutex g_save_mutex;

}  // namespace

SettingsResult load_settings_from_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return AppShellSettings{};
    return SettingsResult::failure(errno_text(error));
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return SettingsResult::failure(errno_text(error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Bytes that are not UTF-8 are damage like any other: the program must still start.
  std::optional<RawAppShellSettings> raw;
  if (text::is_valid_utf8(content)) raw = read_settings_text(content);
  if (!raw) {
    back_up(path);
    return AppShellSettings{};
  }
  return sanitize_settings(*raw);
}

SettingsResult load_settings_for_app(const HostAppHandle& host) {
  auto folder = app_config_dir(host);
  if (!folder) return SettingsResult::failure(folder.error());
  return load_settings_from_path(settings_path_from_dir(folder.value()));
}

SettingsResult save_settings_to_path(const std::filesystem::path& path, const AppShellSettings& settings) {
  const AppShellSettings sanitized = sanitize_settings(to_raw(settings));
  const std::string text = settings_file_text(sanitized);
  std::lock_guard lock(g_save_mutex);

  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return SettingsResult::failure(error.message());
  }

  if (auto failure = platform::write_file_atomically(path, text)) return SettingsResult::failure(*failure);
  return sanitized;
}

SettingsResult load_app_settings(const HostAppHandle& host) { return load_settings_for_app(host); }

SettingsResult save_app_settings(const HostAppHandle& host, GatewayHttpControl& gateway,
                                 const RawAppShellSettings& settings) {
  auto folder = app_config_dir(host);
  if (!folder) return SettingsResult::failure(folder.error());
  auto saved = save_settings_to_path(settings_path_from_dir(folder.value()), sanitize_settings(settings));
  if (!saved) return saved;

  const AppShellSettings& record = saved.value();
  const GatewayHttpStatus status = gateway.status();
  if (status.running && status.allow_lan == record.gateway_allow_lan && status.port == record.gateway_port) {
    return saved;
  }
  GatewayHttpConfig config{gateway.web_source(), std::nullopt, record.gateway_port, record.gateway_allow_lan};
  auto started = gateway.start_http(config);
  if (!started) return SettingsResult::failure(started.error());
  return saved;
}

}  // namespace vantor::app_shell
