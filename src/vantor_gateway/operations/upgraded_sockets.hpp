#pragma once

// The event sockets a server upgraded, and when each must close.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace vantor_gateway {

// Upgraded sockets outlive the server that accepted them; the gateway closes them when
// their caller's right to them ends. A loopback caller's right never ends before the final
// stop; a LAN caller's ends with the token it was let in with. Each server start is one
// access generation: making a generation current, or ending it (a stop, a failed start, a
// server that ended), closes every LAN socket of another one, and a LAN socket of a past
// generation that registers late (it was let in just before the change) is closed at once.
class UpgradedSockets {
 public:
  using Closer = std::function<void()>;
  // A new generation for a server about to start; current only once `make_current`.
  std::uint64_t next_generation();
  void make_current(std::uint64_t generation);
  // No generation is current: every LAN socket closes, and none registers.
  void end_generation();
  // None: refused (a LAN socket of a generation that is not current); the caller closes it.
  std::optional<std::uint64_t> add(bool loopback, std::uint64_t generation, Closer close);
  void remove(std::uint64_t id);
  void close_all();
  std::size_t size() const;

 private:
  struct Entry {
    bool loopback;
    std::uint64_t generation;
    Closer close;
  };
  void close_where(bool everything);
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::uint64_t generations_ = 0;
  std::uint64_t current_ = 0;  // 0: none
  std::map<std::uint64_t, Entry> sockets_;
};

}  // namespace vantor_gateway
