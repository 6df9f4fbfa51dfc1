#include "vantor_gateway/http/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/heap_trim.hpp"
#include "platform/sockets.hpp"
#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/response_head.hpp"
#include "vantor_gateway/http/router.hpp"
#include "vantor_gateway/http/write_progress.hpp"

namespace vantor_gateway::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

struct ConnectionMarks {
  std::atomic<bool> busy{false};     // between a complete head and the end of its answer
  std::atomic<bool> writing{false};  // one of our writes waits for the reader
  std::atomic<bool> answered{false};  // one answer at least was written: idle is kept alive
};

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    std::shared_ptr<tcp::socket> socket;  // on its own strand
    asio::ip::address address;
    bool loopback = false;
    Clock::time_point accepted{};
    bool body = false;      // busy reading its request's body
    bool stream = false;    // a long-lived answer (an event stream, a live view) or an event socket
    bool upgraded = false;  // handed over (an event socket): counted, never closed by the server
    bool evicted = false;   // closed by the server (for room, or silent too long); gone once its task ends
    std::size_t lane = 0;   // the lane it runs on (with lanes)
    std::uint64_t id = 0;
    // Marked by the connection's own task without the lock (once or twice per request).
    std::shared_ptr<ConnectionMarks> marks = std::make_shared<ConnectionMarks>();
    bool busy() const { return marks->busy.load(); }
  };
  static void close_on_strand(const std::shared_ptr<tcp::socket>& socket) {
    asio::post(socket->get_executor(), [socket] {
      boost::system::error_code ec;
      socket->close(ec);
    });
  }

  State(asio::any_io_executor io, std::vector<asio::any_io_executor> lanes, tcp::acceptor a,
        std::shared_ptr<const Router> r, EndedHook e, TransportLimits l)
      : io(std::move(io)), lanes(std::move(lanes)), lane_load(this->lanes.size(), 0), acceptor(std::move(a)),
        protocol(acceptor.local_endpoint().protocol()),
        silence(acceptor.get_executor()), router(std::move(r)), ended_hook(std::move(e)), limits(l) {}

  // The executor the server was given. Without lanes each connection gets a strand of its
  // own on it: a strand made from the acceptor's strand would run inside that one, and
  // every connection would then take its turn on one thread at a time.
  asio::any_io_executor io;
  // Each connection runs on one lane and never changes threads on the way; a lane runs one
  // thing at a time, so no strand. Each lane takes its connections itself, on a listener
  // of its own (the same socket under another descriptor): a caller is accepted and
  // served by one thread, woken once. The server's own listener stays for the port's
  // settings and the stop.
  const std::vector<asio::any_io_executor> lanes;
  std::vector<std::unique_ptr<tcp::acceptor>> lane_listeners;
  std::vector<std::size_t> lane_load;  // under `mutex`: connections per lane
  tcp::acceptor acceptor;
  const tcp::acceptor::protocol_type protocol;
  asio::steady_timer silence;  // on the acceptor's strand: the head deadline of silent connections
  std::shared_ptr<const Router> router;
  EndedHook ended_hook;
  const TransportLimits limits;
  const HttpServer* owner = nullptr;

  std::mutex mutex;
  std::map<std::uint64_t, Connection> connections;  // in accept order
  std::uint64_t next_id = 1;
  // Set under `mutex`; a connection reads it without, after marking itself busy, so either
  // the stop sees it busy or it sees the stop.
  std::atomic<bool> stopping{false};
  bool accepting = true;

  std::atomic<bool> all_ended{false};

  std::size_t accept_loops = 0;  // under `mutex`: running
  std::uint64_t examined = 0;    // under `mutex`: see `Counts::examined`

  // Under `mutex`: the lane a connection accepted on lane `here` runs on: its own while it
  // holds no more than a few connections over the quietest lane's, else the quietest's
  // (a crowd that connects at once wakes every lane, and the first awake would take most).
  // Without lanes' listeners (`here` none) always the quietest.
  std::size_t lane_for(std::optional<std::size_t> here) const {
    constexpr std::size_t kLaneSlack = 2;
    std::size_t quietest = 0;
    for (std::size_t i = 1; i < lane_load.size(); ++i) {
      if (lane_load[i] < lane_load[quietest]) quietest = i;
    }
    return here && lane_load[*here] <= lane_load[quietest] + kLaneSlack ? *here : quietest;
  }
  // Under `mutex`: a connection that has ended (or was handed over and has ended since).
  void forget(std::uint64_t id) {
    const auto it = connections.find(id);
    if (it == connections.end()) return;
    if (!lanes.empty()) --lane_load[it->second.lane];
    if (!it->second.evicted) counted(it->second, -1);
    silent_ids.erase(id);
    connections.erase(it);
  }

  // Under `mutex`: what admission reads of the connections, kept as they change so that a
  // new caller is let in without a walk over every connection held. Each counts the
  // connections not evicted.
  std::size_t open = 0;
  std::size_t lan_open = 0;
  std::map<asio::ip::address, std::size_t> lan_open_by_address;
  std::size_t streams = 0;
  std::size_t lan_streams = 0;
  std::map<asio::ip::address, std::size_t> lan_streams_by_address;
  std::set<std::uint64_t> silent_ids;  // the connections that have sent nothing yet (no serving task, only a wait for a byte), in accept order

  static void add_to(std::map<asio::ip::address, std::size_t>& by_address, const asio::ip::address& a, int step) {
    auto& n = by_address[a];
    n += step;
    if (n == 0) by_address.erase(a);
  }
  static std::size_t count_of(const std::map<asio::ip::address, std::size_t>& by_address,
                              const asio::ip::address& a) {
    const auto it = by_address.find(a);
    return it == by_address.end() ? 0 : it->second;
  }
  // Under `mutex`: `c` enters (+1) or leaves (-1) the counts.
  void counted(const Connection& c, int step) {
    open += step;
    if (!c.loopback) {
      lan_open += step;
      add_to(lan_open_by_address, c.address, step);
    }
    if (c.stream) streamed(c, step);
  }
  void streamed(const Connection& c, int step) {
    streams += step;
    if (!c.loopback) {
      lan_streams += step;
      add_to(lan_streams_by_address, c.address, step);
    }
  }
  // Under `mutex`: marks `c` a stream or no longer one.
  void set_stream(Connection& c, bool stream) {
    if (c.stream == stream) return;
    c.stream = stream;
    if (!c.evicted) streamed(c, stream ? 1 : -1);
  }
  // Under `mutex`: closes `c` for the server's reasons; it is gone once its task ends.
  void evict(Connection& c) {
    if (c.evicted) return;
    c.evicted = true;
    counted(c, -1);
    silent_ids.erase(c.id);
    close_on_strand(c.socket);
  }
  std::string failure;           // under `mutex`: what ended the first accept loop that failed

  void check_ended() {
    if (accepting) return;
    for (const auto& [id, c] : connections) {
      if (!c.upgraded) return;
    }
    all_ended = true;
  }

  // Under `mutex`: whether a new connection from `address` may stay. A full class makes
  // room by closing its oldest idle connection (one waiting for a request); a loopback
  // caller may take the room of any idle one, a LAN caller only that of another LAN one.
  // Only a full class walks the connections, for the one to close.
  bool admit(const asio::ip::address& address, bool loopback) {
    const auto evict_first = [&](auto&& evictable) {
      for (auto& [id, c] : connections) {
        ++examined;
        if (c.evicted || c.busy() || c.upgraded || !evictable(c)) continue;
        evict(c);
        return true;
      }
      return false;
    };
    const auto any = [](const Connection&) { return true; };
    const auto lan = [](const Connection& c) { return !c.loopback; };
    const auto same = [&](const Connection& c) { return !c.loopback && c.address == address; };
    if (!loopback) {
      if (count_of(lan_open_by_address, address) >= limits.max_per_lan_address && !evict_first(same)) return false;
      if (lan_open >= limits.max_lan_connections && !evict_first(lan)) return false;
      return open < limits.max_connections || evict_first(lan);
    }
    // Loopback callers (the desktop window among them) always get room: an idle LAN
    // connection makes way first, then an idle loopback one kept alive after its answer,
    // then the oldest caller still sending its body, then the oldest whose reader keeps one
    // of our writes waiting (a LAN one first: both are what slow callers hold), and only
    // then the oldest that has not finished its first head. A caller that has just
    // connected and is about to ask is that last kind: a crowd of slow bodies from loopback
    // would otherwise push out each new caller in turn before it asked.
    const auto kept_alive = [](const Connection& c) { return c.marks->answered.load(std::memory_order_relaxed); };
    if (open < limits.max_connections || evict_first(lan) || evict_first(kept_alive)) return true;
    const auto make_way = [&](auto&& holds) {
      for (const bool from_lan : {true, false}) {
        for (auto& [id, c] : connections) {
          ++examined;
          if (c.evicted || c.upgraded || c.loopback == from_lan || !holds(c)) continue;
          evict(c);
          return true;
        }
      }
      return false;
    };
    return make_way([](const Connection& c) { return c.body; }) ||
           make_way([](const Connection& c) { return c.busy() && c.marks->writing.load(std::memory_order_relaxed); }) ||
           evict_first(any);
  }

  // Under `mutex`: whether connection `id` may become a long-lived stream (its share of
  // them by class and address); marks it one when so.
  bool admit_stream(std::uint64_t id) {
    auto& self = connections[id];
    if (streams >= limits.max_streams) return false;
    if (!self.loopback && (lan_streams >= limits.max_lan_streams ||
                           count_of(lan_streams_by_address, self.address) >= limits.max_streams_per_lan_address)) {
      return false;
    }
    set_stream(self, true);
    return true;
  }
};

