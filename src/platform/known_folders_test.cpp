/*
 * Checks the folder lookup by changing the test process's own environment. The fixture clears HOME
 * and the four XDG variables before each test, so a result depends on what that test sets and not
 * on the machine or an earlier test.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vantor::platform {
namespace {

class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(KnownFolders, FollowTheXdgVariablesElseHome) {
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(user_config_home(), std::filesystem::path("/home/op/.config"));
  EXPECT_EQ(user_data_home(), std::filesystem::path("/home/op/.local/share"));
  EXPECT_EQ(user_state_home(), std::filesystem::path("/home/op/.local/state"));
  EXPECT_EQ(user_cache_home(), std::filesystem::path("/home/op/.cache"));

  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(user_config_home(), std::filesystem::path("/cfg"));
  // The relative value is passed over, so this folder still comes from HOME while the config
  // folder follows its variable.
  EXPECT_EQ(user_data_home(), std::filesystem::path("/home/op/.local/share"));
  ::setenv("XDG_CACHE_HOME", "/var/cache/op", 1);
  EXPECT_EQ(user_cache_home(), std::filesystem::path("/var/cache/op"));
}

TEST_F(KnownFolders, AbsentWithoutHome) {
  EXPECT_FALSE(user_config_home().has_value());
  ::setenv("HOME", "", 1);
  // HOME is set here, but an empty value counts as missing.
  EXPECT_FALSE(user_state_home().has_value());
}

}  // namespace
}  // namespace vantor::platform
