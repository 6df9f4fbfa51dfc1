#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/shell_result.hpp"

namespace vantor::app_shell {

inline constexpr const char* kApplicationId = "com.vantor.gcs";

// What the app shell needs of the desktop host's application handle.
class HostAppHandle {
 public:
  virtual ~HostAppHandle() = default;
  // The per-user configuration folder of the application; absent when unknown.
  virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
  // The configuration folder joined with "logs"; absent when unknown.
  virtual std::optional<std::filesystem::path> app_log_dir() const = 0;
  // The program's version text, major.minor.patch.
  virtual std::string package_version() const = 0;
};

// The host's folders on Linux: the XDG configuration folder joined with the application
// id, and "logs" beneath it.
class XdgHostApp final : public HostAppHandle {
 public:
  explicit XdgHostApp(std::string version) : version_(std::move(version)) {}
  std::optional<std::filesystem::path> app_config_dir() const override;
  std::optional<std::filesystem::path> app_log_dir() const override;
  std::string package_version() const override { return version_; }

 private:
  std::string version_;
};

// The application configuration folder, or "app config directory is unavailable".
ShellResult<std::filesystem::path> app_config_dir(const HostAppHandle& host);
// The application log folder (not created), or "app log directory is unavailable".
ShellResult<std::filesystem::path> app_log_dir(const HostAppHandle& host);

}  // namespace vantor::app_shell