namespace {

using State = HttpServer::State;

HttpRequest to_request(const bhttp::request<bhttp::empty_body>& req, const tcp::endpoint& peer) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.peer = peer;
  return r;
}

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

// The transport deadlines of one connection, on its strand: `watch` closes the socket once
// one has passed. A read deadline covers a head, a body or the wait for the next request.
// A write deadline is the reader's progress: while a write waits, or a streamed answer
// runs, the socket closes once the reader has taken nothing for the limit although bytes
// wait for it; a reader that takes bytes slowly is never cut off mid-answer.
// The watch sleeps at most `horizon` (the shortest read limit) ahead, so a read deadline
// set from now on is never nearer than its wake: each request's head and idle deadlines
// are seen without waking the watch to move its timer (a cancel, a turn on the lane and
// a new timer for every request).
struct Deadlines {
  Deadlines(const asio::any_io_executor& executor, int socket, std::shared_ptr<ConnectionMarks> marked,
            std::chrono::milliseconds horizon)
      : timer(executor), fd(socket), horizon(horizon), marks(std::move(marked)) {}
  asio::steady_timer timer;
  const int fd;
  const std::chrono::milliseconds horizon;
  const std::shared_ptr<ConnectionMarks> marks;  // `writing` while a write waits
  Clock::time_point read = kNever;
  Clock::time_point write = kNever;  // the next look at the reader's progress
  std::chrono::milliseconds write_limit{};
  StallCheck progress;
  bool streaming = false;  // a streamed answer: watched between its writes too
  bool ended = false;
  bool expired = false;

  void read_within(std::chrono::milliseconds limit) { set(read, Clock::now() + limit); }
  void read_until(Clock::time_point at) { set(read, at); }
  // A write begins: watched from now, unless a stream's watch runs already.
  void write_within(std::chrono::milliseconds limit) {
    if (write != kNever) return;
    const auto now = Clock::now();
    write_limit = limit;
    progress.restart(fd, now);
    set(write, progress.next_check(now, limit));
  }
  void no_read() { read = kNever; }
  void no_write() {
    if (!streaming) write = kNever;
  }
  void watch_stream(std::chrono::milliseconds limit) {
    write_within(limit);
    streaming = true;
  }
  void end_stream() {
    streaming = false;
    write = kNever;
  }
  void end() {
    ended = true;
    timer.cancel();
  }

 private:
  void set(Clock::time_point& which, Clock::time_point at) {
    which = at;
    if (at < timer.expiry()) timer.cancel();  // the watch waits for a later one: wake it
  }
};

