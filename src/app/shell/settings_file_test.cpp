/*
 * Runs loading and saving against real temporary folders, and the save command against fake
 * gateways. The loading tests separate three outcomes: values that are merely corrected, files
 * that are moved to the back-up, and read errors that are passed on. The saving tests look at the
 * exact text, at leftover files and at what survives a failure. The command tests check that the
 * gateway restarts only for a new port or LAN switch, and that overlapping saves leave file and
 * gateway on the same port.
 */
#include "app/shell/settings_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/atomic_file.hpp"

#include "app/shell/settings_json.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::app_shell {
namespace {

using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

// A save run to its end on a pool of its own thread.
ShellResult<AppShellSettings> save_now(const HostAppHandle& host, GatewayHttpControl& gateway,
                                       const RawAppShellSettings& settings) {
  // The coroutine runs on the pool's single thread while the calling thread blocks in get(), so a
  // gateway that blocks inside one save holds up no other caller of this function.
  boost::asio::thread_pool pool(1);
  // The optional makes the result default constructible, which co_spawn needs because it passes an
  // empty value along with an exception.
  auto save = [&]() -> boost::asio::awaitable<std::optional<ShellResult<AppShellSettings>>> {
    auto saving = save_app_settings(host, gateway, settings);
    co_return co_await std::move(saving);
  };
  // get() returns only once the coroutine has finished. That keeps the lambda and the references
  // it captured alive, since a coroutine lambda reads its captures from the lambda object and not
  // from a copy. An exception from the save is thrown again here.
  return *boost::asio::co_spawn(pool, save(), boost::asio::use_future).get();
}

// The log folder is missing on purpose: loading and saving settings ask for the configuration
// folder alone.
class FolderHost final : public HostAppHandle {
 public:
  explicit FolderHost(std::optional<std::filesystem::path> config) : config_(std::move(config)) {}
  std::optional<std::filesystem::path> app_config_dir() const override { return config_; }
  std::optional<std::filesystem::path> app_log_dir() const override { return std::nullopt; }
  std::string package_version() const override { return "0.8.2"; }

 private:
  std::optional<std::filesystem::path> config_;
};

// Serves as the gateway would: start_http replaces the status with the new port and LAN
// switch, or fails with a preset text.
class RecordingGateway final : public GatewayHttpControl {
 public:
  boost::asio::awaitable<GatewayHttpStatus> status() override { co_return current; }
  boost::asio::awaitable<GatewayWebSource> web_source() override { co_return StaticWebRoot{"/srv/gateway-web"}; }
  boost::asio::awaitable<ShellResult<GatewayHttpStatus>> start_http(GatewayHttpConfig config) override {
    // Recorded before the failure check, so failed attempts count as starts too.
    starts.push_back(config);
    if (fail_with) co_return ShellResult<GatewayHttpStatus>::failure(*fail_with);
    // Reached only on success. After a failed start the old port and LAN switch stay in place, so
    // the next save of the same values would still see a difference and try again.
    current = {true, config.allow_lan, config.port};
    co_return current;
  }

  // Matches the default settings, port 5175 without LAN, so saving the defaults first causes no
  // start.
  GatewayHttpStatus current{true, false, 5175};
  std::vector<GatewayHttpConfig> starts;
  std::optional<std::string> fail_with;
};

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted to make comparisons with a
  // fixed list possible.
  std::sort(names.begin(), names.end());
  return names;
}

// The test framework builds a new fixture for each test, so each one begins with an empty folder
// of its own.
class SettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return settings_path_from_dir(dir_.path()); }
  std::filesystem::path backup() const { return dir_.path() / "app-shell-settings.json.bak"; }
  TempDir dir_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  // Here even the parent folder is missing; the second load below has the folder but not the file.
  // Both must give defaults and leave the disk as it was.
  const auto loaded = load_settings_from_path(dir_.path() / "no" / "app-shell-settings.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), AppShellSettings{});
  ASSERT_TRUE(load_settings_from_path(path()).ok());
  EXPECT_TRUE(folder_names(dir_.path()).empty());
}

