#include "webview_host/event_payload.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "webview_host/page_extension.hpp"

namespace vantor::webview_host {
namespace {

// The text in a new memfd, sealed so that no one (a web process holding it included) can
// change or resize it once written; -1 on any failure, and the text goes the script way.
int sealed_memfd(const std::string& text) {
  int fd = memfd_create("vantor-event", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      close(fd);
      return -1;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

EventPayload::EventPayload(std::shared_ptr<const std::string> json, bool with_memfd) : json_(std::move(json)) {
  if (with_memfd && json_->size() >= page_extension::kMinPayload) memfd_ = sealed_memfd(*json_);
}

EventPayload::~EventPayload() {
  if (memfd_ >= 0) close(memfd_);
}

}  // namespace vantor::webview_host
