// The server under hostile callers, over loopback with raw sockets: heads and bodies that
// never end, idle connections, readers that take nothing, event-socket messages past the
// limit, malformed and oversize heads, HEAD on event streams, a GET that carries a body,
// and connection counts. The deadlines are shortened; every wait is on a condition.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "vantor_gateway/http/events/events.hpp"
#include "vantor_gateway/http/server.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

extern char** environ;

namespace vantor_gateway {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

constexpr auto kShort = std::chrono::milliseconds(300);

bool until_true(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Transport : public testing::GatewayFixture {
 protected:
  GatewayOptions options() override {
    GatewayOptions o;
    o.transport.head = head_;
    o.transport.idle = kShort;
    o.transport.write_stall = kShort;
    o.transport.body_stall = body_stall_;
    o.transport.max_connections = max_connections_;
    o.transport.accept_connection = accept_;
    return o;
  }

  // A raw client whose reads give up after 20 s (a server that never closes fails the test
  // instead of hanging it).
  std::unique_ptr<tcp::socket> connect(std::uint16_t port, int receive_buffer = 0) {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4());
    if (receive_buffer > 0) {
      ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval limit{20, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket->connect({asio::ip::address_v4::loopback(), port});
    return socket;
  }

  // Everything the server sends until it closes; `closed` false when it has not within 20 s.
  // Plain recv: the socket's receive time-out holds for it (asio's own reads wait past it).
  static std::string read_all(tcp::socket& socket, bool& closed) {
    std::string got;
    std::array<char, 65536> chunk{};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const ssize_t n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
      if (n > 0 && std::chrono::steady_clock::now() > give_up) {
        closed = false;  // it keeps sending and never ends
        return got;
      }
      if (n > 0) {
        got.append(chunk.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return got;
    }
  }

  std::string head(std::uint16_t port, const std::string& line, const std::string& extra = {}) const {
    return line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
  }

  static std::size_t answers(const std::string& bytes) {
    std::size_t n = 0;
    for (auto at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
  }

  // `n` callers that sent a head and the start of a long body, once the server reads each
  // body (none when it never holds them all).
  std::vector<std::unique_ptr<tcp::socket>> slow_bodies(std::uint16_t port, std::size_t n) {
    std::vector<std::unique_ptr<tcp::socket>> slow;
    for (std::size_t i = 0; i < n; ++i) {
      slow.push_back(connect(port));
      asio::write(*slow.back(), asio::buffer(head(port, "POST /api/v1/diagnostics/frontend-error HTTP/1.1",
                                                  "Content-Type: application/json\r\nContent-Length: 100000\r\n") +
                                             "{\"kind\":"));
    }
    if (!until_true([&] { return gateway_->open_http_connections() == n; })) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // each is reading its body
    return slow;
  }

  std::function<int(int)> accept_;
  std::size_t max_connections_ = 768;
  std::chrono::milliseconds head_ = kShort;
  std::chrono::milliseconds body_stall_ = kShort;
  asio::io_context io_;
};

// Each of these holds a connection without ever completing a request; each is closed
// once its deadline has passed, without an answer.
TEST_F(Transport, HeadsBodiesAndIdleConnectionsThatNeverEndAreClosed) {
  const auto port = start();
  struct Case {
    const char* name;
    std::string sent;
    std::size_t answers;
  };
  const Case cases[] = {
      {"nothing at all", "", 0},
      {"a head that never ends", "GET / HTTP/1.1\r\nHost: 127.0.0.1", 0},
      {"a body cut one byte short",
       head(port, "POST /api/v1/diagnostics/frontend-error HTTP/1.1",
            "Content-Type: application/json\r\nContent-Length: 1000\r\n") + std::string(999, ' '),
       0},
      {"a keep-alive connection after its answer", head(port, "GET /api/v1/gateway/status HTTP/1.1"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect(port);
    asio::write(*socket, asio::buffer(c.sent));
    bool closed = false;
    const std::string got = read_all(*socket, closed);
    EXPECT_TRUE(closed) << "still open after 20 s";
    EXPECT_EQ(answers(got), c.answers);
  }
  EXPECT_TRUE(until_true([&] { return gateway_->open_http_connections() == 0; }));
}

TEST_F(Transport, MalformedHeadsAnswer400AndOversizeOnes431) {
  const auto port = start();
  struct Case {
    const char* name;
    std::string sent;
    const char* status;
  };
  const Case cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 "},
      {"a broken header line", head(port, "GET / HTTP/1.1", "No colon here\r\n"), "HTTP/1.1 400 "},
      {"a bad content length", head(port, "GET / HTTP/1.1", "Content-Length: twelve\r\n"), "HTTP/1.1 400 "},
      {"a head over 8 KiB", head(port, "GET / HTTP/1.1", "X-Filler: " + std::string(9000, 'a') + "\r\n"),
       "HTTP/1.1 431 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect(port);
    boost::system::error_code ec;
    asio::write(*socket, asio::buffer(c.sent), ec);
    bool closed = false;
    const std::string got = read_all(*socket, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.substr(0, std::string(c.status).size()), c.status) << got;
  }
}

// The body of a GET is read and dropped: what it holds is never taken for the next request.
TEST_F(Transport, TheBodyOfAGetIsNeverParsedAsTheNextRequest) {
  const auto port = start();
  const std::string smuggled = head(port, "GET /api/v1/tessnet/snapshot HTTP/1.1");
  auto socket = connect(port);
  const std::string sent =
      head(port, "GET /api/v1/gateway/status HTTP/1.1", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") +
      smuggled + head(port, "GET /api/v1/gateway/status HTTP/1.1", "Connection: close\r\n");
  asio::write(*socket, asio::buffer(sent));
  bool closed = false;
  const std::string got = read_all(*socket, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answers(got), 2u) << got;
  EXPECT_EQ(got.find("\"connections\""), std::string::npos) << "the snapshot was answered";
}

// HEAD on the two event streams sends the head alone, and the connection goes on.
TEST_F(Transport, HeadOnTheEventStreamsSendsNoBody) {
  const auto port = start();
  for (const char* target : {"/api/v1/tessnet/telemetry", "/api/v1/tessnet/shell/events?connectionId=c1"}) {
    SCOPED_TRACE(target);
    auto socket = connect(port);
    const std::string sent = head(port, std::string("HEAD ") + target + " HTTP/1.1") +
                             head(port, "GET /api/v1/gateway/status HTTP/1.1", "Connection: close\r\n");
    asio::write(*socket, asio::buffer(sent));
    bool closed = false;
    const std::string got = read_all(*socket, closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(answers(got), 2u) << got;
    EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(got.find("text/event-stream"), std::string::npos);
    const auto second = got.find("HTTP/1.1 ", 1);
    const auto blank = got.find("\r\n\r\n");
    EXPECT_EQ(blank + 4, second) << "bytes between the HEAD answer and the next one";
  }
}

// One answer read off a kept-alive connection: the head, then exactly Content-Length bytes.
std::string read_one_answer(tcp::socket& socket, std::string& pending) {
  std::array<char, 65536> chunk{};
  const auto more = [&] {
    const ssize_t n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
    if (n <= 0) return false;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  };
  std::size_t blank = std::string::npos;
  while ((blank = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return {};
  }
  const auto field = pending.find("Content-Length: ");
  if (field == std::string::npos || field > blank) return {};
  const std::size_t length = std::stoul(pending.substr(field + 16));
  while (pending.size() < blank + 4 + length) {
    if (!more()) return {};
  }
  std::string answer = pending.substr(0, blank + 4 + length);
  pending.erase(0, answer.size());
  return answer;
}

// A file answer is its head and its body: on a kept-alive connection the body must not
// wait behind the head for the reader's delayed acknowledgement (some 40 ms each time).
TEST_F(Transport, FileAnswersOnAKeptAliveConnectionDoNotWaitForTheAcknowledgement) {
  testing::write_file(web_root_ / "assets" / "index.js", std::string(7500, 'j'));
  const auto port = start();
  auto socket = connect(port);
  const std::string get = head(port, "GET /assets/index.js HTTP/1.1");
  std::string pending;
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 6; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    asio::write(*socket, asio::buffer(get));
    const std::string answer = read_one_answer(*socket, pending);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "answer " << i << ": " << answer.substr(0, 64);
    ASSERT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, 7500u);
    if (i > 0) slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
  }
  EXPECT_LT(slowest, std::chrono::milliseconds(20))
      << "a later answer took " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
}

// A client that pipelines many GETs of a large file and reads nothing is dropped once a
// write has stalled past its deadline, whatever it still has to take.
TEST_F(Transport, APipeliningClientThatReadsNothingIsDropped) {
  testing::write_file(web_root_ / "assets" / "big.bin", std::string(4 * 1024 * 1024, 'x'));
  const auto port = start();
  auto socket = connect(port, 4096);
  std::string sent;
  for (int i = 0; i < 20; ++i) sent += head(port, "GET /assets/big.bin HTTP/1.1");
  asio::write(*socket, asio::buffer(sent));
  ASSERT_TRUE(until_true([&] {
    return gateway_->admitted_http_connections() == 1 && gateway_->open_http_connections() == 0;
  })) << "never dropped";
  bool closed = false;
  const std::string got = read_all(*socket, closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(got.size(), 20u * 4 * 1024 * 1024);
}

// The errors accept(2) reports for one connection or for a passing shortage never end
// serving: the next caller is answered, and the server still runs.
TEST_F(Transport, PassingAcceptErrorsDoNotEndServing) {
  // Shared with the accept hook, which a lane may still call (a retry after an error)
  // after the test's body has ended, until the gateway goes in the tear-down.
  const std::vector<int> failures = {EPROTO, ENFILE, EMFILE, ENOBUFS, ENOMEM, ECONNABORTED, ENETDOWN,
                                     EHOSTUNREACH, ENONET, EOPNOTSUPP, EPERM, ETIMEDOUT};
  auto calls = std::make_shared<std::atomic<std::size_t>>(0);
  accept_ = [failures, calls](int listener) {
    const std::size_t call = (*calls)++;
    if (call < failures.size()) {
      errno = failures[call];
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u);
  EXPECT_GE(calls->load(), failures.size());
  const auto status = run(gateway_->status());
  EXPECT_TRUE(status.running);
  EXPECT_FALSE(status.last_error.has_value()) << *status.last_error;
}

// A server whose listener fails ends on its own: its event streams end with it, as in a
// stop, instead of running on after its token is gone.
TEST_F(Transport, AServerThatEndsOnItsOwnEndsItsEventStreams) {
  auto broken = std::make_shared<std::atomic<bool>>(false);  // the hook may outlive the body
  accept_ = [broken](int listener) {
    if (*broken) {
      errno = EINVAL;
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  auto stream = connect(port);
  asio::write(*stream, asio::buffer(head(port, "GET /api/v1/tessnet/telemetry HTTP/1.1")));
  std::array<char, 512> first{};
  ASSERT_GT(::recv(stream->native_handle(), first.data(), first.size(), 0), 0);
  ASSERT_TRUE(std::string_view(first.data()).starts_with("HTTP/1.1 200"));
  *broken = true;
  auto trigger = connect(port);  // the accept that fails
  ASSERT_TRUE(until_true([&] { return run(gateway_->status()).last_error.has_value(); }));
  bool closed = false;
  read_all(*stream, closed);
  EXPECT_TRUE(closed) << "the event stream runs on after its server ended";
}

// A caller that opens and closes one connection at a time, each the last one open, makes
// the process trim its heap at most about once a second, not after every connection.
TEST_F(Transport, OneConnectionAtATimeTrimsTheHeapAtMostOnceASecond) {
  const auto port = start();
  const auto trims_before = http::HttpServer::heap_trims();
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(1500)) {
    auto socket = connect(port);
    const std::string sent = head(port, "GET /api/v1/gateway/status HTTP/1.1", "Connection: close\r\n");
    asio::write(*socket, asio::buffer(sent));
    bool closed = false;
    read_all(*socket, closed);
    ASSERT_TRUE(until_true([&] { return gateway_->open_http_connections() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the gathering of one trim
  }
  const auto trims = http::HttpServer::heap_trims() - trims_before;
  EXPECT_LE(trims, 3u) << trims << " trims in 1.5 s";
}

// The connection counts follow the descriptor limit the process got.
TEST(ConnectionCaps, FollowTheDescriptorLimit) {
  using http::ConnectionCaps;
  EXPECT_EQ(http::connection_caps(0), (ConnectionCaps{32, 21, 4}));
  EXPECT_EQ(http::connection_caps(1024), (ConnectionCaps{384, 256, 16}));
  EXPECT_EQ(http::connection_caps(1792), (ConnectionCaps{768, 512, 32}));
  EXPECT_EQ(http::connection_caps(1 << 20), (ConnectionCaps{1024, 682, 42}));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto limits = http::with_connection_caps({});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto caps = http::connection_caps(low.rlim_cur);
  EXPECT_EQ(limits.max_connections, caps.total);
  EXPECT_EQ(limits.max_lan_connections, caps.lan);
  EXPECT_EQ(limits.max_per_lan_address, caps.per_lan_address);
  // Counts a caller set stay as they are.
  http::TransportLimits set;
  set.max_connections = 8;
  EXPECT_EQ(http::with_connection_caps(set).max_connections, 8u);
  EXPECT_EQ(http::with_connection_caps(set).max_lan_connections, 8u);
}

// A reader that resets its connection in the middle of a file (sent by sendfile, which
// would raise SIGPIPE) leaves the process running and the server serving.
TEST_F(Transport, AReaderThatResetsMidFileLeavesTheProcessServing) {
  testing::write_file(web_root_ / "assets" / "big.bin", std::string(8 * 1024 * 1024, 'x'));
  const auto port = start();
  for (int i = 0; i < 60; ++i) {
    // Reset at another point of the body each time, some while a sendfile call is under way.
    auto socket = connect(port, 4096 * (1 + i % 8));
    asio::write(*socket, asio::buffer(head(port, "GET /assets/big.bin HTTP/1.1")));
    std::array<char, 65536> some{};
    for (int reads = 0; reads <= i % 5; ++reads) {
      ASSERT_GT(::recv(socket->native_handle(), some.data(), some.size(), 0), 0);
    }
    const linger reset{1, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket->close();
  }
  EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u);
}

// Past its connection count the server closes the oldest idle connection to make room, so
// a new caller still gets in while the count stays bounded.
TEST_F(Transport, IdleConnectionsPastTheCountMakeRoomForANewCaller) {
  max_connections_ = 8;
  head_ = std::chrono::minutes(1);  // none of them times out meanwhile
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect(port));
  EXPECT_TRUE(until_true(
      [&] { return gateway_->admitted_http_connections() == 40 && gateway_->open_http_connections() <= 8; }))
      << gateway_->open_http_connections() << " open";
  EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u);
}

// Loopback callers always get room: when slow bodies hold every connection, the oldest of
// them makes way for a new loopback caller, who is answered.
TEST_F(Transport, SlowBodiesHoldingEveryConnectionLeaveLoopbackRoom) {
  max_connections_ = 8;
  body_stall_ = std::chrono::minutes(1);  // none of them times out meanwhile
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  const auto slow = slow_bodies(port, 8);
  ASSERT_EQ(slow.size(), 8u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u) << "caller " << i;
  }
  EXPECT_LE(gateway_->open_http_connections(), 8u);
}

// A new caller is let in without a look at the connections already held: what each
// admission costs stays the same however many slow callers hold one (a thousand slow
// bodies made every caller's admission walk all of them, under the server's lock).
TEST_F(Transport, ANewCallerIsAdmittedWithoutALookAtTheConnectionsHeld) {
  head_ = std::chrono::minutes(1);
  body_stall_ = std::chrono::minutes(1);  // none of them times out meanwhile
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  constexpr std::size_t kHeld = 48;
  constexpr std::size_t kCallers = 16;
  const auto slow_heads = [&] {
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (std::size_t i = 0; i < kHeld; ++i) {
      held.push_back(connect(port));
      asio::write(*held.back(), asio::buffer("GET /api/v1/gateway/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    if (!until_true([&] { return gateway_->open_http_connections() == kHeld; })) return decltype(held){};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // each is reading its head
    return held;
  };
  const std::vector<std::pair<std::string, std::function<std::vector<std::unique_ptr<tcp::socket>>()>>> cases = {
      {"slow bodies", [&] { return slow_bodies(port, kHeld); }},
      {"heads that never end", slow_heads},
  };
  for (const auto& [held_by, hold] : cases) {
    SCOPED_TRACE(held_by);
    auto held = hold();
    ASSERT_EQ(held.size(), kHeld);
    const std::uint64_t before = gateway_->examined_http_connections();
    for (std::size_t i = 0; i < kCallers; ++i) {
      ASSERT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u) << "caller " << i;
    }
    // At most one look per caller: none at the held ones.
    EXPECT_LE(gateway_->examined_http_connections() - before, kCallers);
    held.clear();
    ASSERT_TRUE(until_true([&] { return gateway_->open_http_connections() == 0; }));
  }
}

// A loopback caller that has connected and not yet sent its request is not the one that
// makes way for the next: while slow bodies hold the rest, the oldest of them goes instead
// (else a flood of slow bodies from loopback pushed out each new caller before it asked).
TEST_F(Transport, ACallerAboutToAskIsNotPushedOutByTheNextWhileSlowBodiesHoldTheRest) {
  max_connections_ = 8;
  head_ = std::chrono::minutes(1);
  body_stall_ = std::chrono::minutes(1);
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  const auto slow = slow_bodies(port, 7);
  ASSERT_EQ(slow.size(), 7u);
  auto about_to_ask = connect(port);
  ASSERT_TRUE(until_true([&] { return gateway_->open_http_connections() == 8; }));
  auto next = connect(port);
  ASSERT_TRUE(until_true([&] { return gateway_->admitted_http_connections() == 9; }));
  ASSERT_TRUE(until_true([&] { return gateway_->open_http_connections() == 8; }));
  asio::write(*about_to_ask, asio::buffer(head(port, "GET /api/v1/gateway/status HTTP/1.1", "Connection: close\r\n")));
  bool closed = false;
  const std::string answer = read_all(*about_to_ask, closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "answered: " << answer.substr(0, 40);
  // The oldest slow body made way.
  bool first_closed = false;
  read_all(*slow.front(), first_closed);
  EXPECT_TRUE(first_closed);
}

// The same under an outside tool: slowhttptest's slow bodies (R-U-Dead-Yet) from loopback
// hold every connection, and loopback requests are still answered meanwhile.
TEST_F(Transport, LoopbackIsAnsweredDuringSlowhttptestSlowBodies) {
  const std::string tool = "/usr/bin/slowhttptest";
  if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "slowhttptest is not installed (scripts/install-deps)";
  max_connections_ = 16;
  body_stall_ = std::chrono::minutes(1);
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/diagnostics/frontend-error";
  std::vector<std::string> args = {tool, "-B", "-c", "48", "-r", "48", "-l", "8", "-i", "1", "-s", "65536",
                                   "-f", "application/json", "-p", "2", "-u", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t attack = 0;
  ASSERT_EQ(posix_spawn(&attack, tool.c_str(), &quiet, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  const bool held = until_true([&] { return gateway_->open_http_connections() >= 16; });
  std::vector<unsigned> statuses;
  for (int i = 0; i < 5 && held; ++i) {
    statuses.push_back(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status);
  }
  ::kill(attack, SIGTERM);
  int status = 0;
  ::waitpid(attack, &status, 0);
  ASSERT_TRUE(held) << "slowhttptest never held every connection";
  EXPECT_EQ(statuses, std::vector<unsigned>(5, 200u));
}

// Long-lived streams take at most half of the connections: the rest stays for requests.
TEST_F(Transport, EventStreamsTakeAtMostTheirShareOfTheConnections) {
  max_connections_ = 8;
  gateway_ = VantorGateway::create(executor_, options());
  const auto port = start();
  std::vector<std::unique_ptr<tcp::socket>> streams;
  std::size_t refused = 0;
  for (int i = 0; i < 6; ++i) {
    streams.push_back(connect(port));
    asio::write(*streams.back(), asio::buffer(head(port, "GET /api/v1/tessnet/telemetry HTTP/1.1")));
    std::array<char, 64> first{};
    const ssize_t n = ::recv(streams.back()->native_handle(), first.data(), first.size(), 0);
    ASSERT_GT(n, 0);
    refused += std::string_view(first.data(), static_cast<std::size_t>(n)).starts_with("HTTP/1.1 503");
  }
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u);
}

// The event socket drops every client message; one past the small limit closes it with 1009.
TEST_F(Transport, AnEventSocketMessagePastTheLimitClosesWith1009) {
  const auto port = start();
  websocket::stream<tcp::socket> ws(io_);
  ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
  timeval limit{20, 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ws.handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
  ws.write(asio::buffer(std::string(1000, 'a')));  // small: ignored
  // The head of a masked text frame announcing 200 KiB: the server need read no further.
  const std::uint64_t announced = 200 * 1024;
  std::string frame = {'\x81', '\xff'};
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((announced >> shift) & 0xff);
  frame += std::string(4, '\x5a');
  asio::write(ws.next_layer(), asio::buffer(frame));
  // What comes back, read raw: a close frame (0x88) whose code is 1009, then the end.
  bool closed = false;
  const std::string got = read_all(ws.next_layer(), closed);
  EXPECT_TRUE(closed);
  const auto at = got.find('\x88');
  ASSERT_NE(at, std::string::npos) << "no close frame";
  ASSERT_GE(got.size(), at + 4);
  EXPECT_EQ((static_cast<unsigned char>(got[at + 2]) << 8) | static_cast<unsigned char>(got[at + 3]), 1009);
}


// A close frame's code comes back as it came only when the protocol defines it (up to
// 4999); any other fails the connection without an echo.
TEST_F(Transport, AnEventSocketEchoesOnlyDefinedCloseCodes) {
  const auto port = start();
  for (const unsigned code : {1000u, 4000u, 4999u, 5000u, 65535u}) {
    SCOPED_TRACE(code);
    websocket::stream<tcp::socket> ws(io_);
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    timeval limit{20, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws.handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
    // A masked close frame (mask 0) with the two bytes of the code.
    const std::string frame = {'\x88', '\x82', 0, 0, 0, 0, static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    asio::write(ws.next_layer(), asio::buffer(frame));
    bool closed = false;
    const std::string got = read_all(ws.next_layer(), closed);
    EXPECT_TRUE(closed);
    std::optional<unsigned> echoed;
    for (auto at = got.find('\x88'); at != std::string::npos && at + 3 < got.size(); at = got.find('\x88', at + 1)) {
      echoed = (static_cast<unsigned char>(got[at + 2]) << 8) | static_cast<unsigned char>(got[at + 3]);
    }
    if (code <= 4999) {
      EXPECT_EQ(echoed, code);
    } else {
      EXPECT_NE(echoed, code) << "an undefined close code was echoed";
    }
  }
}

// A version the server does not speak is refused with the version it does.
TEST_F(Transport, AnEventSocketOfAnotherVersionIsToldVersion13) {
  const auto port = start();
  auto socket = connect(port);
  const std::string sent = head(port, "GET /api/v1/events HTTP/1.1",
                                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nConnection: close\r\n");
  asio::write(*socket, asio::buffer(sent));
  bool closed = false;
  const std::string got = read_all(*socket, closed);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
  EXPECT_NE(got.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos) << got;
}

// A client that waits to hear before sending its body hears "100 Continue" at once, and
// its request is then answered as any other.
TEST_F(Transport, ABodyThatWaitsForContinueHearsIt) {
  const auto port = start();
  const std::string body = R"({"kind":"x","message":"m","source":"s"})";
  auto socket = connect(port);
  timeval limit{2, 0};
  ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string sent = head(port, "POST /api/v1/diagnostics/frontend-error HTTP/1.1",
                                "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n");
  asio::write(*socket, asio::buffer(sent));
  std::array<char, 256> first{};
  const ssize_t n = ::recv(socket->native_handle(), first.data(), first.size(), 0);
  ASSERT_GT(n, 0) << "nothing within 2 s: no 100 Continue";
  EXPECT_TRUE(std::string_view(first.data(), static_cast<std::size_t>(n)).starts_with("HTTP/1.1 100 Continue\r\n\r\n"));
  asio::write(*socket, asio::buffer(body));
  bool closed = false;
  const std::string got = std::string(first.data(), static_cast<std::size_t>(n)) + read_all(*socket, closed);
  EXPECT_NE(got.find("HTTP/1.1 204"), std::string::npos) << got;
}

// An event socket with a small receive buffer, its subscriptions made (a shell event
// "ready" read back).
std::unique_ptr<websocket::stream<tcp::socket>> open_events(asio::io_context& io, VantorGateway& gateway,
                                                             std::uint16_t port, int receive_buffer) {
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
  ws->next_layer().open(tcp::v4());
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval limit{20, 0};
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ws->next_layer().connect({asio::ip::address_v4::loopback(), port});
  ws->handshake("127.0.0.1:" + std::to_string(port), "/api/v1/events");
  TessnetShellOutputEvent ready;
  ready.connection_id = "ready";
  while (gateway.shell_sender().send(ready) < 1) std::this_thread::yield();
  boost::beast::flat_buffer buffer;
  ws->read(buffer);
  return ws;
}

// A reader on a slow link takes a large message in many small reads over many write
// deadlines: it keeps its socket as long as it takes bytes, and gets the whole message.
TEST_F(Transport, ASlowReaderOfALargeEventMessageIsNotCutOff) {
  const auto port = start();
  auto ws = open_events(io_, *gateway_, port, 64 * 1024);
  // Past what the kernel's send buffer grows to (4 MiB), so the write itself waits.
  TessnetShellOutputEvent large;
  large.connection_id = std::string(6 * 1024 * 1024, 'x');
  gateway_->shell_sender().send(large);
  std::size_t got = 0;
  std::array<char, 64 * 1024> chunk{};
  const auto began = std::chrono::steady_clock::now();
  while (got < large.connection_id.size()) {
    const ssize_t n = ::recv(ws->next_layer().native_handle(), chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(got, large.connection_id.size()) << "cut off after " << got << " bytes";
  EXPECT_GT(took, 2 * kShort) << "the message went too fast to span write deadlines";
}

// A reader that stopped reading is dropped once it has taken nothing for the write
// deadline, although every write of ours went into the connection's buffers.
TEST_F(Transport, AnEventSocketWhoseReaderTakesNothingIsDropped) {
  const auto port = start();
  auto ws = open_events(io_, *gateway_, port, 4096);
  ASSERT_EQ(gateway_->open_http_connections(), 1u);
  TessnetShellOutputEvent small;
  small.connection_id = std::string(1024, 'y');
  for (int i = 0; i < 16; ++i) gateway_->shell_sender().send(small);
  EXPECT_TRUE(until_true([&] { return gateway_->open_http_connections() == 0; })) << "still open";
}

// The same for an event stream: its chunks went into the buffers, the reader takes nothing.
TEST_F(Transport, AnEventStreamWhoseReaderTakesNothingIsDropped) {
  const auto port = start();
  auto stream = connect(port, 4096);
  asio::write(*stream, asio::buffer(head(port, "GET /api/v1/tessnet/telemetry HTTP/1.1")));
  ASSERT_TRUE(until_true([&] { return gateway_->telemetry_sender().receiver_count() >= 1; }));
  TessnetTelemetrySnapshotEvent event;
  event.connection_id = std::string(1024, 't');
  for (int i = 0; i < 16; ++i) gateway_->telemetry_sender().send(event);
  EXPECT_TRUE(until_true([&] { return gateway_->open_http_connections() == 0; })) << "still open";
}

// This process's descriptors bound to `port` (but `except`), each with whether it listens.
std::vector<std::pair<int, bool>> server_descriptors(std::uint16_t port, int except) {
  std::vector<std::pair<int, bool>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const auto name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    if (fd == except) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != port) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    found.emplace_back(fd, listening != 0);
  }
  return found;
}

// What a connection leaves unsent in the kernel stays small, however little its reader
// takes: a crowd of slow readers must not have the kernel hold a send buffer for each.
TEST_F(Transport, AcceptedConnectionsKeepLittleUnsent) {
  const auto port = start();
  auto socket = connect(port);
  asio::write(*socket, asio::buffer(head(port, "GET /api/v1/gateway/status HTTP/1.1")));
  std::array<char, 256> some{};
  ASSERT_GT(::recv(socket->native_handle(), some.data(), some.size(), 0), 0);
  std::size_t accepted = 0;
  for (const auto& [fd, listening] : server_descriptors(port, socket->native_handle())) {
    if (listening) continue;
    ++accepted;
    unsigned unsent = 0;
    socklen_t size = sizeof unsent;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, &size), 0);
    EXPECT_GT(unsent, 0u);
    EXPECT_LE(unsent, 128u * 1024) << "descriptor " << fd;
  }
  EXPECT_GE(accepted, 1u);
}

// The window's web process and any program the station starts must not inherit the
// gateway's listener or a caller's connection: both are close-on-exec from birth.
TEST_F(Transport, TheListenerAndAcceptedConnectionsAreCloseOnExec) {
  const auto port = start();
  auto socket = connect(port);
  const std::string sent = head(port, "GET /api/v1/gateway/status HTTP/1.1");
  asio::write(*socket, asio::buffer(sent));
  std::array<char, 256> some{};
  ASSERT_GT(::recv(socket->native_handle(), some.data(), some.size(), 0), 0);

  std::size_t listeners = 0;
  std::size_t accepted = 0;
  for (const auto& [fd, listening] : server_descriptors(port, socket->native_handle())) {
    ++(listening ? listeners : accepted);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << (listening ? "the listener" : "an accepted connection")
                                                    << " (descriptor " << fd << ") is inherited across exec";
  }
  // The server's own listener and each lane's (the same socket under another descriptor).
  EXPECT_EQ(listeners, 1u + executor_.lanes().size());
  EXPECT_GE(accepted, 1u);
}

// A request that waits (here on the monitor state another thread holds) keeps its own
// connection waiting, not another caller: that one is taken and answered by another lane
// (a lane whose thread waits takes no new callers).
TEST_F(Transport, ARequestWaitingOnTheMonitorDoesNotHoldUpAnotherCaller) {
  const auto port = start();
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    tessnet_monitor::model::with_monitor_state(*gateway_->monitor(), [&](auto&) {
      held.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  held.get_future().wait();
  auto waiting = connect(port);
  const std::string snapshot = head(port, "GET /api/v1/tessnet/snapshot HTTP/1.1", "Connection: close\r\n");
  asio::write(*waiting, asio::buffer(snapshot));
  // Time for the snapshot request to reach the held state; the verdict below does not rest
  // on it once connections run apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto other = connect(port);
  const std::string status = head(port, "GET /api/v1/gateway/status HTTP/1.1", "Connection: close\r\n");
  asio::write(*other, asio::buffer(status));
  timeval limit{5, 0};
  ::setsockopt(other->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::array<char, 64> first{};
  const ssize_t got = ::recv(other->native_handle(), first.data(), first.size(), 0);
  std::array<char, 1> none{};
  const bool still_waiting = ::recv(waiting->native_handle(), none.data(), none.size(), MSG_DONTWAIT) < 0 && errno == EAGAIN;

  release.set_value();
  holder.join();
  ASSERT_GT(got, 0) << "the second caller got nothing while the first waited";
  EXPECT_TRUE(std::string_view(first.data(), static_cast<std::size_t>(got)).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(still_waiting) << "the snapshot request did not wait on the held state";
  bool closed = false;
  EXPECT_TRUE(read_all(*waiting, closed).starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace vantor_gateway
