/*
 * Turns the gateway's command line into typed settings in two stages. parse_arguments checks the
 * strings against an option table and yields text values by id, or a message, or the help text;
 * GatewayCliArgs then converts that text into its fields. Both stages rely on parse_nonzero_port,
 * the first through validate_port, so they agree on what a port is. The log folder comes from the
 * environment, not from an option.
 */
#include "app/shell/gateway_cli.hpp"

#include <algorithm>
#include <cstdlib>

#include "diagnostics/tracing_log.hpp"
#include "text/utf8.hpp"

namespace vantor::gateway_cli {
namespace {

bool is_valid_utf8(std::string_view text) { return text::is_valid_utf8(text); }

std::optional<std::string> validate_port(std::string_view value) {
  const PortOutcome outcome = parse_nonzero_port(value);
  if (outcome.port) return std::nullopt;
  return outcome.error;
}

ParseOutcome refused(std::string error) { return {std::nullopt, std::move(error), std::nullopt}; }

std::string usage_of(const OptionDefinition& option) {
  return "--" + option.long_name + (option.takes_value ? " <" + option.value_name + ">" : "");
}

}  // namespace

// Searches the named options and not `values`, so a filled-in default does not count as given.
bool ArgMatches::given(std::string_view id) const {
  return std::find(explicit_ids.begin(), explicit_ids.end(), id) != explicit_ids.end();
}

ParseOutcome parse_arguments(const CommandDefinition& command, const std::vector<std::string>& arguments) {
  ArgMatches matches;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!is_valid_utf8(argument)) return refused("invalid UTF-8 was detected in one or more arguments");
    // Ends the parse at once: arguments before this one have been checked, later ones are never
    // read.
    if (argument == "--help" || argument == "-h") return {std::nullopt, {}, render_help(command)};
    if (argument.starts_with("--help=")) {
      return refused("unexpected value '" + argument.substr(7) + "' for '--help' found");
    }
    // A bare "--" has size 2 and is refused like a positional argument; it does not end the
    // options.
    if (!argument.starts_with("--") || argument.size() == 2) {
      return refused("unexpected argument '" + argument + "' found");
    }
    std::string name = argument.substr(2);
    std::optional<std::string> inline_value;
    // Splits at the first '=', so "--web-root=a=b" gives the value "a=b", and "--web-root=" gives
    // an empty value, which differs from none. The value is copied before resize cuts it off.
    if (const auto equals = name.find('='); equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.resize(equals);
    }
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionDefinition& o) { return o.long_name == name; });
    if (option == command.options.end()) {
      return refused("unexpected argument '--" + name + "' found");
    }
    if (matches.given(option->id)) {
      return refused("the argument '" + usage_of(*option) + "' cannot be used multiple times");
    }
    std::string value = "true";
    if (option->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < arguments.size()) {
        // Takes the next argument even when it begins with dashes: "--web-root --help" stores
        // "--help". The increment makes the loop skip it, hence the separate UTF-8 check below.
        value = arguments[++i];
        if (!is_valid_utf8(value)) return refused("invalid UTF-8 was detected in one or more arguments");
      } else {
        return refused("a value is required for '" + usage_of(*option) + "' but none was supplied");
      }
      if (option->validate != nullptr) {
        if (auto problem = option->validate(value)) {
          return refused("invalid value '" + value + "' for '" + usage_of(*option) + "': " + *problem);
        }
      }
    } else if (inline_value) {
      return refused("unexpected value '" + *inline_value + "' for '" + usage_of(*option) + "' found");
    }
    matches.values[option->id] = value;
    matches.explicit_ids.push_back(option->id);
  }
  // Defaults bypass the validator and stay out of `explicit_ids`, so an update can tell them from
  // given values.
  for (const auto& option : command.options) {
    if (!matches.values.contains(option.id) && option.default_value) {
      matches.values[option.id] = *option.default_value;
    }
  }
  return {std::move(matches), {}, std::nullopt};
}

std::string render_help(const CommandDefinition& command) {
  std::string help = command.about + "\n\nUsage: " + command.name + " [OPTIONS]\n\nOptions:\n";
  for (const auto& option : command.options) {
    if (option.hidden) continue;
    help += "      " + usage_of(option);
    if (option.default_value) help += "  [default: " + *option.default_value + "]";
    help += "\n";
  }
  help += "  -h, --help  Print help\n";
  return help;
}

