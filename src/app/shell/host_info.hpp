#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/host_app.hpp"
#include "app/shell/shell_result.hpp"

namespace vantor::app_shell {

inline constexpr const char* kHostPlatform = "linux";

// What the console learns about the host it runs in.
struct HostInfo {
  std::string platform;
  std::string app_version;
  std::optional<std::string> config_dir;
  std::optional<std::string> log_dir;
  bool is_native = true;
};

nlohmann::ordered_json to_json(const HostInfo& info);

HostInfo build_host_info(const std::optional<std::filesystem::path>& config_dir,
                         const std::optional<std::filesystem::path>& log_dir, std::string version);

// The console commands; each returns its error text, or nothing on success.
ShellResult<HostInfo> get_host_info(const HostAppHandle& host);
std::optional<std::string> open_external_url(std::string_view url);
std::optional<std::string> open_log_directory(const HostAppHandle& host);

// Whether `url` may be opened: "https://" exactly, then no white space anywhere.
bool is_openable_url(std::string_view url);

}  // namespace vantor::app_shell