TEST_F(SettingsFile, SanitisedOnLoadButTheFileKeepsItsValues) {
  // A value of the right type but outside its set is corrected in memory only: 82 is read as 100,
  // while the file keeps 82 and the unknown key until a save replaces it.
  write_file(path(), R"({"uiScalePercent":82,"unknownKey":[1,2],"locale":"uk-UA"})");
  const auto loaded = load_settings_from_path(path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().ui_scale_percent, 100);
  EXPECT_EQ(loaded.value().locale, "uk-UA");
  EXPECT_EQ(read_file(path()), R"({"uiScalePercent":82,"unknownKey":[1,2],"locale":"uk-UA"})");
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(SettingsFile, UnreadableFilesGoToTheBackupAndDefaultsAreUsed) {
  // The samples cover wrong types, numbers too large for their field (70000 for 16 bits, 300 for
  // 8), text after the end, blank files, a top level that is no object, a null inside a nested
  // record, bytes that are not UTF-8, and repeated keys at various depths. One such fault discards
  // the whole file, not just the field.
  for (const std::string& text :
       {std::string(R"({"uiScalePercent":100.5})"), std::string(R"({"uiScalePercent":"100"})"),
        std::string(R"({"uiScalePercent":70000})"), std::string(R"({"locale":"en-US","locale":"uk-UA"})"),
        std::string(R"({"locale":"en-US"} x)"), std::string(""), std::string(" \n\t\r\n"), std::string("null"),
        std::string("[]"), std::string(R"({"sceneLayers":{"flightTrail":null}})"),
        std::string(R"({"glassStrengths":{"pointCloud":300}})"), std::string(R"({"entityLabels":{"a":1}})"),
        std::string("{\"locale\":\"en-US\xff\"}"),
        // A repeated key anywhere, free-form values included.
        std::string(R"({"endpointLabels":{"a":"x","a":"y"}})"), std::string(R"({"demoDisplay":1,"demoDisplay":2})"),
        std::string(R"({"demoDisplay":{"layout":{"k":1,"k":1}}})"), std::string(R"({"other":{"q":[{"z":0,"z":0}]}})")}) {
    write_file(path(), text);
    const auto loaded = load_settings_from_path(path());
    ASSERT_TRUE(loaded.ok()) << text;
    EXPECT_EQ(loaded.value(), AppShellSettings{}) << text;
    // The damaged file is renamed and not copied, so nothing is left under the settings name and
    // the next load takes the missing-file path.
    EXPECT_FALSE(std::filesystem::exists(path())) << text;
    EXPECT_EQ(read_file(backup()), text);  // each unreadable load replaces the back-up
  }
}

TEST_F(SettingsFile, ReadableVariantsLoad) {
  // The counterpart of the damaged samples: a null for a top-level key means not given, 150 fits
  // its 8-bit field and is lowered to 100, the other three strengths take their default of 60, and
  // an empty label is kept as a label.
  write_file(path(), " \r\n{\"sceneLayers\":{},\"demoDisplay\":null,\"glassStrengths\":{\"sceneSettings\":150},"
                     "\"entityLabels\":{\"uav-1\":\"\"},\"consoleLogLimit\":null} \n");
  const auto loaded = load_settings_from_path(path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().scene_layers, SceneLayerSettings{});
  EXPECT_FALSE(loaded.value().demo_display.has_value());
  EXPECT_EQ(loaded.value().glass_strengths, (GlassStrengthSettings{100, 60, 60, 60}));
  EXPECT_EQ(loaded.value().entity_labels, (LabelMap{{"uav-1", ""}}));
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(SettingsFile, OtherReadFailuresReturnTheSystemText) {
  // Opening or reading a directory as a file gives an error other than "not found", so the load
  // reports it. Such a path is not judged damaged and must not be moved aside.
  std::filesystem::create_directory(path());
  const auto loaded = load_settings_from_path(path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(path()));
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(SettingsFile, SaveWritesTwoSpaceJsonInDeclarationOrderAndNoTemporaryFile) {
  AppShellSettings settings;
  // Not an accepted locale, so the saved record and the file hold "zh-CN" instead; the caller gets
  // back what was written, not what it passed in.
  settings.locale = "fr-FR";
  settings.endpoint_labels = {{"b", "Bravo \"2\""}, {"a", "\xe5\x8c\x97"}};
  // The folder "nested" does not exist yet, so the save has to create it.
  const auto saved = save_settings_to_path(dir_.path() / "nested" / "app-shell-settings.json", settings);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value().locale, "zh-CN");
  const std::string text = read_file(dir_.path() / "nested" / "app-shell-settings.json");
  EXPECT_TRUE(text.starts_with("{\n  \"locale\": \"zh-CN\",\n  \"themeMode\": \"auto\",\n  \"uiScalePercent\": 100,\n"))
      << text;
  EXPECT_NE(text.find("  \"sceneLayers\": {\n    \"referenceBase\": true,\n"), std::string::npos);
  // The labels went in as b, a and come out sorted. The non-ASCII label is written as its UTF-8
  // bytes and not as an escape, while the quotes inside the other one are escaped.
  EXPECT_NE(text.find("  \"endpointLabels\": {\n    \"a\": \"\xe5\x8c\x97\",\n    \"b\": \"Bravo \\\"2\\\"\"\n  },\n"),
            std::string::npos);
  // A missing demo display is still written, as null. Loading turns that null back into an absent
  // value, which the equality below relies on.
  EXPECT_NE(text.find("  \"entityLabels\": {},\n  \"demoDisplay\": null\n}"), std::string::npos);
  // The text ends with the closing brace and has no final newline.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(folder_names(dir_.path() / "nested"), std::vector<std::string>{"app-shell-settings.json"});

  const auto reloaded = load_settings_from_path(dir_.path() / "nested" / "app-shell-settings.json");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded.value(), saved.value());
  // Writing the reloaded record gives the same bytes, so repeated saves without a change do not
  // alter the file.
  EXPECT_EQ(settings_file_text(reloaded.value()), text);
}

// Eight threads each save twenty times with a port of their own, 6000 to 6007. Which one comes
// last is open, so the test asks only that one whole record is left: a port below 6000 would mean
// defaults, and a back-up would mean that a torn file was read.
TEST_F(SettingsFile, OverlappingSavesLeaveOneCompleteFile) {
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop moves on while the thread runs; the
    // remaining captures are references that live until the joins below.
    savers.emplace_back([&, i] {
      AppShellSettings settings;
      settings.gateway_port = static_cast<std::uint16_t>(6000 + i);
      for (int round = 0; round < 20; ++round) ASSERT_TRUE(save_settings_to_path(path(), settings).ok());
    });
  }
  for (auto& saver : savers) saver.join();
  const auto loaded = load_settings_from_path(path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_GE(loaded.value().gateway_port, 6000);
  EXPECT_FALSE(std::filesystem::exists(backup()));
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"app-shell-settings.json"});
}

