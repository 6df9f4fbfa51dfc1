/*
 * Checks the desktop command table against the expected list of 116 commands and against the
 * replies its rows give. The first three tests build the table and compare its names, modes, gaps
 * and declared arguments without running a row. The last test looks rows up by name, runs them
 * through `call`, which picks the inline or the spawned path from the row's mode, and compares the
 * text that `reply_text` makes of the outcome. The tests share no table: each builds its own, with
 * an executor declared first so that it is destroyed after the table whose rows use it.
 */
#include "lib/command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <set>

#include "lib/command_names_fixture.hpp"
#include "lib/commands.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using testing::kExpectedCommands;

// The rows the command table once ran inline that this program spawns on the blocking pool instead.
const std::set<std::string> kSpawnedByMend = {"download_update", "verify_update"};

// The rows whose subsystem has not landed yet (the desktop command handlers, by number in
// the console's table); each landing issue removes its own.
bool not_yet_registered(std::size_t number) {
  // The gateway's status and configure, and the monitor's life cycle and connections.
  static const std::set<std::size_t> monitor_rows = {30, 31, 32, 33, 34, 35, 36, 37, 42, 43, 95, 96, 97, 116};
  // Attachment, authority, vehicle commands, the UGV shortcuts and the planner.
  static const std::set<std::size_t> vehicle_rows = {44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 65, 66, 67, 77, 78};
  // Formations, teams and the endpoint's business.
  static const std::set<std::size_t> endpoint_team_rows = {68, 69, 70, 71, 72, 73, 74, 75, 76};
  // The remote shell; the endpoint's features, topics, configuration and runtime logs.
  const bool shell_row = number >= 38 && number <= 41;
  const bool endpoint_row = number >= 98 && number <= 115;
  // Cameras and live views; media assets; the flight controller's logs and the vehicle's
  // data files.
  const bool camera_row = number >= 79 && number <= 84;
  const bool media_asset_row = number >= 85 && number <= 88;
  const bool fc_log_row = number >= 57 && number <= 64;
  const bool data_file_row = number >= 89 && number <= 94;
  // A row counts as missing only if its number is 30 or more and no group above claims it, so
  // naming a row in a group demands its registration. Number 98 falls in `endpoint_row` and gives
  // false. The groups together cover 30 to 116 without a hole, so no row of the expected list may
  // be absent; taking a number out of its group makes the test expect that row to be missing.
  return number >= 30 && !monitor_rows.contains(number) && !vehicle_rows.contains(number) &&
         !endpoint_team_rows.contains(number) && !shell_row && !endpoint_row && !camera_row && !media_asset_row &&
         !fc_log_row && !data_file_row;
}

TEST(CommandTable, EveryRowIsANameOfTheConsolesTableWithItsMode) {
  async::Executor executor(1, 1);
  const CommandTable table = build_command_table(executor);
  std::map<std::string, CommandMode> expected;
  // `emplace` drops a name that is already there, so the size check below fails on a duplicate in
  // the expected list as well as on a wrong length.
  for (const auto& row : kExpectedCommands) expected.emplace(row.name, row.mode);
  ASSERT_EQ(expected.size(), 116u);
  // Walks the registered rows, so this test catches unknown names and wrong modes; an expected row
  // that is absent from the table passes here and is caught by the next test.
  for (const auto& name : table.names()) {
    // Must stop the test on an unknown name, because `expected.at(name)` below would throw for it.
    ASSERT_TRUE(expected.contains(name)) << name;
    const CommandMode want = kSpawnedByMend.contains(name) ? CommandMode::spawned : expected.at(name);
    EXPECT_EQ(table.find(name)->mode, want) << name;
  }
}

TEST(CommandTable, ListsTheNamesNotYetRegistered) {
  async::Executor executor(1, 1);
  const CommandTable table = build_command_table(executor);
  std::vector<std::string> missing;
  std::vector<std::string> expected_missing;
  for (std::size_t i = 0; i < kExpectedCommands.size(); ++i) {
    const std::string name(kExpectedCommands[i].name);
    if (table.find(name) == nullptr) missing.push_back(name);
    // Row numbers start at 1 and the index at 0, hence `i + 1`. Both lists are filled in this one
    // loop, so they share the order of the expected list and can be compared as vectors.
    if (not_yet_registered(i + 1)) expected_missing.push_back(name);
  }
  std::string listed;
  for (const auto& name : missing) listed += name + " ";
  std::cout << missing.size() << " commands not yet registered: " << listed << "\n";
  EXPECT_EQ(missing, expected_missing);
}

