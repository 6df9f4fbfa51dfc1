#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::gateway_cli {

// One long option of a command (written "--name"; no short letters).
struct OptionDefinition {
  std::string id;          // "allow_lan"
  std::string long_name;   // "allow-lan"
  std::string value_name;  // "ALLOW_LAN"
  bool takes_value = false;
  std::optional<std::string> default_value;
  bool hidden = false;
  // Checks a given value; returns the error message, or nothing when the value is fine.
  std::optional<std::string> (*validate)(std::string_view value) = nullptr;
};

struct CommandDefinition {
  std::string name;
  std::string about;
  std::string group;
  std::vector<OptionDefinition> options;
};

// Values by option id: flags map to "true"; `explicit_ids` holds the options the command
// line named (defaults are filled in but not named).
struct ArgMatches {
  std::map<std::string, std::string> values;
  std::vector<std::string> explicit_ids;
  bool given(std::string_view id) const;
};

struct ParseOutcome {
  std::optional<ArgMatches> matches;
  std::string error;  // the parser's message when `matches` and `help` are absent
  // "--help" or "-h" was given: print this on standard output and exit with status 0.
  std::optional<std::string> help;
};

// Parses `arguments` (without the program name) against `command`; "--help" and "-h",
// listed by the help, stop the parse with the help text.
ParseOutcome parse_arguments(const CommandDefinition& command, const std::vector<std::string>& arguments);

// The help listing; hidden options are left out.
std::string render_help(const CommandDefinition& command);

// The options of the headless gateway.
struct GatewayCliArgs {
  bool allow_lan = false;
  bool no_discovery = false;
  std::uint16_t port = 5175;
  std::optional<std::filesystem::path> web_root;
  std::optional<std::string> dev_proxy;

  static CommandDefinition command();
  static CommandDefinition command_for_update();
  static GatewayCliArgs from_arg_matches(const ArgMatches& matches);
  void update_from_arg_matches(const ArgMatches& matches);
};

struct PortOutcome {
  std::optional<std::uint16_t> port;
  std::string error;
};

// The check of the port option: 1 to 65535, decimal, an optional leading "+".
PortOutcome parse_nonzero_port(std::string_view value);

// VANTOR_GATEWAY_LOG_DIR as it is, else HOME (or the temporary folder) joined with
// ".local/state/vantor-gcs/logs".
std::filesystem::path standalone_log_dir();

// Starts the tracing log in `standalone_log_dir`; the error text on failure.
std::optional<std::string> init_standalone_logging();

}  // namespace vantor::gateway_cli
