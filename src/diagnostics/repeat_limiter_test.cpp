#include "diagnostics/repeat_limiter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantor::diagnostics {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatLimiter::Clock;

TEST(RepeatLimiter, TheFirstLinesInFullThenOneAnIntervalWithTheCountAndAQuietKeyStartsAfresh) {
  RepeatLimiter limiter(3, 10s, 8);
  const Clock::time_point t0{};
  struct Step {
    Clock::duration at;
    bool write;
    std::uint64_t left_out;
  };
  const std::vector<Step> steps = {
      {0s, true, 0},   {1s, true, 0},   {2s, true, 0},  // the first three in full
      {3s, false, 0},  {4s, false, 0},  {11s, false, 0},
      {12s, true, 3},                                   // 10 s after the last written one
      {13s, false, 0}, {22s, true, 1},
      {40s, true, 0},                                   // quiet for a whole interval: afresh
      {60s, true, 0},  {61s, true, 0},  {62s, true, 0},  // quiet for a whole interval: afresh
      {63s, false, 0},
  };
  for (const Step& s : steps) {
    const auto v = limiter.admit("peer-a", t0 + s.at);
    EXPECT_EQ(v.write, s.write) << "at " << std::chrono::duration_cast<std::chrono::seconds>(s.at).count() << " s";
    EXPECT_EQ(v.left_out, s.left_out) << "at " << std::chrono::duration_cast<std::chrono::seconds>(s.at).count() << " s";
  }
  // Another key has a count of its own.
  EXPECT_TRUE(limiter.admit("peer-b", t0 + 63s).write);
}

TEST(RepeatLimiter, KeysBeyondTheBoundForgetTheOneSeenLongestAgo) {
  RepeatLimiter limiter(1, 10s, 2);
  const Clock::time_point t0{};
  EXPECT_TRUE(limiter.admit("a", t0).write);
  EXPECT_TRUE(limiter.admit("b", t0 + 1s).write);
  EXPECT_FALSE(limiter.admit("a", t0 + 2s).write);
  EXPECT_TRUE(limiter.admit("c", t0 + 3s).write);  // "b" is forgotten
  EXPECT_FALSE(limiter.admit("a", t0 + 4s).write);
  EXPECT_TRUE(limiter.admit("b", t0 + 5s).write) << "a forgotten key starts afresh";
}

}  // namespace
}  // namespace vantor::diagnostics
