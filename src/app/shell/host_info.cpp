/*
 * Describes the host as JSON and opens links and the log folder with the desktop's launcher. Both
 * opening functions return nothing on success and an error text otherwise, and they report a
 * failure to start the launcher before looking at its exit status.
 */
#include "app/shell/host_info.hpp"

#include "platform/launcher.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantor::app_shell {
namespace {

// File names on Linux may hold arbitrary bytes, while JSON text must be UTF-8. After the lossy
// decoding the text may no longer name the same folder, so use it for display.
std::optional<std::string> path_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  return text::decode_utf8_lossy(folder->native());
}

// Absent becomes null rather than a missing key, so the object has the same keys either way.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const HostInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["platform"] = info.platform;
  out["appVersion"] = info.app_version;
  out["configDir"] = optional_text(info.config_dir);
  out["logDir"] = optional_text(info.log_dir);
  out["isNative"] = info.is_native;
  return out;
}

HostInfo build_host_info(const std::optional<std::filesystem::path>& config_dir,
                         const std::optional<std::filesystem::path>& log_dir, std::string version) {
  return {kHostPlatform, std::move(version), path_text(config_dir), path_text(log_dir), true};
}

// Fails when either folder is absent, so a successful result from here has both texts although the
// fields are optional.
ShellResult<HostInfo> get_host_info(const HostAppHandle& host) {
  auto config = app_config_dir(host);
  if (!config) return ShellResult<HostInfo>::failure(config.error());
  auto logs = app_log_dir(host);
  if (!logs) return ShellResult<HostInfo>::failure(logs.error());
  return build_host_info(config.value(), logs.value(), host.package_version());
}

bool is_openable_url(std::string_view url) {
  return url.starts_with("https://") && text::is_valid_utf8(url) && !text::contains_white_space(url);
}

std::optional<std::string> open_external_url(std::string_view url) {
  if (!is_openable_url(url)) return "only https urls are allowed";
  const platform::ProgramOutcome outcome = platform::open_with_desktop(std::string(url));
  if (outcome.start_error) return *outcome.start_error;
  if (outcome.exit_status != 0) return "failed to open url";
  return std::nullopt;
}

std::optional<std::string> open_log_directory(const HostAppHandle& host) {
  auto folder = app_log_dir(host);
  if (!folder) return folder.error();
  std::error_code error;
  // A folder that already exists is no error here, so repeated calls work.
  std::filesystem::create_directories(folder.value(), error);
  if (error) return error.message();
  const platform::ProgramOutcome outcome = platform::open_with_desktop(folder.value().string());
  if (outcome.start_error) return *outcome.start_error;
  if (outcome.exit_status != 0) {
    return "failed to open log directory: " + text::decode_utf8_lossy(folder.value().native());
  }
  return std::nullopt;
}

}  // namespace vantor::app_shell
