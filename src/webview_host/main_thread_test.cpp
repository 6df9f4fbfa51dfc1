#include "webview_host/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::webview_host {
namespace {

TEST(MainThreadDeathTest, WindowWorkOffTheMainThreadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  adopt_main_thread();
  EXPECT_TRUE(on_main_thread());
  require_main_thread("here");  // fine on the main thread
  EXPECT_DEATH(std::thread([] { require_main_thread("Window::evaluate_script"); }).join(),
               "Window::evaluate_script called off the main thread");
}

}  // namespace
}  // namespace vantor::webview_host