asio::awaitable<void> watch(std::shared_ptr<Deadlines> deadlines, std::shared_ptr<tcp::socket> socket) {
  while (!deadlines->ended) {
    deadlines->timer.expires_at(std::min({deadlines->read, deadlines->write, Clock::now() + deadlines->horizon}));
    boost::system::error_code ec;
    co_await deadlines->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (deadlines->ended) co_return;
    const auto now = Clock::now();
    bool expired = now >= deadlines->read;
    if (!expired && now >= deadlines->write) {
      expired = deadlines->progress.stalled(deadlines->fd, now, deadlines->write_limit);
      if (!expired) deadlines->write = deadlines->progress.next_check(now, deadlines->write_limit);
    }
    if (expired) {
      deadlines->expired = true;
      socket->close(ec);
      co_return;
    }
  }
}

// One write under the write deadline: the reader must keep taking bytes while it waits.
template <class Write>
asio::awaitable<boost::system::error_code> timed_write(Deadlines& deadlines, std::chrono::milliseconds limit,
                                                       Write write) {
  boost::system::error_code ec;
  deadlines.write_within(limit);
  deadlines.marks->writing.store(true, std::memory_order_relaxed);
  co_await write(asio::redirect_error(asio::use_awaitable, ec));
  deadlines.marks->writing.store(false, std::memory_order_relaxed);
  deadlines.no_write();
  co_return ec;
}

// Bytes written at once, as far as the socket takes them, then the rest as one write
// under the write deadline. An answer the socket takes whole (most do) needs no wait: the
// connection goes on in the same turn, where a completed write would queue its task behind
// every other connection of its thread, and a connection that ends after it ends now.
// `flags`: MSG_MORE when more bytes follow at once.
template <class Buffers>
asio::awaitable<boost::system::error_code> write_now(tcp::socket& socket, Deadlines& deadlines,
                                                     std::chrono::milliseconds limit, Buffers buffers,
                                                     int flags = 0) {
  std::array<iovec, 4> parts{};
  std::size_t count = 0;
  std::size_t total = 0;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    const asio::const_buffer part = *it;
    if (part.size() == 0) continue;
    if (count == parts.size()) break;  // never with the few parts written here; the rest goes below
    parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
    total += part.size();
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  ssize_t n = 0;
  do {
    n = count == 0 ? 0 : ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) co_return boost::system::error_code(errno, boost::system::system_category());
  const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (sent == asio::buffer_size(buffers)) co_return boost::system::error_code{};
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(sent);
  co_return co_await timed_write(deadlines, limit, [&](auto token) { return asio::async_write(socket, rest, token); });
}

// sendfile, unlike the sends of the socket layer, cannot say MSG_NOSIGNAL: to a reader
// that reset the connection it raises SIGPIPE, which ends the process. It is held back on
// this thread for the call and taken if raised; the process's own handling stays as it was
// (programs the station starts inherit it), and so does the thread's mask after the call.
ssize_t sendfile_without_sigpipe(int socket, int fd, off_t* at, std::size_t count) {
  sigset_t pipe{};
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before{};
  ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const ssize_t n = ::sendfile(socket, fd, at, count);
  const int error = errno;
  // A call that sent part of the file may have met the reset after it, and raised the
  // signal while returning the part: anything short of the whole may leave one waiting.
  if ((n < 0 ? error == EPIPE : static_cast<std::size_t>(n) < count) && !sigismember(&before, SIGPIPE)) {
    const timespec none{};
    while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return n;
}

class ChunkStream : public BodyStream {
 public:
  ChunkStream(tcp::socket& socket, Deadlines& deadlines, std::chrono::milliseconds limit)
      : socket_(socket), deadlines_(deadlines), limit_(limit) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    if (chunk.empty()) co_return true;
    const auto ec = co_await timed_write(deadlines_, limit_, [&](auto token) {
      return asio::async_write(socket_, bhttp::make_chunk(asio::buffer(chunk.data(), chunk.size())), token);
    });
    co_return !ec;
  }

 private:
  tcp::socket& socket_;
  Deadlines& deadlines_;
  std::chrono::milliseconds limit_;
};

// The body of a declared length, written as it comes; refuses bytes past the length so a
// miscounting stream cannot desynchronise the connection. The head waits for the body's
// first bytes and goes out with them: one send, one segment for a small file.
class SizedStream : public BodyStream {
 public:
  SizedStream(tcp::socket& socket, Deadlines& deadlines, std::chrono::milliseconds limit, std::uint64_t length,
              std::string head)
      : socket_(socket), deadlines_(deadlines), limit_(limit), left_(length), head_(std::move(head)) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    if (chunk.empty()) co_return true;
    if (chunk.size() > left_) co_return false;
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(chunk.data(), chunk.size())};
    const auto ec = co_await write_now(socket_, deadlines_, limit_, buffers);
    head_.clear();
    if (ec) co_return false;
    left_ -= chunk.size();
    co_return true;
  }
  // Nothing of the body is changed on the way, so file bytes can go to the socket directly;
  // each wait for the client to take more is one write under the write deadline.
  asio::awaitable<std::optional<std::uint64_t>> send_file(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (length > left_) co_return std::uint64_t{0};
    boost::system::error_code ec;
    // Set once for the connection (each setting is a call into the kernel).
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
    if (ec) co_return std::nullopt;
    // The head is held back for the file's first bytes, which the kernel adds to it.
    if (!co_await send_head(MSG_MORE)) co_return std::uint64_t{0};
    std::uint64_t sent = 0;
    while (sent < length) {
      off_t at = static_cast<off_t>(offset + sent);
      const ssize_t n = sendfile_without_sigpipe(socket_.native_handle(), fd, &at, static_cast<std::size_t>(length - sent));
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
        left_ -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;  // the file ended before its size
      if (errno == EINTR) continue;
      // A file the kernel cannot send this way: chunks instead, unless some already went.
      if (sent == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) co_return std::nullopt;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      ec = co_await timed_write(deadlines_, limit_, [&](auto token) {
        return socket_.async_wait(tcp::socket::wait_write, token);
      });
      if (ec) break;
    }
    co_return sent;
  }
  // The head when no body byte took it along (a body of nothing, or one that failed
  // first); false when the connection failed.
  asio::awaitable<bool> flush_head() { return send_head(0); }
  bool complete() const { return left_ == 0; }

 private:
  asio::awaitable<bool> send_head(int flags) {
    if (head_.empty()) co_return true;
    const auto ec = co_await write_now(socket_, deadlines_, limit_, asio::buffer(head_), flags);
    head_.clear();
    co_return !ec;
  }

  tcp::socket& socket_;
  Deadlines& deadlines_;
  std::chrono::milliseconds limit_;
  std::uint64_t left_;
  std::string head_;  // until the body's first bytes take it along
};

