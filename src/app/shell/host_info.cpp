#include "app/shell/host_info.hpp"

#include "platform/launcher.hpp"
#include "text/utf8.hpp"

namespace vantor::app_shell {
namespace {

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  return text::decode_utf8_lossy(folder->native());
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Decodes the character at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length && pos + k < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += length;
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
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

ShellResult<HostInfo> get_host_info(const HostAppHandle& host) {
  auto config = app_config_dir(host);
  if (!config) return ShellResult<HostInfo>::failure(config.error());
  auto logs = app_log_dir(host);
  if (!logs) return ShellResult<HostInfo>::failure(logs.error());
  return build_host_info(config.value(), logs.value(), host.package_version());
}

bool is_openable_url(std::string_view url) {
  if (!url.starts_with("https://") || !text::is_valid_utf8(url)) return false;
  for (std::size_t pos = 0; pos < url.size();) {
    if (is_white_space(next_code_point(url, pos))) return false;
  }
  return true;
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
