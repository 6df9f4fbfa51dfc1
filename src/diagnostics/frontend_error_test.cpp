#include "diagnostics/frontend_error.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "diagnostics/tracing_log.hpp"
#include "platform/testing/temp_dir.hpp"
#include "session_log/session_log.hpp"

namespace vantor::diagnostics {
namespace {

using Json = nlohmann::ordered_json;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::wait_until;

std::vector<Json> json_lines_of(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(FrontendError, ReachesBothLogsRedactedAndCut) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (init_logging(dir.path())) ::_exit(2);
    if (session_log::detail::init_with_clock(dir.path(), "0.8.2", [] { return 1741940102; })) ::_exit(3);
    std::string long_message = "line one\nsharedSecret: \"hunter2\" then Bearer tok ";
    long_message += std::string(5000, 'm');
    record_frontend_error({"TypeError", long_message, "app.tsx"});
    flush_tracing_log();
    // Lines still queued when a process exits are lost: leave only once both arrived.
    const auto session = dir.path() / "vantor-gcs-session-20250314T081502Z.jsonl";
    const bool written = wait_until([&] {
      std::size_t tracing_lines = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("vantor-gcs.jsonl.")) {
          tracing_lines += json_lines_of(entry.path()).size();
        }
      }
      return json_lines_of(session).size() == 2 && tracing_lines == 1;
    });
    ::_exit(written ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto session = dir.path() / "vantor-gcs-session-20250314T081502Z.jsonl";
  ASSERT_EQ(json_lines_of(session).size(), 2u);
  const Json session_line = json_lines_of(session)[1];
  EXPECT_EQ(keys_of(session_line), (std::vector<std::string>{"ts", "event", "pid", "kind", "source", "message"}));
  EXPECT_EQ(session_line["event"], "frontend.error");
  EXPECT_EQ(session_line["kind"], "TypeError");
  EXPECT_EQ(session_line["source"], "app.tsx");
  const std::string session_message = session_line["message"];
  // The cut keeps 2048 characters, line break dropped, before the secrets are replaced.
  const std::string raw_cut_prefix = "line onesharedSecret: \"hunter2\" then Bearer tok ";
  EXPECT_EQ(session_message,
            "line one[REDACTED]\" then [REDACTED] " + std::string(2048 - raw_cut_prefix.size(), 'm'));
  EXPECT_EQ(session_message.find("hunter2"), std::string::npos);

  std::filesystem::path tracing;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("vantor-gcs.jsonl.")) tracing = entry.path();
  }
  ASSERT_FALSE(tracing.empty());
  ASSERT_EQ(json_lines_of(tracing).size(), 1u);
  const Json event = json_lines_of(tracing)[0];
  EXPECT_EQ(event["level"], "ERROR");
  EXPECT_EQ(event["target"], kDiagnosticsTarget);
  EXPECT_EQ(keys_of(event["fields"]), (std::vector<std::string>{"event", "kind", "source", "message"}));
  EXPECT_EQ(event["fields"]["event"], "frontend.error");
  EXPECT_EQ(event["fields"]["message"], session_message);
}

TEST(FrontendError, WithoutLogsNothingHappens) {
  record_frontend_error({"k", "m", "s"});  // neither log runs: lost silently, no failure
  EXPECT_FALSE(event_enabled(Level::error));
}

}  // namespace
}  // namespace vantor::diagnostics

namespace vantor::diagnostics {
namespace {

TEST(FrontendErrorReaders, RefuseMalformedReportsWithTheReaderText) {
  using Json = nlohmann::ordered_json;
  const auto ok = read_frontend_error_argument(
      Json{{"report", {{"kind", "k"}, {"message", "m"}, {"source", "s"}, {"stack", "ignored"}}}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().source, "s");

  const auto missing = read_frontend_error_argument(Json{{"report", {{"kind", "k"}, {"message", "m"}}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("missing field `source`"), std::string::npos) << missing.error().text;

  const auto number = read_frontend_error_argument(Json{{"report", {{"kind", 3}, {"message", "m"}, {"source", "s"}}}});
  EXPECT_FALSE(number.ok());
  EXPECT_TRUE(report_frontend_error(Json{{"report", {{"kind", 3}}}}).has_value());
  EXPECT_EQ(report_frontend_error(Json{{"report", {{"kind", "k"}, {"message", "m"}, {"source", "s"}}}}),
            std::nullopt);

  const auto twice = read_frontend_error_body(R"({"kind":"a","kind":"b","message":"m","source":"s"})");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().message.find("duplicate field `kind`"), std::string::npos) << twice.error().message;
  const auto body_missing = read_frontend_error_body(R"({"kind":"a","message":"m"})");
  ASSERT_FALSE(body_missing.ok());
  EXPECT_EQ(body_missing.error().message, "missing field `source`");
}

}  // namespace
}  // namespace vantor::diagnostics
