/*
 * Exercises the backlog's replacement and its bounds with events that carry a declared byte count
 * but no payload. Each test pushes a sequence, reads the counters and then drains the queue, so
 * both the order and the survivors are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview_host/event_backlog.hpp"

namespace vantor::webview_host {
namespace {

// With a null script the event counts as an ordinary one, so it is subject to replacement and to
// both bounds.
PendingEvent pending(std::string event, std::string key, std::size_t bytes = 10) {
  return PendingEvent{std::move(event), std::move(key), nullptr, bytes, nullptr, 0};
}

// Empties the backlog from the front; an event without a key shows as "shell//3".
std::vector<std::string> drained(EventBacklog& backlog) {
  std::vector<std::string> out;
  while (auto e = backlog.pop()) out.push_back(e->event + "/" + e->latest_key + "/" + std::to_string(e->bytes));
  return out;
}

TEST(EventBacklog, TheNewestOfAKeyTakesTheBackOfTheLineAndTheOlderIsCounted) {
  EventBacklog backlog;
  backlog.push(pending("t", "uav1", 1));
  backlog.push(pending("t", "uav2", 2));
  backlog.push(pending("shell", "", 3));
  backlog.push(pending("t", "uav1", 4));
  backlog.push(pending("shell", "", 5));
  backlog.push(pending("v", "uav1", 6));  // another event name, the same key: its own slot
  EXPECT_EQ(backlog.coalesced(), 1u);
  EXPECT_EQ(backlog.dropped(), 0u);
  // The six pushes add up to 21 bytes, and the replaced uav1 event takes its 1 byte with it.
  EXPECT_EQ(backlog.bytes(), 20u);
  EXPECT_EQ(drained(backlog), (std::vector<std::string>{"t/uav2/2", "shell//3", "t/uav1/4", "shell//5", "v/uav1/6"}));
  EXPECT_EQ(backlog.bytes(), 0u);
  // A key taken out is free again.
  backlog.push(pending("t", "uav1", 7));
  backlog.push(pending("t", "uav1", 8));
  EXPECT_EQ(drained(backlog), (std::vector<std::string>{"t/uav1/8"}));
}

TEST(EventBacklog, AFloodHoldsAtMostTheBoundsAndTheOldestGoFirst) {
  struct Case {
    EventBacklogLimits limits;
    std::size_t bytes_each;
    std::size_t kept;
  };
  // At 10 bytes each, a bound of 35 holds three events, as a fourth would make 40. A bound of 5
  // still keeps one: the newest stays even when it alone exceeds the limit.
  for (const Case& c : {Case{{4, 1000}, 10, 4}, Case{{100, 35}, 10, 3}, Case{{100, 5}, 10, 1}}) {
    EventBacklog backlog(c.limits);
    for (int n = 0; n < 1000; ++n) {
      backlog.push(pending("shell", "", c.bytes_each));
      ASSERT_LE(backlog.size(), c.kept);
    }
    EXPECT_EQ(backlog.dropped(), 1000u - c.kept);
    auto rest = drained(backlog);
    ASSERT_EQ(rest.size(), c.kept);
  }
  // Keyed events dropped at the bound free their slot.
  EventBacklog backlog({2, 1000});
  // With room for two, pushing c drops a, and pushing a again drops b. The second a finds no
  // waiting event of its key, so nothing is coalesced.
  backlog.push(pending("t", "a"));
  backlog.push(pending("t", "b"));
  backlog.push(pending("t", "c"));
  backlog.push(pending("t", "a"));
  EXPECT_EQ(backlog.dropped(), 2u);
  EXPECT_EQ(backlog.coalesced(), 0u);
  EXPECT_EQ(drained(backlog), (std::vector<std::string>{"t/c/10", "t/a/10"}));
}

}  // namespace
}  // namespace vantor::webview_host