TEST(CommandTable, RowsDeclareTheirArgumentsInReadingOrder) {
  async::Executor executor(1, 1);
  const CommandTable table = build_command_table(executor);
  // Writes each argument as key:kind with a question mark when it is optional, so an optional
  // `timeoutSecs` of kind `u64` reads `timeoutSecs:u64?`. The name must be a registered one, since
  // the result of `find` is used directly.
  auto keys = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& spec : table.find(name)->arguments) out.push_back(spec.key + ":" + spec.kind + (spec.optional ? "?" : ""));
    return out;
  };
  // The order is part of the check, because the first required key that is absent decides the
  // error a caller sees. The parentheses around the expected vectors keep the macro from splitting
  // them at their commas.
  EXPECT_EQ(keys("save_app_settings"), (std::vector<std::string>{"app:app", "gateway:gateway", "settings:record"}));
  EXPECT_EQ(keys("ble_scan_start"), (std::vector<std::string>{"ble:ble", "prefix:text", "timeoutSecs:u64?"}));
  EXPECT_EQ(keys("ble_wifi_provision"), (std::vector<std::string>{"ble:ble", "ssid:text", "password:text?"}));
  EXPECT_EQ(keys("report_startup_ready"), (std::vector<std::string>{"clock:clock", "metrics:record?"}));
  EXPECT_EQ(keys("record_session_event"), (std::vector<std::string>{"event:text", "fields:json?"}));
  EXPECT_EQ(keys("export_update_logs"), std::vector<std::string>{});
  EXPECT_EQ(keys("tessnet_monitor_start"), (std::vector<std::string>{"gateway:gateway", "config:record"}));
  EXPECT_EQ(keys("tessnet_monitor_connect_endpoint"),
            (std::vector<std::string>{"gateway:gateway", "remoteIp:text", "remoteTcpPort:u16"}));
  EXPECT_EQ(keys("tessnet_monitor_select_discovered_device"), (std::vector<std::string>{"gateway:gateway", "deviceId:text"}));
  EXPECT_EQ(keys("vantor_gateway_configure"), (std::vector<std::string>{"gateway:gateway", "update:record"}));
  EXPECT_EQ(keys("tessnet_monitor_stop"), std::vector<std::string>{"gateway:gateway"});
  CommandTable twice;
  EXPECT_TRUE(twice.add(inline_command("x", [] {})));
  // A name can be added once; the second `add` reports false, which is how two families claiming
  // the same name would show.
  EXPECT_FALSE(twice.add(inline_command("x", [] {})));
}

// Runs one row without a window: inline rows on this thread, spawned ones on a context.
IpcOutcome call(const CommandDescriptor& row, ordered_json args) {
  Invocation invocation;
  invocation.command = row.name;
  invocation.args = std::move(args);
  if (row.mode == CommandMode::inline_call) return row.run_inline(invocation);
  boost::asio::io_context io;
  // The closure holds its captures by reference and the coroutine reads them through it, so `run`,
  // `invocation` and `row` must all live until `io.run()` returns. They do, as the context is run
  // inside this function.
  auto run = [&]() -> boost::asio::awaitable<std::optional<IpcOutcome>> {
    auto pending = row.run_spawned(invocation);
    co_return co_await std::move(pending);
  };
  auto done = boost::asio::co_spawn(io, run(), boost::asio::use_future);
  // Has to come before `done.get()`: this thread is the only one driving the context, so waiting
  // on the future first would block forever. An exception thrown in the coroutine is rethrown by
  // `get`.
  io.run();
  return *done.get();
}

// A success is dumped as JSON, so a string keeps its quotes and an empty result reads `null`. A
// successful string therefore cannot be mistaken for a failure, which starts with a bare `error:
// `.
std::string reply_text(const IpcOutcome& outcome) { return outcome.ok() ? outcome.value().dump() : "error: " + outcome.error(); }

