/*
 * Tests that the registry keeps the first value of each type, refuses more once frozen, and aborts
 * on a lookup of an unregistered type.
 */
#include "webview_host/state_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantor::webview_host {
namespace {

struct Gateway {
  int port = 0;
};

TEST(StateRegistry, OneValuePerTypeFrozenAtBuild) {
  StateRegistry registry;
  auto shared = std::make_shared<Gateway>(Gateway{5175});
  // The key is the pointer type, so this does not register Gateway itself.
  EXPECT_TRUE(registry.manage(shared));
  EXPECT_TRUE(registry.manage(std::string("clock")));
  EXPECT_FALSE(registry.manage(std::string("second")));
  EXPECT_EQ(registry.get<std::string>(), "clock");
  EXPECT_EQ(registry.get<std::shared_ptr<Gateway>>().get(), shared.get());  // a shared reference, not a copy
  EXPECT_EQ(registry.try_get<int>(), nullptr);
  registry.freeze();
  // No int is registered yet, so this refusal comes from the freeze and not from a duplicate.
  EXPECT_FALSE(registry.manage(42));
  EXPECT_EQ(registry.try_get<int>(), nullptr);
}

TEST(StateRegistryDeathTest, AnUnregisteredTypeStopsTheProcess) {
  StateRegistry registry;
  EXPECT_DEATH(registry.get<Gateway>(), "no managed state of type");
}

}  // namespace
}  // namespace vantor::webview_host
