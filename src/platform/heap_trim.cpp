/*
 * Limits malloc_trim across threads without a lock: callers race to move one atomic timestamp
 * forward, and the one that succeeds runs the trim and counts it.
 */
#include "platform/heap_trim.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace vantor::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSpacing{1000};

// One spacing in the past, so that even a clock reading of 0 gives 0 - (-1000) = 1000 and the
// first call is due.
std::atomic<std::int64_t> last_trim_ms{-kSpacing.count()};
std::atomic<std::uint64_t> trims{0};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

bool trim_heap_if_due() {
  const std::int64_t now = now_ms();
  std::int64_t last = last_trim_ms.load();
  // One caller wins the second; the others see it taken.
  do {
    // A failed exchange reloads last, so a loser meets the winner's fresh time here and leaves.
    if (now - last < kSpacing.count()) return false;
  } while (!last_trim_ms.compare_exchange_weak(last, now));
  ::malloc_trim(0);
  ++trims;
  return true;
}

std::int64_t heap_trim_due_in_ms() {
  const std::int64_t left = last_trim_ms.load() + kSpacing.count() - now_ms();
  return left > 0 ? left : 0;
}

std::uint64_t heap_trims() { return trims.load(); }

}  // namespace vantor::platform