// Freed memory goes back to the system soon after connections end, many at once as one
// trim: a heap that only grows would keep what a burst of bodies or connections once took.
// The trim waits a little to gather the connections ending together, and for the process's
// next due trim (at most one a second, whoever asks): a caller opening and closing one
// connection at a time must not make the process walk its heap for each.
void trim_heap_soon(const asio::any_io_executor& executor) {
  static std::atomic<bool> scheduled{false};
  if (scheduled.exchange(true)) return;
  constexpr std::int64_t kGatherMs = 50;
  auto timer = std::make_shared<asio::steady_timer>(
      executor, std::chrono::milliseconds(std::max(kGatherMs, vantor::platform::heap_trim_due_in_ms())));
  timer->async_wait([timer](const boost::system::error_code&) {
    // Another part of the process may have trimmed meanwhile; what ended since is then left
    // to the next trim, which the next connection's end asks for.
    vantor::platform::trim_heap_if_due();
    scheduled = false;
  });
}

constexpr std::size_t kLargeBodyBytes = 64 * 1024;

// Returns once the client has closed its side (or sent more than the connection keeps), so
// a streamed body with nothing to write, a stalled camera's live view, still ends with its
// reader and lets the stream go. What the client sends meanwhile stays in `buffer` for the
// next request.
asio::awaitable<void> until_client_gone(tcp::socket& socket, beast::flat_buffer& buffer) {
  constexpr std::size_t kHeldBytes = 64 * 1024;
  while (buffer.size() < kHeldBytes) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec) co_return;
  }
}

// Writes one answer; false when the connection cannot go on.
asio::awaitable<bool> write_response(tcp::socket& socket, beast::flat_buffer& buffer, Deadlines& deadlines,
                                     const TransportLimits& limits, HttpResponse& response, bool head_only,
                                     bool keep_alive, unsigned version) {
  // A stream's small kernel buffer stays with the socket: no other answer follows on it.
  if (response.stream && !response.stream_length && response.send_buffer_bytes != 0 && !head_only) keep_alive = false;
  const auto stall = limits.write_stall;
  const auto write_all = [&](const auto& buffers) { return write_now(socket, deadlines, stall, buffers); };
  if (response.stream && response.stream_length) {
    std::string head = response_head(response, version, keep_alive, *response.stream_length);
    if (head_only) co_return !co_await write_all(asio::buffer(head)) && keep_alive;
    SizedStream stream(socket, deadlines, stall, *response.stream_length, std::move(head));
    co_await response.stream(stream);
    if (!co_await stream.flush_head()) co_return false;
    // A body cut short leaves the client waiting for bytes that never come: close instead.
    co_return stream.complete() && keep_alive;
  }
  if (response.stream) {
    const std::string head = response_head(response, version, keep_alive, std::nullopt);
    const auto ec = co_await write_all(asio::buffer(head));
    // HEAD: the head alone, and the stream is never started.
    if (ec || head_only) co_return !ec && keep_alive;
    if (response.send_buffer_bytes != 0) limit_send_buffer(socket.native_handle(), response.send_buffer_bytes);
    ChunkStream stream(socket, deadlines, stall);
    using namespace asio::experimental::awaitable_operators;
    // Between its writes too: a reader that leaves the stream's bytes unread is dropped.
    deadlines.watch_stream(stall);
    const auto ended = co_await (response.stream(stream) || until_client_gone(socket, buffer));
    deadlines.end_stream();
    if (ended.index() == 1) co_return false;
    const auto last = co_await timed_write(
        deadlines, stall, [&](auto token) { return asio::async_write(socket, bhttp::make_chunk_last(), token); });
    co_return !last && keep_alive;
  }
  // The head and the body in one write.
  const std::string head = response_head(response, version, keep_alive, response.body.size());
  boost::system::error_code ec;
  if (head_only) {
    ec = co_await write_all(asio::buffer(head));
  } else {
    ec = co_await write_all(std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(response.body)});
  }
  co_return !ec && keep_alive;
}

// The head parsed from what has come, read at once as far as the socket has it: most
// heads are there whole once their first byte is, and then need no wait (nor a turn
// behind every other connection of the lane). False: more must come, or the connection
// ended or failed; the asynchronous read goes on from where this stopped and reports it.
bool head_read_now(tcp::socket& socket, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::empty_body>& parser,
                   boost::system::error_code& ec) {
  for (;;) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
      } else if (ec || parser.is_header_done()) {
        return true;
      }
    }
    const std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0) return false;
    const std::size_t want = std::min<std::size_t>({std::max<std::size_t>(512, buffer.capacity() - buffer.size()), room, 65536});
    const auto space = buffer.prepare(want);
    const ssize_t n = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n <= 0) return false;
    buffer.commit(static_cast<std::size_t>(n));
  }
}

