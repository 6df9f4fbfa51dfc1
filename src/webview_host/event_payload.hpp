#pragma once

#include <memory>
#include <string>

namespace vantor::webview_host {

// One event's payload on its way to the windows: its JSON text and, when the text is large
// and the windows' web-process module is there, a sealed memfd holding the same bytes, which
// each window's web process maps instead of receiving the text through WebKit's argument
// encoding. Made on the emitting thread, shared by every window.
class EventPayload {
 public:
  // `with_memfd`: whether a large text gets its memfd (none when no window could use it).
  EventPayload(std::shared_ptr<const std::string> json, bool with_memfd);
  EventPayload(const EventPayload&) = delete;
  EventPayload& operator=(const EventPayload&) = delete;
  ~EventPayload();

  const std::string& json() const { return *json_; }
  const std::shared_ptr<const std::string>& shared_json() const { return json_; }
  // The sealed memfd of the text, or -1 (small, no module, or the kernel refused one).
  int memfd() const { return memfd_; }

 private:
  std::shared_ptr<const std::string> json_;
  int memfd_ = -1;
};

}  // namespace vantor::webview_host
