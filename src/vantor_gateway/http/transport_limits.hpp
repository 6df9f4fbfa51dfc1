#pragma once

// What one caller can make the HTTP server hold: deadlines of the transport (never of a
// route: a stream or an event socket stays open while it is read) and connection counts.
// Tests shorten the deadlines; the program keeps the defaults.

#include <chrono>
#include <cstddef>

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
  // there for loopback callers, the desktop window among them.
  std::size_t max_connections = 768;
  std::size_t max_lan_connections = 512;
  std::size_t max_per_lan_address = 32;
  // Requests answered on one connection before it closes, so a pipelining client gets at
  // most this many answers out of one connection.
  std::size_t max_requests_per_connection = 100;
  // A client message on an event socket (the stream ignores them all): past it the socket
  // closes with 1009.
  std::size_t event_message_limit_bytes = 64 * 1024;
};

}  // namespace vantor_gateway::http
