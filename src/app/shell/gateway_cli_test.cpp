/*
 * Exercises the parser, the conversion into GatewayCliArgs and the log folder choice, comparing
 * messages word for word. The parser cases use the real option table, so a change to its names,
 * defaults or validator shows up here. The log folder test changes the process environment, so
 * nothing else may read those variables at the same time.
 */
#include "app/shell/gateway_cli.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vantor::gateway_cli {
namespace {

ParseOutcome parse(const std::vector<std::string>& arguments) {
  return parse_arguments(GatewayCliArgs::command(), arguments);
}

TEST(GatewayCli, DefaultsWithoutOptions) {
  const auto outcome = parse({});
  ASSERT_TRUE(outcome.matches.has_value());
  // The port arrives through the default text "5175" here, not through the field's initial value,
  // which is the same number.
  const auto args = GatewayCliArgs::from_arg_matches(*outcome.matches);
  EXPECT_FALSE(args.allow_lan);
  EXPECT_FALSE(args.no_discovery);
  EXPECT_EQ(args.port, 5175);
  EXPECT_FALSE(args.web_root.has_value());
  EXPECT_FALSE(args.dev_proxy.has_value());
}

TEST(GatewayCli, ReadsEveryOptionIncludingTheHiddenProxy) {
  // Mixes both spellings of a value, the following argument and the "=" form. The plus sign in
  // "+8080" passes the validator and is skipped again in the conversion.
  const auto outcome = parse({"--allow-lan", "--no-discovery", "--port", "+8080", "--web-root", "/srv/web",
                              "--dev-proxy=http://127.0.0.1:5173"});
  ASSERT_TRUE(outcome.matches.has_value()) << outcome.error;
  const auto args = GatewayCliArgs::from_arg_matches(*outcome.matches);
  EXPECT_TRUE(args.allow_lan);
  EXPECT_TRUE(args.no_discovery);
  EXPECT_EQ(args.port, 8080);
  EXPECT_EQ(args.web_root, std::filesystem::path("/srv/web"));
  EXPECT_EQ(args.dev_proxy, "http://127.0.0.1:5173");

  const std::string help = render_help(GatewayCliArgs::command());
  EXPECT_NE(help.find("Run the headless Vantor Gateway"), std::string::npos);
  EXPECT_NE(help.find("--port <PORT>"), std::string::npos);
  EXPECT_NE(help.find("--allow-lan"), std::string::npos);
  // The hidden option was parsed above; it is missing from the listing alone.
  EXPECT_EQ(help.find("dev-proxy"), std::string::npos);
}

TEST(GatewayCli, PortValuesAreChecked) {
  struct Case {
    const char* value;
    const char* error;  // empty: accepted
  };
  // Covers both ends of the range and the different messages. "70000" consists of digits and fails
  // on size, while " 80" shows that blanks are not trimmed.
  for (const Case& c : {Case{"0", "port must be between 1 and 65535"},
                        Case{"70000", "invalid TCP port: number too large to fit in target type"},
                        Case{"abc", "invalid TCP port: invalid digit found in string"},
                        Case{"-1", "invalid TCP port: invalid digit found in string"},
                        Case{"", "invalid TCP port: cannot parse integer from empty string"},
                        Case{" 80", "invalid TCP port: invalid digit found in string"},
                        Case{"+8080", ""}, Case{"65535", ""}, Case{"1", ""}}) {
    const PortOutcome outcome = parse_nonzero_port(c.value);
    EXPECT_EQ(outcome.error, c.error) << c.value;
    // A port is present exactly when the message is empty.
    EXPECT_EQ(outcome.port.has_value(), std::string(c.error).empty()) << c.value;
  }
  // Goes through the whole parser to show the validator's message wrapped with the value and the
  // usage text.
  const auto rejected = parse({"--port", "0"});
  ASSERT_FALSE(rejected.matches.has_value());
  EXPECT_EQ(rejected.error, "invalid value '0' for '--port <PORT>': port must be between 1 and 65535");
}

TEST(GatewayCli, UnknownOrMalformedArgumentsFail) {
  EXPECT_EQ(parse({"--verbose"}).error, "unexpected argument '--verbose' found");
  EXPECT_EQ(parse({"-p"}).error, "unexpected argument '-p' found");
  EXPECT_EQ(parse({"--port"}).error, "a value is required for '--port <PORT>' but none was supplied");
  EXPECT_EQ(parse({"--allow-lan=yes"}).error, "unexpected value 'yes' for '--allow-lan' found");
  EXPECT_EQ(parse({"--allow-lan", "--allow-lan"}).error, "the argument '--allow-lan' cannot be used multiple times");
  // The byte 0xFF never occurs in UTF-8. As the value of an option it reaches the check on
  // following arguments, not the one at the top of the loop.
  EXPECT_EQ(parse({"--web-root", "\xff"}).error, "invalid UTF-8 was detected in one or more arguments");
}

TEST(GatewayCli, HelpIsPrintedNotRefused) {
  const std::string help = render_help(GatewayCliArgs::command());
  // Help wins after valid options and before unknown ones: in the last case "--bogus" is never
  // read.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--port", "6000", "--help"}, {"--help", "--bogus"}}) {
    const ParseOutcome outcome = parse_arguments(GatewayCliArgs::command(), arguments);
    EXPECT_FALSE(outcome.matches.has_value());
    EXPECT_EQ(outcome.error, "");
    ASSERT_TRUE(outcome.help.has_value()) << arguments.back();
    EXPECT_EQ(*outcome.help, help);
  }
  EXPECT_NE(help.find("-h, --help"), std::string::npos);
  // What comes before it is still checked.
  EXPECT_EQ(parse_arguments(GatewayCliArgs::command(), {"--bogus", "--help"}).error,
            "unexpected argument '--bogus' found");
  EXPECT_EQ(parse_arguments(GatewayCliArgs::command(), {"--help=x"}).error, "unexpected value 'x' for '--help' found");
}

