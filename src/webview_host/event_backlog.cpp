#include "webview_host/event_backlog.hpp"

namespace vantor::webview_host {

void EventBacklog::push(PendingEvent event) {
  if (event.is_script()) {
    event.latest_key.clear();
    event.bytes = 0;
    queue_.push_unbounded(std::move(event));
    return;
  }
  // The key is the event's name and its latest-value key: two events of one vehicle are two
  // slots.
  std::string slot = event.latest_key.empty() ? std::string() : event.event + '\n' + event.latest_key;
  const std::size_t bytes = event.bytes;
  queue_.push(std::move(event), std::move(slot), bytes);
}

}  // namespace vantor::webview_host
