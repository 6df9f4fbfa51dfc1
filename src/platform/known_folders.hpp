#pragma once

#include <filesystem>
#include <optional>

namespace vantor::platform {

// The per-user base folders of the XDG base directory rules: the variable when it holds
// an absolute path, else the usual folder under HOME; absent when neither is known.
std::optional<std::filesystem::path> user_config_home();  // XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> user_data_home();    // XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> user_state_home();   // XDG_STATE_HOME, ~/.local/state
std::optional<std::filesystem::path> user_cache_home();   // XDG_CACHE_HOME, ~/.cache

}  // namespace vantor::platform
