#include "async/latest_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::async {
namespace {

std::vector<std::string> drained(LatestQueue<std::string>& queue) {
  std::vector<std::string> out;
  while (auto v = queue.pop()) out.push_back(*v);
  return out;
}

// What the page's answers need: an unbounded value keeps its place among the others, is
// never replaced nor dropped at a bound, and does not count against one.
TEST(LatestQueue, UnboundedValuesKeepTheirPlaceAndAreNeverDropped) {
  LatestQueue<std::string> queue({2, 1000});
  queue.push("a1", "a", 10);
  queue.push_unbounded("answer1");
  queue.push("b", "", 10);
  queue.push_unbounded("answer2");
  queue.push("a2", "a", 10);  // replaces a1
  queue.push("c", "", 10);    // past the count: the oldest bounded one (b) goes
  EXPECT_EQ(queue.coalesced(), 1u);
  EXPECT_EQ(queue.dropped(), 1u);
  EXPECT_EQ(queue.bytes(), 20u);
  EXPECT_EQ(drained(queue), (std::vector<std::string>{"answer1", "answer2", "a2", "c"}));
  // A value larger than the byte bound still waits, alone.
  queue.push("big", "", 5000);
  queue.push("bigger", "", 6000);
  EXPECT_EQ(drained(queue), (std::vector<std::string>{"bigger"}));
  queue.push("x", "k", 1);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.bytes(), 0u);
  queue.push("y", "k", 1);  // the key's slot went with the clear
  EXPECT_EQ(drained(queue), (std::vector<std::string>{"y"}));
}

}  // namespace
}  // namespace vantor::async