// Its first restart waits until released, so a second save can try to overtake it.
class HeldGateway final : public GatewayHttpControl {
 public:
  boost::asio::awaitable<GatewayHttpStatus> status() override {
    std::lock_guard lock(mutex_);
    // A save asks for the status after it has written its file, so this count tells the test how
    // many saves have come that far.
    ++calls_;
    changed_.notify_all();
    co_return current_;
  }
  boost::asio::awaitable<GatewayWebSource> web_source() override { co_return StaticWebRoot{"/srv/gateway-web"}; }
  // Blocks its own test thread only: each save runs on a pool of its own.
  boost::asio::awaitable<ShellResult<GatewayHttpStatus>> start_http(GatewayHttpConfig config) override {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so the status, the port and the release can still get through.
    // Only the first start waits, and the flag makes a release that came earlier count as well.
    if (starts_++ == 0) changed_.wait(lock, [&] { return released_; });
    current_ = {true, config.allow_lan, config.port};
    co_return current_;
  }
  // Waits (at most `limit`) until `status` has been asked `count` times.
  bool asked(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns the state of the condition at the end, so false means that the limit passed with too
    // few calls.
    return changed_.wait_for(lock, limit, [&] { return calls_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::uint16_t port() {
    std::lock_guard lock(mutex_);
    return current_.port;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int starts_ = 0;
  bool released_ = false;
  GatewayHttpStatus current_{true, false, 5175};
};

// The first save writes 6000 and is held in its restart. The second, with 7000, must stay in the
// queue and not even ask for the status. After the release it finds the gateway on 6000, restarts
// it without being held, and both sides end on 7000.
TEST_F(SettingsFile, OverlappingSaveCommandsLeaveTheFileAndTheGatewayAlike) {
  FolderHost host(dir_.path());
  HeldGateway gateway;
  RawAppShellSettings first = to_raw(AppShellSettings{});
  first.gateway_port = 6000;
  RawAppShellSettings second = first;
  second.gateway_port = 7000;

  std::thread a([&] { EXPECT_TRUE(save_now(host, gateway, first).ok()); });
  ASSERT_TRUE(gateway.asked(1, std::chrono::seconds(10)));  // the first save is restarting
  std::thread b([&] { EXPECT_TRUE(save_now(host, gateway, second).ok()); });
  // The second save waits for the whole first one; it must not reach the gateway meanwhile.
  EXPECT_FALSE(gateway.asked(2, std::chrono::milliseconds(200)));
  gateway.release();
  a.join();
  b.join();
  // Without one turn for the whole save, the file could hold 7000 from the second save while the
  // late first restart put the gateway back on 6000.
  EXPECT_EQ(load_app_settings(host).value().gateway_port, gateway.port());
  EXPECT_EQ(gateway.port(), 7000);
}

TEST_F(SettingsFile, TheTemporaryFileIsNotInheritedByStartedPrograms) {
  std::string temporary;
  // Called directly, because a complete save would already have renamed or removed the temporary
  // file. The test therefore owns the descriptor and the file, and closes and deletes them itself.
  const int fd = vantor::platform::create_temporary_beside(path(), temporary);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(temporary.starts_with(path().string() + ".tmp.")) << temporary;
  // With this flag the system closes the descriptor when another program is executed, so a program
  // started during a save does not keep the temporary file open.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  ::unlink(temporary.c_str());
}

TEST_F(SettingsFile, FailedSavesKeepTheOldFile) {
  // A regular file cannot hold a subfolder, so this save already fails while creating the folder,
  // before a temporary file is made.
  write_file(dir_.path() / "blocker", "");
  const auto no_folder = save_settings_to_path(dir_.path() / "blocker" / "app-shell-settings.json", {});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "Not a directory");

  // A directory in the settings file's place makes the rename fail; the temporary goes.
  std::filesystem::create_directories(path() / "inside");
  const auto rename_fails = save_settings_to_path(path(), {});
  ASSERT_FALSE(rename_fails.ok());
  EXPECT_EQ(rename_fails.error(), "Is a directory");
  // The list is exact: the directory is still in place, and no name with ".tmp." remains after the
  // failed rename.
  EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"app-shell-settings.json", "blocker"}));
}

