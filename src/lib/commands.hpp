#pragma once

// The rows of the command table, registered by the subsystem that owns each family.

#include "async/executor.hpp"
#include "lib/command_table.hpp"

namespace vantor::desktop {

// Host information, settings, links and the log folder, error and session reports, the
// start-up reports, and the Bluetooth window's open and close.
void register_app_shell_commands(CommandTable& table);
// The nine Bluetooth commands on the managed `BleController`.
void register_ble_commands(CommandTable& table);
// The nine update commands; the check, the download and the verification run on the
// executor's blocking pool.
void register_updater_commands(CommandTable& table, async::Executor& executor);

// The gateway's status and configure, and the monitor's life cycle, connections and
// selections: each row awaits the gateway operation its route runs too.
void register_monitor_commands(CommandTable& table);
// Formations, teams and the endpoint's business (endpoint_team_commands.cpp).
void register_endpoint_team_commands(CommandTable& table);

// The endpoint's features, topics, runtime logs and configuration.
void register_endpoint_commands(CommandTable& table);
// The remote shell's open, write, resize and close.
void register_shell_commands(CommandTable& table);
void register_vehicle_commands(CommandTable& table);
// Cameras: list, photo, recording start and stop, live view open and close.
void register_camera_commands(CommandTable& table);
// The vehicle's data files: list, download, cancel, export, partial read, upload.
void register_data_file_commands(CommandTable& table);
// The flight controller's logs: list, read, pull, progress, save, conflicts, folders.
void register_fc_log_commands(CommandTable& table);
// Media assets: the catalog, the cached copy, the cancel and the export.
void register_media_commands(CommandTable& table);

// Every row that has landed.
CommandTable build_command_table(async::Executor& executor);

}  // namespace vantor::desktop
