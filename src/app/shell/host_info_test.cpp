/*
 * Checks what the console is told about its host, and what reaches xdg-open when a URL or the log
 * folder is opened. A fake host derives both folders from one optional path, and a fixture puts a
 * recording script ahead of the real opener on PATH, so tests read back its arguments from files.
 * PATH and XDG_CONFIG_HOME belong to the whole process, so a test that changes one puts the
 * earlier value back before it ends.
 */
#include "app/shell/host_info.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/testing/temp_dir.hpp"

namespace vantor::app_shell {
namespace {

using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

// Both folders hang on the one optional path: without it the log folder is missing too, which is
// how the tests reach both "unavailable" errors with a single host.
class FixedHost final : public HostAppHandle {
 public:
  explicit FixedHost(std::optional<std::filesystem::path> config) : config_(std::move(config)) {}
  std::optional<std::filesystem::path> app_config_dir() const override { return config_; }
  std::optional<std::filesystem::path> app_log_dir() const override {
    if (!config_) return std::nullopt;
    return *config_ / "logs";
  }
  std::string package_version() const override { return "0.8.2"; }

 private:
  std::optional<std::filesystem::path> config_;
};

// A stub xdg-open first on PATH: records its arguments, one a line, then exits with the
// status in the file "status" (0 when absent). No real browser or file manager starts.
class WithStubOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = bin_.path() / "xdg-open";
    // The record paths are written into the script as absolute text, so it depends on no variable
    // of its caller. Appending with >> lets several runs add up in one file, and "status" is read
    // at each run, so a test can change the exit code between two calls.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" >> \"" + record("count") + "\"\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + record("args") + "\"; done\n"
                       "[ -f \"" + record("status") + "\" ] && exit \"$(cat \"" + record("status") + "\")\"\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    saved_path_ = path ? path : "";
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string record(const char* name) const { return (bin_.path() / name).string(); }
  std::string args() const { return read_file(record("args")); }
  std::string count() const { return read_file(record("count")); }

  TempDir bin_;
  std::string saved_path_;
};

TEST(HostInfo, AnswersTheHostFoldersAndVersion) {
  FixedHost host(std::filesystem::path("/home/op/.config/com.vantor.gcs"));
  const auto info = get_host_info(host);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(to_json(info.value()).dump(),
            R"({"platform":"linux","appVersion":"0.8.2","configDir":"/home/op/.config/com.vantor.gcs",)"
            R"("logDir":"/home/op/.config/com.vantor.gcs/logs","isNative":true})");
  // The byte ff is not UTF-8, and dump() throws on such text by default, so the path has to be
  // repaired before it is dumped. The expected ef bf bd is U+FFFD, the replacement character.
  EXPECT_EQ(to_json(build_host_info(std::nullopt, std::filesystem::path("/x\xff"), "1.0.0")).dump(),
            "{\"platform\":\"linux\",\"appVersion\":\"1.0.0\",\"configDir\":null,\"logDir\":\"/x\xef\xbf\xbd\","
            "\"isNative\":true}");

  FixedHost nowhere(std::nullopt);
  EXPECT_EQ(get_host_info(nowhere).error(), "app config directory is unavailable");
  EXPECT_EQ(app_log_dir(nowhere).error(), "app log directory is unavailable");
  EXPECT_EQ(open_log_directory(nowhere), "app log directory is unavailable");
}

TEST(HostInfo, XdgFoldersKeepTheApplicationId) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  XdgHostApp host("0.8.2");
  EXPECT_EQ(host.app_config_dir(), std::filesystem::path("/cfg/com.vantor.gcs"));
  EXPECT_EQ(host.app_log_dir(), std::filesystem::path("/cfg/com.vantor.gcs/logs"));
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(WithStubOpener, OnlyHttpsUrlsWithoutWhiteSpaceAreOpened) {
  // The scheme is compared with its case, and white space reaches beyond ASCII: c2 a0 is the
  // no-break space and e3 80 80 the ideographic space. The literals are split before "b" because a
  // hex escape would take that letter as another digit.
  for (const char* refused : {"http://example.com", "HTTPS://example.com", "https://a b", "https://a\tb",
                              "https://a\xc2\xa0" "b", "https://a\xe3\x80\x80" "b", "https://a\n", "ftp://x", ""}) {
    EXPECT_EQ(open_external_url(refused), "only https urls are allowed") << refused;
  }
  // The script creates this file on its first run, so its absence proves that no refused URL
  // started the opener.
  EXPECT_FALSE(std::filesystem::exists(record("count")));

  // Characters special to a shell must arrive unchanged and in one argument; the count of 1 for
  // each run below shows that nothing was split or interpreted.
  const std::string url = "https://example.com/a?x=1&y=2|z^w;$(id)";
  EXPECT_EQ(open_external_url(url), std::nullopt);
  EXPECT_EQ(open_external_url("https://"), std::nullopt);
  EXPECT_EQ(count(), "1\n1\n");
  EXPECT_EQ(args(), url + "\nhttps://\n");

  write_file(record("status"), "3");
  EXPECT_EQ(open_external_url("https://example.com"), "failed to open url");
}

TEST_F(WithStubOpener, OpenLogDirectoryCreatesTheFolderFirst) {
  TempDir config;
  FixedHost host(config.path() / "com.vantor.gcs");
  EXPECT_EQ(open_log_directory(host), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(config.path() / "com.vantor.gcs" / "logs"));
  EXPECT_EQ(args(), (config.path() / "com.vantor.gcs" / "logs").string() + "\n");

  // The folder exists by now, so this failure comes from the opener's exit status alone.
  write_file(record("status"), "1");
  EXPECT_EQ(open_log_directory(host),
            "failed to open log directory: " + (config.path() / "com.vantor.gcs" / "logs").string());

  // A regular file stands where the configuration folder should be, so creating "logs" below it
  // fails. The stub would still exit with 1, yet the plain system text comes back, which shows
  // that the folder is created before the opener runs.
  write_file(config.path() / "blocker", "");
  FixedHost blocked(config.path() / "blocker");
  EXPECT_EQ(open_log_directory(blocked), "Not a directory");
}

TEST(HostInfo, MissingOpenerGivesTheSystemErrorText) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  // With an empty folder as the whole PATH the lookup of xdg-open finds nothing, and the text
  // expected is that of ENOENT.
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(open_external_url("https://example.com"), "No such file or directory");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantor::app_shell
