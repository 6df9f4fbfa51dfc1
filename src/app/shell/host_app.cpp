/*
 * Derives the application's folders from the user's configuration home and, in the free functions,
 * turns an absent folder into a failure with a fixed message. No folder is created here.
 */
#include "app/shell/host_app.hpp"

#include "platform/known_folders.hpp"

namespace vantor::app_shell {

std::optional<std::filesystem::path> XdgHostApp::app_config_dir() const {
  auto base = platform::user_config_home();
  if (!base) return std::nullopt;
  return *base / kApplicationId;
}

std::optional<std::filesystem::path> XdgHostApp::app_log_dir() const {
  // Builds on the configuration folder, so a base of "/base" gives "/base/com.vantor.gcs/logs".
  auto config = app_config_dir();
  if (!config) return std::nullopt;
  return *config / "logs";
}

ShellResult<std::filesystem::path> app_config_dir(const HostAppHandle& host) {
  auto folder = host.app_config_dir();
  if (!folder) return ShellResult<std::filesystem::path>::failure("app config directory is unavailable");
  return *folder;
}

ShellResult<std::filesystem::path> app_log_dir(const HostAppHandle& host) {
  auto folder = host.app_log_dir();
  if (!folder) return ShellResult<std::filesystem::path>::failure("app log directory is unavailable");
  return *folder;
}

}  // namespace vantor::app_shell
