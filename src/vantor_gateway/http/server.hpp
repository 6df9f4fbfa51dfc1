#pragma once

// One HTTP server: the accept loop and its connections. Beast stays inside server.cpp.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/detail/socket_option.hpp>

#include "vantor_gateway/http/transport_limits.hpp"

namespace vantor_gateway::http {

class Router;

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  // Called once when serving ends on its own with an error (not after a shutdown).
  using EndedHook = std::function<void(const HttpServer*, const std::string& error)>;

  // `executor` runs the listener and the server's own timers; each connection runs on one
  // of `lanes` (single-threaded contexts), or without lanes on a strand of `executor`.
  static std::shared_ptr<HttpServer> start(boost::asio::any_io_executor executor,
                                           std::vector<boost::asio::any_io_executor> lanes,
                                           boost::asio::ip::tcp::acceptor acceptor,
                                           std::shared_ptr<const Router> router, EndedHook ended,
                                           TransportLimits limits = {});
  ~HttpServer();

  // Lets a second listener of this program bind the same port beside this one (a restart
  // binds the new listener before this one closes); false when the listener is gone.
  using ShareablePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
  boost::asio::awaitable<bool> share_port();
  // Ends the sharing once the old listener is gone, so no other socket can join the port.
  boost::asio::awaitable<bool> unshare_port();

  // Open connections (event sockets taken over by this server included), how many it has
  // let in since it started, and how many connection records the admission of callers and
  // the head deadline of silent ones have looked at meanwhile: while there is room a new
  // caller is let in without a look at the others, however many are held.
  struct Counts {
    std::size_t open = 0;
    std::uint64_t admitted = 0;
    std::uint64_t examined = 0;
  };
  Counts connection_counts() const;

  // Stops accepting; idle connections close now, busy ones after their answer.
  void shutdown();
  // Closes every connection at once (not the event sockets it handed over).
  void abort();
  // Waits until the accept loop and every connection have ended, at most `limit`.
  boost::asio::awaitable<bool> wait_ended(std::chrono::milliseconds limit);
  bool ended() const;

  // How many times the servers of this process have trimmed the heap.
  static std::uint64_t heap_trims();

  struct State;

 private:
  HttpServer() = default;
  std::shared_ptr<State> state_;
};

}  // namespace vantor_gateway::http
