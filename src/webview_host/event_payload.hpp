#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vantor::webview_host {

// One event's payload on its way to the windows: its JSON text, or for a large text when
// the windows' web-process module is there, a memfd holding it, which each window's web
// process maps instead of receiving the text through WebKit's argument encoding. Made on the
// emitting thread, shared by every window; alive until every web process it went to has
// answered that it is done with the memfd.
class EventPayload {
 public:
  // The JSON text of `value`, written by the host's writer (json_text) on the calling thread
  // into that thread's own buffer, then copied into a memfd when large and `with_memfd`.
  // Throws the writer's exception.
  static std::shared_ptr<const EventPayload> make(const nlohmann::ordered_json& value, bool with_memfd);
  // A text already written; a large one gets its memfd as well when `with_memfd`.
  EventPayload(std::shared_ptr<const std::string> json, bool with_memfd);
  EventPayload(const EventPayload&) = delete;
  EventPayload& operator=(const EventPayload&) = delete;
  ~EventPayload();

  std::size_t size() const { return size_; }
  // The descriptor a web process gets (read-only, or sealed against writes), or -1: small,
  // no module, or the kernel refused one.
  int memfd() const { return send_fd_; }
  // The text, for the script path; read back from the memfd when only it holds the text (a
  // window whose module has not greeted it yet).
  std::shared_ptr<const std::string> text() const;
  // Whether the memfd is one of the pool's, to be written again once every web process it
  // went to has let go of it; the payload must be kept until then.
  bool pooled() const { return write_fd_ >= 0; }
  // The pool's memfds not yet given back (any thread; for tests).
  static std::size_t pooled_in_use();

 private:
  EventPayload() = default;
  void hold_in_memfd(const std::string& text);

  std::shared_ptr<const std::string> json_;
  std::size_t size_ = 0;
  int send_fd_ = -1;
  int write_fd_ = -1;          // a pooled memfd's writable descriptor, kept by the host
  std::size_t capacity_ = 0;   // a pooled memfd's size
  char* map_ = nullptr;        // and the host's mapping of it
};

}  // namespace vantor::webview_host
