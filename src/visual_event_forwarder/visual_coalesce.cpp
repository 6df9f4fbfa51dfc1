/*
 * Holds the waiting point clouds in an ordered map: push clears the vehicle's other sessions
 * before storing, and drain moves everything out in key order.
 */
#include "visual_event_forwarder/visual_coalesce.hpp"

namespace vantor::visual_event_forwarder {

void LatestPointCloudEvents::push(VisualEvent event) {
  for (auto it = events_.begin(); it != events_.end();) {
    const auto& [connection, session, vehicle, stream] = it->first;
    // Any other session goes, older or newer: 7 arriving after 8 removes 8's events.
    if (connection == event->connection_id && vehicle == event->vehicle_key && session != event->session_id) {
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  Key key{event->connection_id, event->session_id, event->vehicle_key, event->sample.stream_uid};
  events_[std::move(key)] = std::move(event);
}

std::vector<VisualEvent> LatestPointCloudEvents::drain() {
  std::vector<VisualEvent> out;
  out.reserve(events_.size());
  for (auto& [key, event] : events_) out.push_back(std::move(event));
  events_.clear();
  return out;
}

}  // namespace vantor::visual_event_forwarder