TEST_F(SettingsFile, SaveCommandRestartsTheGatewayOnlyWhenNeeded) {
  FolderHost host(dir_.path());
  RecordingGateway gateway;
  RawAppShellSettings raw = to_raw(AppShellSettings{});

  ASSERT_TRUE(save_now(host, gateway, raw).ok());
  EXPECT_TRUE(gateway.starts.empty());  // already serving on 5175 without LAN

  // The same raw record is used from here on, so each step differs from the one before only in the
  // field that is set.
  raw.gateway_port = 6100;
  const auto saved = save_now(host, gateway, raw);
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(gateway.starts.size(), 1u);
  EXPECT_EQ(gateway.starts[0].port, 6100);
  EXPECT_FALSE(gateway.starts[0].allow_lan);
  // The save command passes no token of its own to the start.
  EXPECT_FALSE(gateway.starts[0].lan_access_token.has_value());
  EXPECT_EQ(std::get<StaticWebRoot>(gateway.starts[0].web_source).folder, "/srv/gateway-web");

  // The file is written before the restart is tried, so a failed restart makes the command fail
  // while the new values stay on disk.
  raw.gateway_allow_lan = true;
  gateway.fail_with = "port 6100 is in use";
  const auto failed = save_now(host, gateway, raw);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "port 6100 is in use");
  EXPECT_TRUE(load_app_settings(host).value().gateway_allow_lan);  // the file holds the new values
  // One successful start for the port and one failed start for the LAN switch.
  EXPECT_EQ(gateway.starts.size(), 2u);

  // Without a configuration folder the command stops before it writes a file or asks the gateway.
  FolderHost nowhere(std::nullopt);
  EXPECT_EQ(save_now(nowhere, gateway, raw).error(), "app config directory is unavailable");
  EXPECT_EQ(load_app_settings(nowhere).error(), "app config directory is unavailable");
}

