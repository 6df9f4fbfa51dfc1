#include "platform/heap_trim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/resident_memory.hpp"

namespace vantor::platform {
namespace {

using testing::resident_mib;

// A burst's small blocks, freed but for every 64th (so the freed pages lie between live
// ones and the heap's top cannot simply shrink), are given back by a trim; a second ask in
// the same second trims nothing, one a second later trims again.
TEST(HeapTrim, ABurstsFreedPagesGoBackAndTrimsComeAtMostOnceASecond) {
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
  const std::uint64_t before = heap_trims();
  EXPECT_FALSE(trim_heap_if_due()) << "a second trim within the second";
  EXPECT_EQ(heap_trims(), before);
  EXPECT_GT(heap_trim_due_in_ms(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(heap_trim_due_in_ms()));
  EXPECT_TRUE(trim_heap_if_due());
  EXPECT_EQ(heap_trims(), before + 1);
  EXPECT_LT(resident_mib() - quiet, 8.0) << "freed " << freed - quiet << " MiB, still held after the trim";
}

}  // namespace
}  // namespace vantor::platform
