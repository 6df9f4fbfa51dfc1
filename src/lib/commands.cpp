/*
 * Fills one empty table by handing it to each family's register function in turn, then returns it.
 * Only the updater rows take the executor, which must stay alive while they can run.
 */
#include "lib/commands.hpp"

namespace vantor::desktop {

CommandTable build_command_table(async::Executor& executor) {
  CommandTable table;
  register_app_shell_commands(table);
  register_ble_commands(table);
  register_updater_commands(table, executor);
  register_monitor_commands(table);
  register_endpoint_team_commands(table);
  register_endpoint_commands(table);
  register_shell_commands(table);
  register_vehicle_commands(table);
  register_camera_commands(table);
  register_data_file_commands(table);
  register_fc_log_commands(table);
  register_media_commands(table);
  return table;
}

}  // namespace vantor::desktop
