#include "memory/uncached_copy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every size around the line and the short-copy limit, at every offset in a line of both
// ends: the bytes equal the source's, and nothing before or after the destination changes.
TEST(UncachedCopy, CopiesEveryByteAndNothingOutside) {
  constexpr std::size_t kGuard = 128;
  const std::vector<std::size_t> sizes = {0, 1, 63, 64, 255, 256, 257, 319, 320, 4096, 65'537, (1 << 20) + 13};
  for (const std::size_t size : sizes) {
    for (const std::size_t to_offset : {0, 1, 17, 63}) {
      for (const std::size_t from_offset : {0, 5, 32}) {
        std::vector<std::uint8_t> from(size + from_offset);
        for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 131 + 7);
        std::vector<std::uint8_t> to(size + to_offset + 2 * kGuard, 0xEE);
        std::uint8_t* destination = to.data() + kGuard + to_offset;
        vantor::memory::copy_uncached(destination, from.data() + from_offset, size);
        const auto where = "size " + std::to_string(size) + " at " + std::to_string(to_offset) + " from " + std::to_string(from_offset);
        for (std::size_t i = 0; i < size; ++i) {
          ASSERT_EQ(destination[i], from[from_offset + i]) << where << ", byte " << i;
        }
        for (std::size_t i = 0; i < kGuard + to_offset; ++i) ASSERT_EQ(to[i], 0xEE) << where << ", before " << i;
        for (std::size_t i = kGuard + to_offset + size; i < to.size(); ++i) ASSERT_EQ(to[i], 0xEE) << where << ", after " << i;
      }
    }
  }
}

}  // namespace
