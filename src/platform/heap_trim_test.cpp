#include "platform/heap_trim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/resident_memory.hpp"

namespace vantor::platform {
namespace {

using testing::resident_mib;

// A burst's small blocks, freed but for every 64th (so the freed pages lie between live
// ones and the heap's top cannot simply shrink), are held until a trim and given back by it.
TEST(HeapTrim, ABurstsFreedPagesGoBackAtTheNextTrim) {
  std::this_thread::sleep_for(std::chrono::milliseconds(heap_trim_due_in_ms()));
  ASSERT_TRUE(trim_heap_if_due());
  const double quiet = resident_mib();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 64 * 1024; ++i) {
    blocks.emplace_back(new char[1024]);
    std::fill_n(blocks.back().get(), 1024, static_cast<char>(i));
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 64 != 0) blocks[i].reset();
  }
  const double freed = resident_mib();
  ASSERT_GT(freed - quiet, 48.0) << "the burst's pages were not kept";
  std::this_thread::sleep_for(std::chrono::milliseconds(heap_trim_due_in_ms()));
  while (!trim_heap_if_due()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(resident_mib() - quiet, 8.0) << "freed " << freed - quiet << " MiB, still held after the trim";
}

// However often it is asked, from however many threads, no two trims come less than a
// second apart.
TEST(HeapTrim, TrimsComeAtMostOnceASecond) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<Clock::time_point> trimmed;
  const std::uint64_t before = heap_trims();
  const auto until = Clock::now() + std::chrono::milliseconds(2500);
  std::vector<std::thread> askers;
  for (int n = 0; n < 4; ++n) {
    askers.emplace_back([&] {
      while (Clock::now() < until) {
        if (trim_heap_if_due()) {
          std::lock_guard lock(mutex);
          trimmed.push_back(Clock::now());
        }
      }
    });
  }
  for (auto& asker : askers) asker.join();
  ASSERT_FALSE(trimmed.empty());
  EXPECT_EQ(heap_trims() - before, trimmed.size());
  // Seconds apart within the 2.5 s of asking: three at the most.
  EXPECT_LE(trimmed.size(), 3u);
}

}  // namespace
}  // namespace vantor::platform
