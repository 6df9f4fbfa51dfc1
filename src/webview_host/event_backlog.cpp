#include "webview_host/event_backlog.hpp"

namespace vantor::webview_host {
namespace {

std::string latest_slot(const PendingEvent& e) { return e.event + '\n' + e.latest_key; }

}  // namespace

void EventBacklog::erase(List::iterator at) {
  if (!at->latest_key.empty()) {
    auto slot = latest_.find(latest_slot(*at));
    if (slot != latest_.end() && slot->second == at) latest_.erase(slot);
  }
  bytes_ -= at->bytes;
  if (at->is_script()) --scripts_;
  events_.erase(at);
}

void EventBacklog::push(PendingEvent event) {
  if (event.is_script()) {
    event.latest_key.clear();
    event.bytes = 0;
    ++scripts_;
    events_.push_back(std::move(event));
    return;
  }
  if (!event.latest_key.empty()) {
    auto slot = latest_.find(latest_slot(event));
    if (slot != latest_.end()) {
      erase(slot->second);
      ++coalesced_;
    }
  }
  bytes_ += event.bytes;
  events_.push_back(std::move(event));
  if (!events_.back().latest_key.empty()) latest_[latest_slot(events_.back())] = std::prev(events_.end());
  // The oldest event goes first; the newest (just pushed) always stays.
  auto oldest = events_.begin();
  while (events_.size() - scripts_ > 1 &&
         (events_.size() - scripts_ > limits_.max_events || bytes_ > limits_.max_bytes)) {
    while (oldest->is_script()) ++oldest;
    erase(oldest++);
    ++dropped_;
  }
}

std::optional<PendingEvent> EventBacklog::pop() {
  if (events_.empty()) return std::nullopt;
  if (!events_.front().latest_key.empty()) latest_.erase(latest_slot(events_.front()));
  PendingEvent front = std::move(events_.front());
  bytes_ -= front.bytes;
  if (front.is_script()) --scripts_;
  events_.pop_front();
  return front;
}

}  // namespace vantor::webview_host
