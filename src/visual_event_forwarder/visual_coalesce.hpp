#pragma once

// Pending point-cloud samples, newest per (connection, session, vehicle, stream), kept
// until the next flush, and the flush timer's beat. One instance per consumer task (the
// visual window forwarder, each gateway event-socket client); it takes no lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "async/broadcast.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

namespace vantor::visual_event_forwarder {

using VisualEvent = vantor::async::SharedValue<tessnet_monitor::model::TessnetVisualSampleEvent>;

// What marks a point-cloud frame: exactly this text, case included.
inline constexpr std::string_view kPointCloudKind = "point_cloud";

// The flush timer of every consumer: the first tick at once, then every 100 ms.
inline constexpr std::chrono::milliseconds kFlushPeriod{100};

// The tick after the one due at `due`: ticks a stall let pass are skipped, not caught up,
// and the next one stays on the beat of the first.
inline std::chrono::steady_clock::time_point next_flush(std::chrono::steady_clock::time_point due,
                                                        std::chrono::steady_clock::time_point now) {
  auto next = due + kFlushPeriod;
  if (next <= now) next += kFlushPeriod * ((now - next) / kFlushPeriod + 1);
  return next;
}

inline bool is_point_cloud(const tessnet_monitor::model::TessnetVisualSampleEvent& event) {
  return event.sample.visual_kind == kPointCloudKind;
}

class LatestPointCloudEvents {
 public:
  // Replaces a queued event of the same key, and drops the queued events of the same
  // connection and vehicle that belong to another session.
  void push(VisualEvent event);
  // Every queued event in key order; the set is empty afterwards.
  std::vector<VisualEvent> drain();
  std::size_t size() const { return events_.size(); }

 private:
  using Key = std::tuple<std::string, std::uint64_t, std::string, std::string>;
  std::map<Key, VisualEvent> events_;
};

}  // namespace vantor::visual_event_forwarder