// Reads the rest of a body at the transport's pace: each read must bring bytes within the
// stall limit, and the whole body must come at the minimum rate.
asio::awaitable<boost::system::error_code> read_body(tcp::socket& socket, beast::flat_buffer& buffer,
                                                     bhttp::request_parser<bhttp::string_body>& parser,
                                                     Deadlines& deadlines, const TransportLimits& limits,
                                                     std::uint64_t expected) {
  const auto allowance = std::chrono::milliseconds(expected * 1000 / std::max<std::size_t>(1, limits.body_min_bytes_per_second));
  const auto overall = Clock::now() + limits.body_stall + allowance;
  // Room for large reads: the parser asks for what the buffer has room for (at least 512
  // bytes), so a large body comes in a few reads instead of thousands.
  if (expected >= kLargeBodyBytes) buffer.reserve(std::min(buffer.max_size(), kLargeBodyBytes));
  boost::system::error_code ec;
  while (!parser.is_done()) {
    deadlines.read_until(std::min(Clock::now() + limits.body_stall, overall));
    co_await bhttp::async_read_some(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  deadlines.no_read();
  co_return ec;
}

// A client that asked to hear before it sends its body ("Expect: 100-continue") hears it
// once the head is accepted, instead of waiting out its own pause; false when the
// connection failed.
asio::awaitable<bool> continue_if_expected(tcp::socket& socket, Deadlines& deadlines, const TransportLimits& limits,
                                           const bhttp::request<bhttp::empty_body>& head) {
  const auto expect = head.find(bhttp::field::expect);
  if (head.version() < 11 || expect == head.end() || !beast::iequals(expect->value(), "100-continue")) co_return true;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  const auto ec = co_await timed_write(deadlines, limits.write_stall, [&](auto token) {
    return asio::async_write(socket, asio::buffer(kContinue.data(), kContinue.size()), token);
  });
  co_return !ec;
}

bool is_http_error(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// The answer to a head that cannot be read: 431 when it is too long, 400 when it is not
// HTTP; none when the client just went away.
std::optional<HttpResponse> head_refusal(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return plain_text(431, "Request Header Fields Too Large");
  }
  if (is_http_error(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return plain_text(400, "Bad Request");
  }
  return std::nullopt;
}

// The end of a connection the server still owns; the trim when it held a large body or was
// the last one, so what a large body or a crowd of connections took goes back once freed.
void end_connection(State& state, tcp::socket& socket, std::uint64_t id, bool held_large_body) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
  bool last = false;
  {
    std::lock_guard lock(state.mutex);
    state.forget(id);
    state.check_ended();
    last = state.connections.empty();
  }
  // On the server's executor, not the connection's lane: the trim walks the whole heap,
  // and the lane's other connections would wait for it.
  if (held_large_body || last) trim_heap_soon(state.io);
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> owned,
                                       std::uint64_t id) {
  tcp::socket& socket = *owned;
  const TransportLimits& limits = state->limits;
  std::shared_ptr<ConnectionMarks> marks;
  {
    std::lock_guard lock(state->mutex);
    marks = state->connections[id].marks;
  }
  auto deadlines = std::make_shared<Deadlines>(socket.get_executor(), socket.native_handle(), marks,
                                               std::min(limits.head, limits.body_stall));
  // Marks the connection as reading its request's body, which a loopback caller's room may
  // take when every connection is held.
  const auto reading_body = [&](bool reading) {
    std::lock_guard lock(state->mutex);
    state->connections[id].body = reading;
  };
  asio::co_spawn(socket.get_executor(), watch(deadlines, owned), asio::detached);
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  // Room for one head, and what `until_client_gone` may hold of the next one.
  beast::flat_buffer buffer(limits.head_limit_bytes + 64 * 1024);
  bool handed_over = false;
  std::size_t largest_body = 0;
  for (std::size_t served = 0; !ec; ++served) {
    if (buffer.size() == 0 && served > 0) {
      // The first byte of the next request, within the idle limit. Waited for without a
      // buffer, so a connection that sends nothing more holds no memory for one.
      buffer.shrink_to_fit();
      deadlines->read_within(limits.idle);
      co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    deadlines->read_within(limits.head);
    auto parser = std::make_unique<bhttp::request_parser<bhttp::empty_body>>();
    parser->header_limit(static_cast<std::uint32_t>(limits.head_limit_bytes));
    parser->body_limit(boost::none);  // the body limit is the JSON reader's, checked below
    if (!head_read_now(socket, buffer, *parser, ec)) {
      co_await bhttp::async_read_header(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    deadlines->no_read();
    if (ec) {
      if (auto refusal = deadlines->expired ? std::nullopt : head_refusal(ec)) {
        co_await write_response(socket, buffer, *deadlines, limits, *refusal, false, false, 11);
      }
      break;
    }
    marks->busy = true;
    if (state->stopping) break;
    const auto& head = parser->get();
    const unsigned version = head.version();
    const bool is_head = head.method() == bhttp::verb::head;
    bool keep_alive = head.keep_alive() && served + 1 < limits.max_requests_per_connection;
    HttpRequest request = to_request(head, peer);
    request.access_generation = state->router->state().access_generation;
    auto decision = state->router->decide(request);
    HttpResponse response;
    bool answered = false;
    // A GET's head, for a route that takes the socket over: only one that asks to upgrade
    // can be, and only its head is kept (every other request would pay for a copy).
    std::optional<HttpRequest> opening;
    if (decision.answer) {
      answered = true;
      response = std::move(*decision.answer);
      // The body of a refused request is never read: the connection ends after the answer.
      if (!parser->is_done()) keep_alive = false;
    } else {
      if (!decision.reads_body && request.header("Upgrade") != nullptr) opening = request;
      const auto declared = parser->content_length();
      // A route that takes no body (a GET's included) never parses one as the next request.
      const bool unused_body = decision.discards_body || (!decision.reads_body && !parser->is_done());
      if (unused_body && ((declared && *declared > kJsonBodyLimitBytes) || !parser->is_done())) {
        // Nothing of it is used: at most the limit is read (and dropped), and a body that
        // is longer, or cut off, ends the connection after the answer.
        bool drained = false;
        if (!(declared && *declared > kJsonBodyLimitBytes)) {
          if (!co_await continue_if_expected(socket, *deadlines, limits, parser->get())) break;
          bhttp::request_parser<bhttp::string_body> body_parser{std::move(*parser)};
          body_parser.body_limit(kJsonBodyLimitBytes);
          reading_body(true);
          drained = !co_await read_body(socket, buffer, body_parser, *deadlines, limits,
                                        declared.value_or(kJsonBodyLimitBytes));
          reading_body(false);
          largest_body = std::max(largest_body, body_parser.get().body().capacity());
        }
        if (!drained) keep_alive = false;
      } else if (decision.reads_body && declared && *declared > kJsonBodyLimitBytes) {
        response = plain_text(413, "Failed to buffer the request body: length limit exceeded");
        answered = true;
        keep_alive = false;
      } else if (decision.reads_body && !parser->is_done()) {
        if (!co_await continue_if_expected(socket, *deadlines, limits, parser->get())) break;
        bhttp::request_parser<bhttp::string_body> body_parser{std::move(*parser)};
        body_parser.body_limit(kJsonBodyLimitBytes);
        reading_body(true);
        ec = co_await read_body(socket, buffer, body_parser, *deadlines, limits,
                                declared.value_or(kJsonBodyLimitBytes));
        reading_body(false);
        largest_body = std::max(largest_body, body_parser.get().body().capacity());
        if (deadlines->expired) break;
        if (ec == bhttp::error::body_limit) {
          response = plain_text(413, "Failed to buffer the request body: length limit exceeded");
          answered = true;
          keep_alive = false;
          ec = {};
        } else if (ec) {
          response = plain_text(400, "Failed to buffer the request body: " + ec.message());
          answered = true;
          keep_alive = false;
          ec = {};
        } else {
          request.body = std::move(body_parser.get().body());
        }
      }
      if (deadlines->expired) break;
      if (!answered) response = co_await state->router->run(decision, std::move(request));
    }
    // A long-lived stream takes its share of the connections only.
    bool streamed = false;
    if ((response.takeover && opening) || (response.stream && !response.stream_length && !is_head)) {
      std::lock_guard lock(state->mutex);
      streamed = state->admit_stream(id);
      if (!streamed) {
        response = plain_text(503, "Too many event streams");
        response.with_header("Retry-After", "10");
        keep_alive = false;
      }
    }
    if (response.takeover && opening) {
      handed_over = true;
      deadlines->end();
      {
        // Still counted against the limits until it ends, but no longer the server's to close.
        std::lock_guard lock(state->mutex);
        state->connections[id].upgraded = true;
        state->check_ended();
      }
      co_await response.takeover(std::move(socket), std::move(*opening));
      std::lock_guard lock(state->mutex);
      state->forget(id);
      co_return;
    }
    const bool go_on = co_await write_response(socket, buffer, *deadlines, limits, response, is_head,
                                               keep_alive && !state->stopping, version);
    if (streamed) {
      std::lock_guard lock(state->mutex);
      state->set_stream(state->connections[id], false);
    }
    marks->answered.store(true, std::memory_order_relaxed);
    marks->busy = false;
    if (state->stopping || !go_on) break;
  }
  deadlines->end();
  if (!handed_over) end_connection(*state, socket, id, largest_body >= kLargeBodyBytes);
}

// A new connection until its first byte: the socket and one wait, nothing more, so a crowd
// that connects and sends nothing costs little while held and leaves little behind.
// `close_silent_connections` holds it to the head deadline; the serving task, its buffer
// and its deadline watch start with the first byte.
void serve_from_first_byte(const std::shared_ptr<State>& state, const std::shared_ptr<tcp::socket>& socket,
                           std::uint64_t id, const boost::system::error_code& ec) {
  bool serve = !ec && socket->is_open();
  if (serve) {
    std::lock_guard lock(state->mutex);
    serve = !state->stopping;
    if (serve) state->silent_ids.erase(id);
  }
  if (!serve) {
    end_connection(*state, *socket, id, false);
    return;
  }
  const auto executor = socket->get_executor();
  asio::co_spawn(executor, serve_connection(state, socket, id), asio::detached);
}

void await_first_byte(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> socket, std::uint64_t id) {
  // A caller that sent its request right after connecting (most do) is served at once.
  char first = 0;
  if (::recv(socket->native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
    serve_from_first_byte(state, socket, id, {});
    return;
  }
  tcp::socket& waiting = *socket;
  waiting.async_wait(tcp::socket::wait_read,
                     [state = std::move(state), socket = std::move(socket), id](const boost::system::error_code& ec) {
                       serve_from_first_byte(state, socket, id, ec);
                     });
}

// On the acceptor's strand: closes each connection that has sent nothing by the head
// deadline after its accept, and every silent one once accepting has ended. One timer for
// them all: they are due in accept order, and one accepted after a wake is due after the
// next one.
asio::awaitable<void> close_silent_connections(std::shared_ptr<State> state) {
  for (;;) {
    auto next = Clock::now() + state->limits.head;
    {
      std::lock_guard lock(state->mutex);
      const auto now = Clock::now();
      while (!state->silent_ids.empty()) {
        ++state->examined;
        const auto found = state->connections.find(*state->silent_ids.begin());
        if (found == state->connections.end() || found->second.evicted) {
          state->silent_ids.erase(state->silent_ids.begin());
          continue;
        }
        auto& c = found->second;
        const auto due = c.accepted + state->limits.head;
        if (state->accepting && due > now) {
          next = due;  // accept order: every later one is due later
          break;
        }
        state->evict(c);  // leaves the silent ones
      }
      if (!state->accepting) co_return;
    }
    state->silence.expires_at(next);
    boost::system::error_code ec;
    co_await state->silence.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Asio's reactor keeps one record per registered socket in a pool that never shrinks. Made
// one at a time while a crowd connects, each record lands among that connection's
// short-lived allocations, and once the crowd has gone every record keeps its page resident,
// out of reach of the trim (a crowd of 768 kept some 3 MB). Made together before the first
// connection, the records for the connection cap share a few pages of their own. Once per
// execution context, with at most a quarter of the descriptor limit open for it at once.
struct SocketRecordsReserved : asio::execution_context::service {
  using key_type = SocketRecordsReserved;
  static inline asio::execution_context::id id;
  explicit SocketRecordsReserved(asio::execution_context& context) : service(context) {}
  void shutdown() override {}
  std::atomic<bool> done{false};
};

void reserve_socket_records(const asio::any_io_executor& executor, std::size_t count) {
  auto& reserved = asio::use_service<SocketRecordsReserved>(asio::query(executor, asio::execution::context));
  if (reserved.done.exchange(true)) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) count = std::min<std::size_t>(count, limit.rlim_cur / 4);
  std::vector<tcp::socket> sockets;
  sockets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    boost::system::error_code ec;
    ec = vantor::platform::open_close_on_exec(sockets.emplace_back(executor), tcp::v4());
    if (ec) break;
  }
}

// A connection's strand. On an io_context it is a strand of the context's own executor:
// that one fits inside the type-erased executor every handler carries, where a strand of
// the type-erased executor does not and is allocated again for each handler.
asio::any_io_executor connection_strand(const asio::any_io_executor& io) {
  if (const auto* context = io.target<asio::io_context::executor_type>()) return asio::make_strand(*context);
  return asio::make_strand(io);
}

constexpr int kUnsentBytes = 128 * 1024;

// The end of one accept loop; the last one ends accepting, on the server's strand.
void accept_loop_ended(const std::shared_ptr<State>& state, const std::string& why) {
  {
    std::lock_guard lock(state->mutex);
    if (state->failure.empty()) state->failure = why;
    if (--state->accept_loops > 0) return;
  }
  asio::post(state->acceptor.get_executor(), [state] {
    bool report = false;
    std::string failure;
    {
      std::lock_guard lock(state->mutex);
      report = !state->stopping && !state->failure.empty();
      failure = state->failure;
      state->accepting = false;
      state->check_ended();
    }
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    state->silence.cancel();
    if (report && state->ended_hook) state->ended_hook(state->owner, failure);
  });
}

// Takes one connection waiting on `listener`, if any: false when none waits, the server
// stops, or accept(2) failed (`ec`). A connection that is gone already or finds no room
// counts as taken.
bool accept_one(const std::shared_ptr<State>& state, tcp::acceptor& listener, std::optional<std::size_t> here,
                boost::system::error_code& ec) {
  std::size_t lane = 0;
  if (!state->lanes.empty()) {
    std::lock_guard lock(state->mutex);
    lane = state->lane_for(here);
  }
  tcp::socket socket(state->lanes.empty() ? connection_strand(state->io) : state->lanes[lane]);
  // accept4 with SOCK_CLOEXEC: the web process or a started program forked between an
  // accept and a later fcntl would otherwise inherit the caller's connection.
  const int fd = state->limits.accept_connection ? state->limits.accept_connection(listener.native_handle())
                                                 : ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  // None left, or taken by another lane.
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (fd < 0) {
    ec = {errno, boost::system::system_category()};
    return false;
  }
  socket.assign(state->protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  // A file answer is a head, then its body by sendfile: with Nagle's rule the body waits
  // for the acknowledgement of the head, which the reader delays (some 40 ms).
  boost::system::error_code unset;  // a socket without it still serves, only slower
  socket.set_option(tcp::no_delay(true), unset);
  // What waits unsent for a reader stays small: a crowd of slow readers, each with its
  // window nearly shut, would otherwise have the kernel hold a send buffer's worth for
  // each, and every send of every connection then waits on its allocator.
  const int unsent = kUnsentBytes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  auto owned = std::make_shared<tcp::socket>(std::move(socket));
  boost::system::error_code gone;
  const auto peer = owned->remote_endpoint(gone);
  if (gone) return true;
  const auto address = peer.address();
  const bool loopback = is_loopback_peer(address);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) return false;
    if (!state->admit(address, loopback)) {
      owned->close(gone);
      return true;
    }
    id = state->next_id++;
    auto& added = state->connections.emplace(id, State::Connection{owned, address, loopback, Clock::now()}).first->second;
    added.lane = lane;
    added.id = id;
    state->counted(added, 1);
    state->silent_ids.insert(id);
    if (!state->lanes.empty()) ++state->lane_load[lane];
  }
  if (here == lane && !state->lanes.empty()) {
    await_first_byte(state, owned, id);
  } else {
    asio::post(owned->get_executor(), [state, owned, id] { await_first_byte(state, owned, id); });
  }
  return true;
}

// Takes the connections of `listener`, on its executor: lane `here`'s own listener, whose
// connections run on that lane while it has its share, or the server's, which hands them
// to the quietest lane (or to strands of their own when there are no lanes). Each wake
// takes every connection waiting (up to a batch): a lane comes back to its listener only
// after its other connections' turns, and a crowd that reconnects would queue meanwhile.
asio::awaitable<void> accept_loop(std::shared_ptr<State> state, tcp::acceptor& listener,
                                  std::optional<std::size_t> here) {
  constexpr std::size_t kAcceptBatch = 64;
  std::string failure;
  for (;;) {
    boost::system::error_code ec;
    co_await listener.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    // A stop wakes every lane's wait (the socket stops listening): none accepts after it.
    if (state->stopping) break;
    for (std::size_t taken = 0; !ec && taken < kAcceptBatch; ++taken) {
      if (!accept_one(state, listener, here, ec)) break;
    }
    if (state->stopping) break;
    if (ec) {
      // Only a listener that is gone or broken ends serving. Everything else accept(2) may
      // report is passing: a connection that failed before it was taken (its network
      // errors, a protocol error, a firewall's refusal) is skipped, and a full descriptor
      // table or short memory is waited out, since the pending connection stays readable.
      const int code = ec.value();
      if (ec.category() != boost::system::system_category() ||
          (code == EBADF || code == EINVAL || code == ENOTSOCK || code == EFAULT || code == ECANCELED)) {
        failure = ec.message();
        break;
      }
      if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
        asio::steady_timer pause(listener.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }
  boost::system::error_code ignored;
  if (here) listener.close(ignored);
  accept_loop_ended(state, failure);
}

// Ends listening: at once for the socket, whichever lane's descriptor still holds it, and
// then each lane's listener on its lane.
void stop_listening(const std::shared_ptr<State>& state) {
  boost::system::error_code ec;
  if (state->acceptor.is_open()) ::shutdown(state->acceptor.native_handle(), SHUT_RD);
  state->acceptor.cancel(ec);
  state->acceptor.close(ec);
  for (const auto& listener : state->lane_listeners) {
    asio::post(listener->get_executor(), [state, listener = listener.get()] {
      boost::system::error_code ignored;
      listener->cancel(ignored);
      listener->close(ignored);
    });
  }
}

}  // namespace

ConnectionCaps connection_caps(std::uint64_t descriptor_limit) {
  constexpr std::uint64_t kOwn = 256;
  const std::uint64_t room = descriptor_limit > kOwn ? (descriptor_limit - kOwn) / 2 : 0;
  ConnectionCaps caps;
  caps.total = static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 32, 1024));
  caps.lan = caps.total * 2 / 3;
  caps.per_lan_address = std::max<std::size_t>(4, caps.lan / 16);
  return caps;
}

TransportLimits with_connection_caps(TransportLimits limits) {
  rlimit limit{};
  const std::uint64_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  const ConnectionCaps caps = connection_caps(descriptors);
  if (limits.max_connections == 0) limits.max_connections = caps.total;
  if (limits.max_lan_connections == 0) limits.max_lan_connections = std::min(caps.lan, limits.max_connections);
  if (limits.max_per_lan_address == 0) {
    limits.max_per_lan_address = std::max<std::size_t>(4, limits.max_lan_connections / 16);
  }
  if (limits.max_streams == 0) limits.max_streams = std::max<std::size_t>(1, limits.max_connections / 2);
  if (limits.max_lan_streams == 0) limits.max_lan_streams = std::max<std::size_t>(1, limits.max_lan_connections / 2);
  if (limits.max_streams_per_lan_address == 0) {
    limits.max_streams_per_lan_address = std::max<std::size_t>(2, limits.max_per_lan_address / 4);
  }
  return limits;
}

std::uint64_t HttpServer::heap_trims() { return vantor::platform::heap_trims(); }

std::shared_ptr<HttpServer> HttpServer::start(asio::any_io_executor executor, std::vector<asio::any_io_executor> lanes,
                                              tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                              EndedHook ended, TransportLimits limits) {
  limits = with_connection_caps(std::move(limits));
  // The connections' records where they run, and a few of the program's own beside them.
  if (lanes.empty()) {
    reserve_socket_records(executor, limits.max_connections + 64);
  } else {
    reserve_socket_records(executor, 64);
    for (const auto& lane : lanes) reserve_socket_records(lane, limits.max_connections / lanes.size() + 64);
  }
  auto server = std::shared_ptr<HttpServer>(new HttpServer());
  // The acceptor moves onto a strand of its own, so that a shutdown can close it safely.
  const auto protocol = acceptor.local_endpoint().protocol();
  const auto handle = acceptor.release();
  tcp::acceptor on_strand(asio::make_strand(executor), protocol, handle);
  boost::system::error_code unchanged;
  on_strand.native_non_blocking(true, unchanged);  // the accept loop's accept4 must never wait
  server->state_ = std::make_shared<State>(executor, std::move(lanes), std::move(on_strand), std::move(router),
                                           std::move(ended), limits);
  server->state_->owner = server.get();
  const auto& state = server->state_;
  // Each lane's listener: the same socket under a descriptor of its own. Without one for
  // every lane the server's own listener takes the connections and hands them on.
  for (const auto& lane : state->lanes) {
    const int fd = ::fcntl(state->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    auto listener = std::make_unique<tcp::acceptor>(lane);
    boost::system::error_code ec;
    listener->assign(state->protocol, fd, ec);
    if (ec) {
      ::close(fd);
      break;
    }
    state->lane_listeners.push_back(std::move(listener));
  }
  if (state->lane_listeners.size() != state->lanes.size()) state->lane_listeners.clear();
  if (state->lane_listeners.empty()) {
    state->accept_loops = 1;
    asio::co_spawn(state->acceptor.get_executor(), accept_loop(state, state->acceptor, std::nullopt), asio::detached);
  } else {
    state->accept_loops = state->lane_listeners.size();
    for (std::size_t i = 0; i < state->lanes.size(); ++i) {
      asio::co_spawn(state->lanes[i], accept_loop(state, *state->lane_listeners[i], i), asio::detached);
    }
  }
  asio::co_spawn(server->state_->acceptor.get_executor(), close_silent_connections(server->state_), asio::detached);
  return server;
}

HttpServer::~HttpServer() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended_hook = nullptr;
  }
  shutdown();
}

void HttpServer::shutdown() {
  auto state = state_;
  asio::post(state->acceptor.get_executor(), [state] {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
    stop_listening(state);
    for (auto& [id, c] : state->connections) {
      if (!c.busy() && !c.upgraded) State::close_on_strand(c.socket);
    }
  });
}

void HttpServer::abort() {
  auto state = state_;
  asio::post(state->acceptor.get_executor(), [state] {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
    stop_listening(state);
    for (auto& [id, c] : state->connections) {
      if (!c.upgraded) State::close_on_strand(c.socket);
    }
  });
}

namespace {
asio::awaitable<bool> set_port_sharing(std::shared_ptr<State> state, bool shared) {
  // The acceptor is only touched on its strand.
  auto on_strand = asio::co_spawn(
      state->acceptor.get_executor(),
      [state, shared]() -> asio::awaitable<bool> {
        std::lock_guard lock(state->mutex);
        if (state->stopping || !state->acceptor.is_open()) co_return false;
        boost::system::error_code ec;
        state->acceptor.set_option(HttpServer::ShareablePort(shared), ec);
        co_return !ec;
      },
      asio::use_awaitable);
  co_return co_await std::move(on_strand);
}
}  // namespace

asio::awaitable<bool> HttpServer::share_port() { return set_port_sharing(state_, true); }
asio::awaitable<bool> HttpServer::unshare_port() { return set_port_sharing(state_, false); }

HttpServer::Counts HttpServer::connection_counts() const {
  std::lock_guard lock(state_->mutex);
  Counts counts;
  counts.open = state_->open;
  counts.admitted = state_->next_id - 1;
  counts.examined = state_->examined;
  return counts;
}

bool HttpServer::ended() const { return state_->all_ended; }

asio::awaitable<bool> HttpServer::wait_ended(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!state_->all_ended) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

}  // namespace vantor_gateway::http