// Each save after the first of a row: only a new LAN switch or port restarts the gateway;
// view preferences, labels and a stopped gateway with unchanged values do not.
TEST_F(SettingsFile, OnlyTheLanSwitchOrThePortRestartsTheGateway) {
  // A row holds one change to the default settings, whether the gateway is running when that
  // change is saved, and the number of starts expected.
  struct Case {
    const char* name;
    std::function<void(RawAppShellSettings&)> change;
    bool running;
    std::size_t restarts;
  };
  const std::vector<Case> cases{
      {"a glass value", [](RawAppShellSettings& s) { s.glass_strength = 20; }, true, 0},
      {"a label", [](RawAppShellSettings& s) { s.entity_labels = LabelMap{{"uav-1", "Alpha"}}; }, true, 0},
      {"the locale", [](RawAppShellSettings& s) { s.locale = "en-US"; }, true, 0},
      {"nothing, the gateway down", [](RawAppShellSettings&) {}, false, 0},
      {"the LAN switch", [](RawAppShellSettings& s) { s.gateway_allow_lan = true; }, true, 1},
      {"the port", [](RawAppShellSettings& s) { s.gateway_port = 6200; }, true, 1},
      {"the port, the gateway down", [](RawAppShellSettings& s) { s.gateway_port = 6300; }, false, 1},
  };
  // The rows share one folder, so each begins by saving the defaults over the previous row's file.
  // Its new gateway already reports 5175 without LAN, so that first save starts nothing and the
  // count belongs to the change alone.
  for (const Case& c : cases) {
    FolderHost host(dir_.path());
    RecordingGateway gateway;
    RawAppShellSettings raw = to_raw(AppShellSettings{});
    ASSERT_TRUE(save_now(host, gateway, raw).ok()) << c.name;
    // Only the running flag changes, while the port and LAN switch stay the same. The save command
    // compares just those two, so a stopped gateway stays stopped until one of them differs.
    gateway.current.running = c.running;
    c.change(raw);
    ASSERT_TRUE(save_now(host, gateway, raw).ok()) << c.name;
    EXPECT_EQ(gateway.starts.size(), c.restarts) << c.name;
    // The file must hold the change whether or not a restart followed.
    EXPECT_EQ(load_settings_for_app(host).value(), sanitize_settings(raw)) << c.name;
  }
}

}  // namespace
}  // namespace vantor::app_shell
