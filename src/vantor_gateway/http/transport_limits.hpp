#pragma once

// What one caller can make the HTTP server hold: deadlines of the transport (never of a
// route: a stream or an event socket stays open while it is read) and connection counts.
// Tests shorten the deadlines; the program keeps the defaults.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vantor_gateway::http {

struct TransportLimits {
  // A request head, from its first byte (or from the accept) to its blank line.
  std::chrono::milliseconds head{10'000};
  // A keep-alive connection between two requests.
  std::chrono::milliseconds idle{60'000};
  // A write that the reader takes nothing of: the connection is dropped.
  std::chrono::milliseconds write_stall{30'000};
  // A body: each read must bring bytes within `body_stall`, and the whole body must come at
  // `body_min_bytes_per_second` at least (after a first `body_stall` of grace).
  std::chrono::milliseconds body_stall{10'000};
  std::size_t body_min_bytes_per_second = 64 * 1024;
  // A head longer than this is answered 431.
  std::size_t head_limit_bytes = 8 * 1024;
  // Open connections of one server, event sockets included. LAN peers share
  // `max_lan_connections` of them (and `max_per_lan_address` each), so the rest is always
  // there for loopback callers, the desktop window among them. 0: from the process's
  // descriptor limit when the server starts (`connection_caps`).
  std::size_t max_connections = 0;
  std::size_t max_lan_connections = 0;
  std::size_t max_per_lan_address = 0;
  // Long-lived streams (event sockets, event streams, live views) among them: at most half
  // of all connections, half of the LAN's and a quarter of one LAN address's (at least 2),
  // so streams that are held open never leave a browser no room to load its page. 0: so.
  std::size_t max_streams = 0;
  std::size_t max_lan_streams = 0;
  std::size_t max_streams_per_lan_address = 0;
  // Requests answered on one connection before it closes, so a pipelining client gets at
  // most this many answers out of one connection.
  std::size_t max_requests_per_connection = 100;
  // What the kernel keeps of an event socket's or event stream's bytes for its reader (about:
  // it rounds): bytes sent there can no longer give way to newer values, so a slow reader
  // gets the latest ones only if little waits there. 0: the system's own buffer.
  std::size_t event_send_buffer_bytes = 128 * 1024;
  // A client message on an event socket (the stream ignores them all): past it the socket
  // closes with 1009.
  std::size_t event_message_limit_bytes = 64 * 1024;
  // The accept of one pending connection on the listener (none: accept4, close-on-exec);
  // tests give one that fails as the kernel may.
  std::function<int(int listener)> accept_connection;
};

// The connection counts a descriptor limit leaves room for: half of what the program's own
// descriptors (256 kept) leave, at least 32 and at most 1024 (768 at a limit of 1,792); LAN
// peers two thirds of them, each LAN address a sixteenth of the LAN's (at least 4).
struct ConnectionCaps {
  std::size_t total = 0;
  std::size_t lan = 0;
  std::size_t per_lan_address = 0;
  bool operator==(const ConnectionCaps&) const = default;
};
ConnectionCaps connection_caps(std::uint64_t descriptor_limit);

// `limits` with each count left at 0 taken from `connection_caps` of the process's current
// descriptor limit.
TransportLimits with_connection_caps(TransportLimits limits);

}  // namespace vantor_gateway::http
