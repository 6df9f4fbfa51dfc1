/*
 * Works out per-user base folders from the environment on each call, with no caching. One helper
 * applies the same fallback for all four, and it neither checks that a folder exists nor creates
 * it.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string>

namespace vantor::platform {
namespace {

std::optional<std::filesystem::path> base_folder(const char* variable, const char* under_home) {
  // An empty variable gives an empty path, which is not absolute, so it falls through to HOME as a
  // relative one does.
  if (const char* value = std::getenv(variable); value != nullptr) {
    std::filesystem::path folder(value);
    // Relative values are invalid by the XDG rules and are ignored.
    if (folder.is_absolute()) return folder;
  }
  const char* home = std::getenv("HOME");
  // An empty HOME would otherwise give the relative path .config, which depends on the working
  // directory.
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / under_home;
}

}  // namespace

std::optional<std::filesystem::path> user_config_home() {
  return base_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_home() {
  return base_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_state_home() {
  return base_folder("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> user_cache_home() {
  return base_folder("XDG_CACHE_HOME", ".cache");
}

}  // namespace vantor::platform
