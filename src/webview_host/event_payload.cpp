#include "webview_host/event_payload.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "memory/uncached_copy.hpp"
#include "webview_host/bridge_script.hpp"
#include "webview_host/page_extension.hpp"

namespace vantor::webview_host {
namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The text in a new memfd sealed against any change: for a text the pool does not take.
int sealed_memfd(const std::string& text) {
  int fd = memfd_create("vantor-event", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!write_all(fd, text) || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Memfds used again once the web processes are done with them: a fresh one costs the
// kernel a new zeroed page per 4 KiB, and a write through the file a page-cache look-up per
// page, each more than the copy itself; a pooled one is written through the host's mapping,
// its pages already there. Each may only grow (sealed against shrinking, so no mapping ever
// reaches past its end); web processes get a read-only descriptor of it. Bounded: a page
// that never answers keeps at most kInUse of them, later texts go in sealed memfds of their
// own, and at most kFree of up to kFreeCapacity each wait idle.
class MemfdPool {
 public:
  struct Entry {
    int write_fd = -1;
    int send_fd = -1;
    std::size_t capacity = 0;
    char* map = nullptr;  // the host's own mapping of all of it, kept while the entry lives
  };

  bool take(std::size_t size, Entry& out) {
    if (size > kMaxCapacity) return false;
    std::lock_guard lock(mutex_);
    if (in_use_ >= kInUse) return false;
    Entry entry;
    if (!free_.empty()) {
      entry = free_.back();
      free_.pop_back();
    } else if (!create(entry)) {
      return false;
    }
    if (entry.capacity < size) {
      std::size_t capacity = (size + kStep - 1) / kStep * kStep;
      if (entry.map != nullptr) munmap(entry.map, entry.capacity);
      entry.map = nullptr;
      void* map = MAP_FAILED;
      if (ftruncate(entry.write_fd, static_cast<off_t>(capacity)) == 0) {
        map = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, entry.write_fd, 0);
      }
      if (map == MAP_FAILED) {
        release(entry);
        return false;
      }
      entry.map = static_cast<char*>(map);
      entry.capacity = capacity;
    }
    ++in_use_;
    out = entry;
    return true;
  }

  std::size_t in_use() {
    std::lock_guard lock(mutex_);
    return in_use_;
  }

  void give(const Entry& entry) {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (free_.size() < kFree && entry.capacity <= kFreeCapacity) {
      free_.push_back(entry);
    } else {
      release(entry);
    }
  }

 private:
  static constexpr std::size_t kInUse = 8;
  static constexpr std::size_t kFree = 4;
  static constexpr std::size_t kStep = std::size_t{1} << 20;
  static constexpr std::size_t kMaxCapacity = std::size_t{32} << 20;
  static constexpr std::size_t kFreeCapacity = std::size_t{8} << 20;

  static bool create(Entry& entry) {
    entry.write_fd = memfd_create("vantor-event", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (entry.write_fd < 0) return false;
    // A new open of the memfd, read-only: a web process cannot write into what the host
    // writes next.
    std::string path = "/proc/self/fd/" + std::to_string(entry.write_fd);
    entry.send_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (entry.send_fd < 0 || fcntl(entry.write_fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
      release(entry);
      return false;
    }
    return true;
  }
  static void release(const Entry& entry) {
    if (entry.map != nullptr) munmap(entry.map, entry.capacity);
    if (entry.send_fd >= 0) close(entry.send_fd);
    if (entry.write_fd >= 0) close(entry.write_fd);
  }

  std::mutex mutex_;
  std::vector<Entry> free_;
  std::size_t in_use_ = 0;
};

MemfdPool& memfd_pool() {
  static auto* pool = new MemfdPool;  // never destroyed: payloads may outlive static destruction
  return *pool;
}

// The emitting thread's buffer for the writer, so a large text is written into pages already
// there; a very large one is let go afterwards.
constexpr std::size_t kScratchKept = std::size_t{16} << 20;

}  // namespace

std::shared_ptr<const EventPayload> EventPayload::make(const nlohmann::ordered_json& value, bool with_memfd) {
  thread_local std::string scratch;
  scratch.clear();
  json_text_into(scratch, value);
  std::shared_ptr<EventPayload> payload(new EventPayload);
  payload->size_ = scratch.size();
  if (with_memfd && scratch.size() >= page_extension::kMinPayload) payload->hold_in_memfd(scratch);
  if (payload->send_fd_ < 0) {
    payload->json_ = scratch.capacity() > kScratchKept ? std::make_shared<const std::string>(std::move(scratch))
                                                        : std::make_shared<const std::string>(scratch);
  }
  if (scratch.capacity() > kScratchKept) std::string().swap(scratch);
  return payload;
}

EventPayload::EventPayload(std::shared_ptr<const std::string> json, bool with_memfd)
    : json_(std::move(json)), size_(json_->size()) {
  if (with_memfd && size_ >= page_extension::kMinPayload) hold_in_memfd(*json_);
}

void EventPayload::hold_in_memfd(const std::string& text) {
  MemfdPool::Entry entry;
  if (memfd_pool().take(text.size(), entry)) {
    // The pages were last read by a web process, likely on another core: stores around the
    // caches write them without first fetching each line back from there.
    memory::copy_uncached(entry.map, text.data(), text.size());
    write_fd_ = entry.write_fd;
    send_fd_ = entry.send_fd;
    capacity_ = entry.capacity;
    map_ = entry.map;
    return;
  }
  send_fd_ = sealed_memfd(text);
}

EventPayload::~EventPayload() {
  if (pooled()) {
    memfd_pool().give({write_fd_, send_fd_, capacity_, map_});
  } else if (send_fd_ >= 0) {
    close(send_fd_);
  }
}

std::size_t EventPayload::pooled_in_use() { return memfd_pool().in_use(); }

std::shared_ptr<const std::string> EventPayload::text() const {
  if (json_) return json_;
  auto text = std::make_shared<std::string>(size_, '\0');
  std::size_t done = 0;
  while (done < size_) {
    ssize_t n = pread(send_fd_, text->data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text->resize(done);
  return text;
}

}  // namespace vantor::webview_host