TEST(GatewayCli, UpdateReplacesOnlyTheGivenFields) {
  // Starts from values that differ from the defaults, so an unwanted overwrite would show.
  GatewayCliArgs args;
  args.port = 9000;
  args.web_root = "/old";
  const auto outcome = parse_arguments(GatewayCliArgs::command_for_update(), {"--allow-lan"});
  ASSERT_TRUE(outcome.matches.has_value());
  args.update_from_arg_matches(*outcome.matches);
  EXPECT_TRUE(args.allow_lan);
  EXPECT_EQ(args.port, 9000);  // the default "5175" was not named, so it does not replace
  EXPECT_EQ(args.web_root, std::filesystem::path("/old"));
}

TEST(GatewayCli, StandaloneLogFolder) {
  const char* saved_home = std::getenv("HOME");
  // Copies the text because setenv below may invalidate the pointer from getenv; afterwards
  // `saved_home` only tells whether the variable was set.
  const std::string home = saved_home ? saved_home : "";
  ::setenv("VANTOR_GATEWAY_LOG_DIR", "relative/logs", 1);
  EXPECT_EQ(standalone_log_dir(), std::filesystem::path("relative/logs"));
  ::setenv("VANTOR_GATEWAY_LOG_DIR", "", 1);
  // Set but empty counts as set, so there is no fallback to HOME.
  EXPECT_EQ(standalone_log_dir(), std::filesystem::path(""));
  ::unsetenv("VANTOR_GATEWAY_LOG_DIR");
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(standalone_log_dir(), std::filesystem::path("/home/op/.local/state/vantor-gcs/logs"));
  ::unsetenv("HOME");
  EXPECT_EQ(standalone_log_dir(), std::filesystem::temp_directory_path() / ".local/state/vantor-gcs/logs");
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace vantor::gateway_cli
