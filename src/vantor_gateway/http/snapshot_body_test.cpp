/*
 * Checks that concurrent polls of one SnapshotBody return the same text as a snapshot taken
 * directly. The state is filled once and then left unchanged, so one expected text serves all
 * threads; mismatches are counted per thread and checked after the joins.
 */
#include "vantor_gateway/http/snapshot_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace vantor_gateway::http {
namespace {

using namespace tessnet_monitor::model;
namespace fixtures = tessnet_monitor::model::testing;

// Polls from several threads at once, plain and gzipped: each gets the whole snapshot,
// whether it wrote into the kept buffers or, finding them in use, into its own.
TEST(SnapshotBody, PollsAtOnceEachGetTheWholeSnapshot) {
  fixtures::ManualClock clock;
  const SharedMonitorState state = create_tessnet_monitor_state({clock.clock(), {}, {}});
  with_monitor_state(*state, [](TessnetMonitorInner& inner) {
    for (int i = 0; i < 40; ++i) {
      const std::string id = "c" + std::to_string(100 + i);
      fixtures::add_connection(inner, id, ConnectionState::active);
      fixtures::add_vehicle(inner, id, "uav-" + std::to_string(i)).display_name = "Vantor " + std::to_string(i);
    }
  });
  const std::string expected = vantor::record::to_text(take_monitor_snapshot(*state));
  SnapshotBody body;
  constexpr int kThreads = 6;
  constexpr int kPolls = 40;
  // One slot per thread, sized before they start, so pollers count without a lock and no element
  // moves.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> pollers;
  for (int t = 0; t < kThreads; ++t) {
    pollers.emplace_back([&, t] {
      for (int i = 0; i < kPolls; ++i) {
        // Alternates between polls and between neighbouring threads: at i = 0, threads 0, 2 and 4
        // ask for gzip, the others for plain text.
        const bool gzip = (i + t) % 2 == 0;
        const std::string answer = body.answer(*state, gzip);
        const std::optional<std::string> plain = gzip ? gunzip(answer, 1 << 24) : std::optional(answer);
        // An answer that does not unpack counts as wrong and is not dereferenced.
        wrong[t] += !plain || *plain != expected;
      }
    });
  }
  for (auto& poller : pollers) poller.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "poller " << t;
}

}  // namespace
}  // namespace vantor_gateway::http
