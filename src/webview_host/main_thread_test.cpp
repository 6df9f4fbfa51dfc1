#include "webview_host/main_thread.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <new>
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

// Work of the main loop that runs out of memory is abandoned and counted; the loop and the
// work after it go on.
TEST(MainThread, PostedWorkThatFailsToAllocateEndsOnlyItself) {
  adopt_main_thread();
  const std::uint64_t before = main_loop_failures();
  bool after = false;
  post_to_main([] { throw std::bad_alloc(); });
  post_to_main([&after] { after = true; });
  for (int turns = 0; turns < 100 && !after; ++turns) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(after);
  EXPECT_EQ(main_loop_failures(), before + 1);
}

}  // namespace
}  // namespace vantor::webview_host
