// Kept out of the unity build: the kernel's tcp_info (with its acknowledged-bytes count)
// and the C library's narrower one cannot meet in one file.
#include "vantor_gateway/http/write_progress.hpp"

#include <netinet/in.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace vantor_gateway::http {

std::optional<SendProgress> send_progress(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  constexpr socklen_t kNeeded = offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked;
  if (size < kNeeded) return std::nullopt;
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return std::nullopt;
  return SendProgress{info.tcpi_bytes_acked, static_cast<std::uint64_t>(std::max(queued, 0))};
}

void limit_send_buffer(int fd, std::size_t bytes) {
  if (bytes == 0) return;
  // The kernel doubles what it is given, for its own bookkeeping.
  const int half = static_cast<int>(std::min<std::size_t>(bytes / 2, 1 << 30));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
}

void StallCheck::restart(int, Clock::time_point now) {
  // Most writes end long before the first look: nothing is asked of the kernel until then.
  since_ = now;
  known_ = false;
}

bool StallCheck::stalled(int fd, Clock::time_point now, std::chrono::milliseconds limit) {
  const auto progress = send_progress(fd);
  if (!progress) return now - since_ >= limit;
  if (!known_ || progress->outstanding == 0 || progress->acked != acked_) {
    // The first look only learns where the count stands: the stall is timed from it.
    known_ = true;
    acked_ = progress->acked;
    since_ = now;
    return false;
  }
  return now - since_ >= limit;
}

StallCheck::Clock::time_point StallCheck::next_check(Clock::time_point now, std::chrono::milliseconds limit) const {
  return std::min(since_ + limit, now + limit / 4);
}

}  // namespace vantor_gateway::http
