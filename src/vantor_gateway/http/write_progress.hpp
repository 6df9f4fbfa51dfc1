#pragma once

// Whether the reader of a TCP connection still takes what is written to it: the kernel's
// count of bytes the peer acknowledged moves while it reads (or has room to), and stops once
// it takes nothing. A write deadline of this kind drops a reader that stopped, never one
// that reads slowly, and also one whose bytes sit unread in the socket's buffers after our
// writes completed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantor_gateway::http {

struct SendProgress {
  std::uint64_t acked = 0;        // bytes the peer has acknowledged, ever
  std::uint64_t outstanding = 0;  // bytes written and not acknowledged yet
};

// None when the socket cannot tell (not TCP, closed).
std::optional<SendProgress> send_progress(int fd);

// Keeps the kernel's send buffer of `fd` near `bytes` (0: leaves the system's own, which
// grows with the connection): what waits there for a slow reader can no longer give way to
// a newer value, so an event stream keeps little of it.
void limit_send_buffer(int fd, std::size_t bytes);

class StallCheck {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts watching from now.
  void restart(int fd, Clock::time_point now);
  // Whether the reader has taken nothing for `limit` while bytes waited for it, timed from
  // the first look after the restart (so a stall is seen within 1.5 limits of the reader's
  // last byte). A socket that cannot tell counts as stalled once `limit` has passed since
  // the restart.
  bool stalled(int fd, Clock::time_point now, std::chrono::milliseconds limit);
  // When to look again: at most a quarter of the limit later.
  Clock::time_point next_check(Clock::time_point now, std::chrono::milliseconds limit) const;

 private:
  std::uint64_t acked_ = 0;
  bool known_ = false;
  Clock::time_point since_{};
};

}  // namespace vantor_gateway::http