// The argument reader through rows of the real table (those that need no shared object)
// and a few rows made the same way for what the landed rows do not show.
TEST(CommandTable, ArgumentsAreReadByTheRules) {
  platform::testing::TempDir state;
  ::setenv("VANTOR_UPDATER_STATE_DIR", state.path().c_str(), 1);
  async::Executor executor(1, 1);
  CommandTable table = build_command_table(executor);
  // Echoes the key it was given, so a reply of `"uav-1"` shows that the text reached the handler
  // unchanged.
  table.add(inline_command(
      "probe_select_vehicle", [](std::string key) { return ordered_json(key); }, arg<std::string>("vehicleKey")));
  // Shows the limits of a 16-bit port: 65536 is refused before the handler runs, while 0 is read
  // and echoed.
  table.add(inline_command(
      "probe_connect_endpoint", [](std::string ip, std::uint16_t port) { return ordered_json::array({ip, port}); },
      arg<std::string>("remoteIp"), arg<std::uint16_t>("remoteTcpPort")));

  struct Case {
    std::string command;
    // Braced pairs become a JSON object; an empty object or an array has to be spelled out with
    // `object()` or `array()`.
    ordered_json args;
    std::string reply;
  };
  // Some errors come from reading the arguments and name the key and the command; others, such as
  // `release id is required` for a blank id, come from the command once its arguments have been
  // read. Extra keys are ignored, and null is refused for a required string but accepted for the
  // optional `fields`.
  const std::vector<Case> cases = {
      {"probe_select_vehicle", ordered_json::object(),
       "error: invalid args `vehicleKey` for command `probe_select_vehicle`: command "
       "probe_select_vehicle missing required key vehicleKey"},
      {"probe_select_vehicle", {{"vehicleKey", nullptr}},
       "error: invalid args `vehicleKey` for command `probe_select_vehicle`: invalid type: null, expected a "
       "string"},
      {"probe_select_vehicle", {{"vehicleKey", "uav-1"}, {"extra", 5}}, "\"uav-1\""},
      {"tessnet_fc_log_progress", {{"vehicleKey", "v"}, {"id", "12"}},
       "error: invalid args `id` for command `tessnet_fc_log_progress`: invalid type: string \"12\", expected i32"},
      // The real row: a log never read is [0, 0].
      {"tessnet_fc_log_progress", {{"vehicleKey", "v"}, {"id", 12}, {"more", true}}, "[0,0]"},
      {"tessnet_fc_log_reveal_directory", {{"directory", state.path().string() + "/none"}}, "error: 保存目录不存在"},
      {"tessnet_fc_log_reveal_directory", ordered_json::object(),
       "error: invalid args `directory` for command `tessnet_fc_log_reveal_directory`: command "
       "tessnet_fc_log_reveal_directory missing required key directory"},
      // The first required key decides, whatever comes after it.
      {"tessnet_fc_log_progress", {{"id", "x"}},
       "error: invalid args `vehicleKey` for command `tessnet_fc_log_progress`: command tessnet_fc_log_progress "
       "missing required key vehicleKey"},
      {"probe_connect_endpoint", {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 65536}},
       "error: invalid args `remoteTcpPort` for command `probe_connect_endpoint`: invalid value: integer "
       "`65536`, expected u16"},
      {"probe_connect_endpoint", {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 0}}, "[\"127.0.0.1\",0]"},
      // An array is no object: every key counts as absent.
      {"stage_update", ordered_json::array({"r1"}),
       "error: invalid args `releaseId` for command `stage_update`: command stage_update missing required key "
       "releaseId"},
      {"download_update", {{"releaseId", nullptr}},
       "error: invalid args `releaseId` for command `download_update`: invalid type: null, expected a string"},
      {"stage_update", {{"releaseId", "  "}}, "error: release id is required"},
      {"verify_update", {{"releaseId", ""}}, "error: release id is required"},
      {"report_frontend_error", {{"report", {{"kind", "k"}}}},
       "error: invalid args `report` for command `report_frontend_error`: missing field `message`"},
      {"record_session_event", {{"event", "ui.opened"}, {"fields", nullptr}}, "null"},
      {"report_startup_trace_point", {{"point", 3}},
       "error: invalid args `point` for command `report_startup_trace_point`: invalid type: integer `3`, expected "
       "struct FrontendStartupTracePoint"},
      {"open_external_url", {{"url", "http://example.com"}}, "error: only https urls are allowed"},
      {"check_for_updates", ordered_json::object(),
       "error: invalid args `request` for command `check_for_updates`: command check_for_updates missing required "
       "key request"},
  };
  for (const auto& c : cases) {
    const CommandDescriptor* row = table.find(c.command);
    ASSERT_NE(row, nullptr) << c.command;
    EXPECT_EQ(reply_text(call(*row, c.args)), c.reply) << c.command << " " << c.args.dump();
  }
  // This row declares no arguments, so an array in place of an object does no harm. Only success
  // is checked, not the value.
  const IpcOutcome logs = call(*table.find("export_update_logs"), ordered_json::array());
  ASSERT_TRUE(logs.ok()) << logs.error();
  ::unsetenv("VANTOR_UPDATER_STATE_DIR");
}

}  // namespace
}  // namespace vantor::desktop
