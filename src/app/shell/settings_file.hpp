#pragma once

#include <filesystem>
#include <string>

#include "app/shell/gateway_control.hpp"
#include "app/shell/host_app.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/shell_result.hpp"

namespace vantor::app_shell {

// Reads the settings file leniently: a missing file gives the defaults; a file that is
// not valid settings (not UTF-8 either) is moved to "<name>.bak" and the defaults are
// returned. Never creates or rewrites the file.
ShellResult<AppShellSettings> load_settings_from_path(const std::filesystem::path& path);

// `load_settings_from_path` on the host's configuration folder.
ShellResult<AppShellSettings> load_settings_for_app(const HostAppHandle& host);

// Writes the sanitised record whole through a unique temporary file beside the settings
// file, flushed to disk and renamed over it; saves of the process run one at a time.
ShellResult<AppShellSettings> save_settings_to_path(const std::filesystem::path& path,
                                                    const AppShellSettings& settings);

// The console's commands. A save brings the gateway's HTTP server in line with the saved
// port and LAN switch, restarting it only when it is not serving with both; saves take
// turns for the whole save, the restart included (an asynchronous lock, so a waiting save
// blocks no thread), so overlapping saves end with the file and the gateway on the same
// values.
ShellResult<AppShellSettings> load_app_settings(const HostAppHandle& host);
boost::asio::awaitable<ShellResult<AppShellSettings>> save_app_settings(const HostAppHandle& host,
                                                                        GatewayHttpControl& gateway,
                                                                        RawAppShellSettings settings);

}  // namespace vantor::app_shell
