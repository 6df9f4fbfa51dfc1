#pragma once

// Pending point-cloud samples, newest per (connection, session, vehicle, stream), kept
// until the next flush.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "async/broadcast.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

namespace vantor_gateway::http::events {

using VisualEvent = vantor::async::SharedValue<tessnet_monitor::model::TessnetVisualSampleEvent>;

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

}  // namespace vantor_gateway::http::events
