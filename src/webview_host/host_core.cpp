/*
 * Carries scripts and events from any thread to the windows. Each delivery becomes a PendingEvent
 * in one mutex-guarded inbox, and take_inbox later empties it on the main thread and hands the
 * entries out. A window_serial of 0 addresses every window.
 */
#include "webview_host/host_core.hpp"

#include <glib.h>

#include "platform/heap_trim.hpp"
#include "webview_host/application.hpp"
#include "webview_host/event_payload.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {

void HostCore::deliver_to_window(std::uint64_t window_serial, std::string script) {
  PendingEvent pending;
  pending.script = std::make_shared<const std::string>(std::move(script));
  pending.window_serial = window_serial;
  enqueue(std::move(pending));
}

void HostCore::deliver_to_all(std::shared_ptr<const std::string> script) {
  PendingEvent pending;
  pending.script = std::move(script);
  enqueue(std::move(pending));
}

void HostCore::deliver_event_to_all(std::string event, std::shared_ptr<const EventPayload> payload,
                                    std::string latest_key) {
  // Read before payload is moved: the braced list below is evaluated left to right and would find
  // the pointer empty. payload must not be null.
  const std::size_t bytes = payload->size();
  enqueue({std::move(event), std::move(latest_key), std::move(payload), bytes, nullptr, 0});
}

void HostCore::enqueue(PendingEvent pending) {
  bool post = false;
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_.push(std::move(pending));
    // Only the push that finds the flag down posts, so three pushes before the next turn cost one
    // main-loop source.
    post = !inbox_posted_;
    inbox_posted_ = true;
  }
  if (post) post_to_main([self = shared_from_this()] { self->take_inbox(); });
}

void HostCore::take_inbox() {
  EventBacklog taken{kInboxLimits};
  {
    std::lock_guard lock(inbox_mutex_);
    // Cleared under the lock that empties the inbox, so a later push posts a new turn and is not
    // stranded.
    inbox_posted_ = false;
    // 64 waiting entries raise the flag; it stays up until a turn takes fewer than 8 and the trim
    // reports true.
    if (inbox_.size() >= 64) flooded_ = true;
    while (auto next = inbox_.pop()) taken.push(std::move(*next));
  }
  // After a flood the allocator keeps the pages the payloads had; give them back once the
  // flood is over.
  if (flooded_ && taken.size() < 8 && platform::trim_heap_if_due()) flooded_ = false;
  if (app_ == nullptr) return;
  while (auto next = taken.pop()) {
    if (next->window_serial != 0) {
      if (Window* window = app_->window_by_serial(next->window_serial)) window->deliver_event(std::move(*next));
      continue;
    }
    for (const auto& [serial, window] : app_->windows_) window->deliver_event(*next);
  }
}

std::uint64_t HostCore::events_coalesced() const {
  std::lock_guard lock(inbox_mutex_);
  return inbox_.coalesced();
}

std::uint64_t HostCore::events_dropped() const {
  std::lock_guard lock(inbox_mutex_);
  return inbox_.dropped();
}

void HostCore::on_main(std::function<void(Application&)> work) {
  // app_ is tested when the work runs, because detach may come after the posting.
  post_to_main([self = shared_from_this(), work = std::move(work)] {
    if (self->app_ != nullptr) work(*self->app_);
  });
}

}  // namespace vantor::webview_host
