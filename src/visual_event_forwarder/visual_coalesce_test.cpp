/*
 * Checks the point-cloud store, the kind test and the flush timer's arithmetic without threads or
 * real waiting. Store tests push events built by cloud, whose topic serves as a label, and compare
 * the labels that drain returns. The timer test passes in made-up times.
 */
#include "visual_event_forwarder/visual_coalesce.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantor::visual_event_forwarder {
namespace {

using tessnet_monitor::model::TessnetVisualSampleEvent;

VisualEvent cloud(std::string connection, std::uint64_t session, std::string vehicle, std::string stream,
                  std::string topic) {
  TessnetVisualSampleEvent e;
  e.connection_id = std::move(connection);
  e.vehicle_key = std::move(vehicle);
  e.session_id = session;
  e.sample.stream_uid = std::move(stream);
  e.sample.visual_kind = "point_cloud";
  e.sample.topic_name = std::move(topic);
  return std::make_shared<const TessnetVisualSampleEvent>(std::move(e));
}

std::vector<std::string> topics(std::vector<VisualEvent> events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e->sample.topic_name);
  return out;
}

TEST(LatestPointCloudEvents, DrainsInKeyOrderAndEmptiesTheStore) {
  LatestPointCloudEvents store;
  store.push(cloud("c2", 1, "v1", "s1", "c2"));
  store.push(cloud("c1", 2, "v0", "s1", "c1-2"));  // another vehicle: its own session
  store.push(cloud("c1", 1, "v1", "s2", "c1-1-s2"));
  store.push(cloud("c1", 1, "v1", "s1", "c1-1-s1"));
  store.push(cloud("c1", 1, "v1", "s1", "c1-1-s1-newer"));
  EXPECT_EQ(store.size(), 4u);
  // Five pushes leave four events because the last two share a key. Session comes before vehicle
  // in the key, so "c1-2" sorts after both session 1 events although v0 is less than v1.
  EXPECT_EQ(topics(store.drain()), (std::vector<std::string>{"c1-1-s1-newer", "c1-1-s2", "c1-2", "c2"}));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.drain().empty());
}

TEST(LatestPointCloudEvents, ASessionChangeDropsEveryStreamOfThatVehicleOnThatConnection) {
  LatestPointCloudEvents store;
  store.push(cloud("c1", 8, "v1", "s1", "eight-s1"));
  store.push(cloud("c1", 8, "v1", "s2", "eight-s2"));
  store.push(cloud("c2", 8, "v1", "s1", "other-connection"));
  store.push(cloud("c1", 7, "v1", "s3", "seven"));  // an older session still replaces: it is the newest sample
  // Session 7 clears both events of session 8, even though its own stream is s3. The event on c2
  // stays, and sorts last by connection.
  EXPECT_EQ(topics(store.drain()), (std::vector<std::string>{"seven", "other-connection"}));
}

TEST(LatestPointCloudEvents, OnlyTheExactKindIsAPointCloud) {
  TessnetVisualSampleEvent e;
  // The near misses cover case, a missing underscore, a trailing space and an empty kind.
  for (const auto& [kind, expected] : std::vector<std::pair<std::string, bool>>{
           {"point_cloud", true}, {"Point_Cloud", false}, {"pointcloud", false}, {"point_cloud ", false}, {"", false}}) {
    e.sample.visual_kind = kind;
    EXPECT_EQ(is_point_cloud(e), expected) << kind;
  }
}

TEST(FlushTimer, MissedTicksAreSkippedOnTheFirstTicksBeat) {
  using std::chrono::milliseconds;
  const std::chrono::steady_clock::time_point start{};
  struct Case {
    int now_ms;
    int next_ms;
  };
  // The tick due at 0 ran when the clock read `now_ms`.
  for (const auto& c : std::vector<Case>{{0, 100}, {99, 100}, {100, 200}, {250, 300}, {1000, 1100}}) {
    // With now at 250 the first candidate is 100; (250 - 100) / 100 gives 1, plus 1 makes two more
    // periods, so 300. At exactly 100 the candidate is not later than now, and the result is 200.
    EXPECT_EQ(next_flush(start, start + milliseconds(c.now_ms)), start + milliseconds(c.next_ms)) << c.now_ms;
  }
}

}  // namespace
}  // namespace vantor::visual_event_forwarder