CommandDefinition GatewayCliArgs::command() {
  CommandDefinition command{"vantor_gateway", "Run the headless Vantor Gateway", "GatewayCliArgs", {}};
  // The ids must match the literals in from_arg_matches and update_from_arg_matches; an option
  // added here alone would parse but reach no field.
  command.options = {
      {"allow_lan", "allow-lan", "ALLOW_LAN", false, std::nullopt, false, nullptr},
      {"no_discovery", "no-discovery", "NO_DISCOVERY", false, std::nullopt, false, nullptr},
      {"port", "port", "PORT", true, "5175", false, &validate_port},
      {"web_root", "web-root", "WEB_ROOT", true, std::nullopt, false, nullptr},
      {"dev_proxy", "dev-proxy", "DEV_PROXY", true, std::nullopt, true, nullptr},
  };
  return command;
}

CommandDefinition GatewayCliArgs::command_for_update() { return command(); }

GatewayCliArgs GatewayCliArgs::from_arg_matches(const ArgMatches& matches) {
  GatewayCliArgs args;
  // Replays a present value as if it had been given, so defaults pass through the same conversion
  // as typed values. An id without a value leaves the field's initial value.
  for (const auto& id : {"allow_lan", "no_discovery", "port", "web_root", "dev_proxy"}) {
    if (!matches.values.contains(id)) continue;
    ArgMatches one;
    one.values[id] = matches.values.at(id);
    one.explicit_ids.push_back(id);
    args.update_from_arg_matches(one);
  }
  return args;
}

void GatewayCliArgs::update_from_arg_matches(const ArgMatches& matches) {
  // at() throws when an id is named without a value; parse_arguments records both together, and
  // hand-built matches must too.
  auto value = [&](const char* id) -> const std::string& { return matches.values.at(id); };
  if (matches.given("allow_lan")) allow_lan = value("allow_lan") == "true";
  if (matches.given("no_discovery")) no_discovery = value("no_discovery") == "true";
  if (matches.given("port")) {
    if (const auto checked = parse_nonzero_port(value("port")); checked.port) port = *checked.port;
  }
  if (matches.given("web_root")) web_root = std::filesystem::path(value("web_root"));
  if (matches.given("dev_proxy")) dev_proxy = value("dev_proxy");
}

PortOutcome parse_nonzero_port(std::string_view value) {
  if (!is_valid_utf8(value)) return {std::nullopt, "invalid UTF-8 was detected in one or more arguments"};
  if (value.empty()) return {std::nullopt, "invalid TCP port: cannot parse integer from empty string"};
  std::string_view digits = value;
  // Drops one sign: "+80" becomes "80", while "+" leaves nothing and "++80" fails on the second
  // plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {std::nullopt, "invalid TCP port: invalid digit found in string"};
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {std::nullopt, "invalid TCP port: invalid digit found in string"};
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit to keep the sum from overflowing: before a step `port` is at most
    // 65535, so the result is at most 655359. "70000" passes 7000 and stops at 70000.
    if (port > 65535) return {std::nullopt, "invalid TCP port: number too large to fit in target type"};
  }
  if (port == 0) return {std::nullopt, "port must be between 1 and 65535"};
  return {static_cast<std::uint16_t>(port), {}};
}

std::filesystem::path standalone_log_dir() {
  if (const char* folder = std::getenv("VANTOR_GATEWAY_LOG_DIR"); folder != nullptr) {
    return std::filesystem::path(folder);
  }
  const char* home = std::getenv("HOME");
  // With an error code the lookup returns an empty path on failure instead of throwing; the result
  // is then a relative folder.
  std::error_code ignored;
  const std::filesystem::path base =
      home != nullptr ? std::filesystem::path(home) : std::filesystem::temp_directory_path(ignored);
  return base / ".local/state/vantor-gcs/logs";
}

std::optional<std::string> init_standalone_logging() {
  return diagnostics::init_logging(standalone_log_dir());
}

}  // namespace vantor::gateway_cli
