#include "app/shell/settings_file.hpp"

#include <stdlib.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <variant>

#include "app/shell/settings_json.hpp"
#include "async/async_mutex.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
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

// Held for a whole save (the file and the gateway brought in line with it) and for the
// back-up of a damaged file: two saves would otherwise leave the file on one port and the
// gateway on the other, and a back-up could move aside a file a save has just written.
std::mutex g_save_mutex;
// Saves with their gateway restart, one after the other.
async::AsyncMutex<std::monostate> g_save_turn;

// Reads and judges the file; `damaged` tells a file that is not valid settings.
SettingsResult read_settings_file(const std::filesystem::path& path, bool& damaged) {
  damaged = false;
  std::string content;
  if (const int error = platform::read_whole_file(path, content)) {
    if (error == ENOENT || error == ENOTDIR) return AppShellSettings{};
    return SettingsResult::failure(errno_text(error));
  }

  // Bytes that are not UTF-8 are damage like any other: the program must still start.
  std::optional<RawAppShellSettings> raw;
  if (text::is_valid_utf8(content)) raw = read_settings_text(content);
  if (!raw) {
    damaged = true;
    return AppShellSettings{};
  }
  return sanitize_settings(*raw);
}

SettingsResult write_settings_file(const std::filesystem::path& path, const AppShellSettings& settings);

}  // namespace

SettingsResult load_settings_from_path(const std::filesystem::path& path) {
  bool damaged = false;
  SettingsResult loaded = read_settings_file(path, damaged);
  if (!damaged) return loaded;
  // Judged again under the save lock, so that only the damaged file itself is moved aside.
  std::lock_guard lock(g_save_mutex);
  loaded = read_settings_file(path, damaged);
  if (damaged) back_up(path);
  return loaded;
}

SettingsResult load_settings_for_app(const HostAppHandle& host) {
  auto folder = app_config_dir(host);
  if (!folder) return SettingsResult::failure(folder.error());
  return load_settings_from_path(settings_path_from_dir(folder.value()));
}

SettingsResult save_settings_to_path(const std::filesystem::path& path, const AppShellSettings& settings) {
  std::lock_guard lock(g_save_mutex);
  return write_settings_file(path, settings);
}

namespace {

SettingsResult write_settings_file(const std::filesystem::path& path, const AppShellSettings& settings) {
  const AppShellSettings sanitized = sanitize_settings(to_raw(settings));
  const std::string text = settings_file_text(sanitized);

  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return SettingsResult::failure(error.message());
  }

  if (auto failure = platform::write_file_atomically(path, text)) return SettingsResult::failure(*failure);
  return sanitized;
}

}  // namespace

SettingsResult load_app_settings(const HostAppHandle& host) { return load_settings_for_app(host); }

boost::asio::awaitable<SettingsResult> save_app_settings(const HostAppHandle& host, GatewayHttpControl& gateway,
                                                         RawAppShellSettings settings) {
  auto folder = app_config_dir(host);
  if (!folder) co_return SettingsResult::failure(folder.error());
  // The turn covers the whole save with its restart; the file lock only the write.
  // Awaitables are made in statements of their own: gcc 12 destroys the temporaries of a
  // co_await operand twice.
  auto locking = g_save_turn.lock();
  auto turn = co_await std::move(locking);
  SettingsResult saved = [&] {
    std::lock_guard lock(g_save_mutex);
    return write_settings_file(settings_path_from_dir(folder.value()), sanitize_settings(settings));
  }();
  if (!saved) co_return saved;

  // Only a new LAN switch or port restarts the gateway: a restart makes a new LAN token and
  // logs every LAN browser out, and most saves change nothing but a view preference. A
  // gateway that is down keeps its last error until one of the two changes.
  const AppShellSettings& record = saved.value();
  auto asking = gateway.status();
  const GatewayHttpStatus status = co_await std::move(asking);
  if (status.allow_lan == record.gateway_allow_lan && status.port == record.gateway_port) co_return saved;
  auto resolving = gateway.web_source();
  GatewayWebSource source = co_await std::move(resolving);
  GatewayHttpConfig config{std::move(source), std::nullopt, record.gateway_port, record.gateway_allow_lan};
  auto pending = gateway.start_http(std::move(config));
  auto started = co_await std::move(pending);
  if (!started) co_return SettingsResult::failure(started.error());
  co_return saved;
}

}  // namespace vantor::app_shell
