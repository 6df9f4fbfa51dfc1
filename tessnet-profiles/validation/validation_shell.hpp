#pragma once

// Validation of the shell profile: the window of a remote terminal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "org/tessnet/shell/v1/shell.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// The shell window in character cells, bounds included.
inline constexpr std::uint32_t kShellMinCols = 20;
inline constexpr std::uint32_t kShellMaxCols = 400;
inline constexpr std::uint32_t kShellMinRows = 5;
inline constexpr std::uint32_t kShellMaxRows = 200;

ValidationError validate_shell_open_request(
    const org::tessnet::shell::v1::ShellOpenRequest& request);
ValidationError validate_shell_resize_request(
    const org::tessnet::shell::v1::ShellResizeRequest& request);

// "SHELL_BUSY" gives 4; any other spelling gives nothing.
std::optional<std::int32_t> shell_error_from_name(std::string_view name);

}  // namespace tessnet::profiles
