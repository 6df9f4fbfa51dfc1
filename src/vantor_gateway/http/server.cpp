#include "vantor_gateway/http/server.hpp"

#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  struct Connection {
    std::shared_ptr<tcp::socket> socket;  // on its own strand
    bool busy = false;
  };
  static void close_on_strand(const std::shared_ptr<tcp::socket>& socket) {
    asio::post(socket->get_executor(), [socket] {
      boost::system::error_code ec;
      socket->close(ec);
    });
  }

  State(tcp::acceptor a, std::shared_ptr<const Router> r, EndedHook e)
      : acceptor(std::move(a)), router(std::move(r)), ended_hook(std::move(e)) {}

  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  EndedHook ended_hook;
  const HttpServer* owner = nullptr;

  std::mutex mutex;
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t next_id = 1;
  bool stopping = false;
  bool accepting = true;

  std::atomic<bool> all_ended{false};

  void check_ended() {
    if (!accepting && connections.empty()) all_ended = true;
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

class ChunkStream : public BodyStream {
 public:
  explicit ChunkStream(tcp::socket& socket) : socket_(socket) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    if (chunk.empty()) co_return true;
    boost::system::error_code ec;
    co_await asio::async_write(socket_, bhttp::make_chunk(asio::buffer(chunk.data(), chunk.size())),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

 private:
  tcp::socket& socket_;
};

// The body of a declared length, written as it comes; refuses bytes past the length so a
// miscounting stream cannot desynchronise the connection.
class SizedStream : public BodyStream {
 public:
  SizedStream(tcp::socket& socket, std::uint64_t length) : socket_(socket), left_(length) {}
  asio::awaitable<bool> write(std::string_view chunk) override {
    if (chunk.empty()) co_return true;
    if (chunk.size() > left_) co_return false;
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(chunk.data(), chunk.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    left_ -= chunk.size();
    co_return true;
  }
  bool complete() const { return left_ == 0; }

 private:
  tcp::socket& socket_;
  std::uint64_t left_;
};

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
asio::awaitable<bool> write_response(tcp::socket& socket, beast::flat_buffer& buffer, HttpResponse& response,
                                     bool head_only, bool keep_alive, unsigned version) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(response.status), version};
  for (auto& [name, value] : response.headers) res.set(name, value);
  res.keep_alive(keep_alive);
  boost::system::error_code ec;
  if (response.stream && response.stream_length) {
    res.content_length(*response.stream_length);
    bhttp::response_serializer<bhttp::string_body> sr{res};
    co_await bhttp::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || head_only) co_return !ec && keep_alive;
    SizedStream stream(socket, *response.stream_length);
    co_await response.stream(stream);
    // A body cut short leaves the client waiting for bytes that never come: close instead.
    co_return stream.complete() && keep_alive;
  }
  if (response.stream) {
    res.chunked(true);
    bhttp::response_serializer<bhttp::string_body> sr{res};
    co_await bhttp::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    ChunkStream stream(socket);
    using namespace asio::experimental::awaitable_operators;
    const auto ended = co_await (response.stream(stream) || until_client_gone(socket, buffer));
    if (ended.index() == 1) co_return false;
    co_await asio::async_write(socket, bhttp::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && keep_alive;
  }
  const auto size = response.body.size();
  if (!head_only) res.body() = std::move(response.body);
  res.content_length(size);
  if (head_only) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    co_await bhttp::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec && keep_alive;
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> owned,
                                       std::uint64_t id) {
  tcp::socket& socket = *owned;
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  beast::flat_buffer buffer;
  bool handed_over = false;
  while (!ec) {
    auto parser = std::make_unique<bhttp::request_parser<bhttp::empty_body>>();
    parser->body_limit(boost::none);  // the body limit is the JSON reader's, checked below
    co_await bhttp::async_read_header(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) break;
      state->connections[id].busy = true;
    }
    const auto& head = parser->get();
    const unsigned version = head.version();
    const bool is_head = head.method() == bhttp::verb::head;
    bool keep_alive = head.keep_alive();
    HttpRequest request = to_request(head, peer);
    auto decision = state->router->decide(request);
    HttpResponse response;
    bool answered = false;
    if (decision.answer) {
      answered = true;
      response = std::move(*decision.answer);
      // The body of a refused request is never read: the connection ends after the answer.
      if (!parser->is_done()) keep_alive = false;
    } else {
      const auto declared = parser->content_length();
      if (decision.discards_body && ((declared && *declared > kJsonBodyLimitBytes) || !parser->is_done())) {
        // Nothing of it is used: at most the limit is read (and dropped), and a body that
        // is longer, or cut off, ends the connection after the answer.
        bool drained = false;
        if (!(declared && *declared > kJsonBodyLimitBytes)) {
          bhttp::request_parser<bhttp::string_body> body_parser{std::move(*parser)};
          body_parser.body_limit(kJsonBodyLimitBytes);
          co_await bhttp::async_read(socket, buffer, body_parser, asio::redirect_error(asio::use_awaitable, ec));
          drained = !ec;
          ec = {};
        }
        if (!drained) keep_alive = false;
      } else if (decision.reads_body && declared && *declared > kJsonBodyLimitBytes) {
        response = plain_text(413, "Failed to buffer the request body: length limit exceeded");
        answered = true;
        keep_alive = false;
      } else if (decision.reads_body && !parser->is_done()) {
        bhttp::request_parser<bhttp::string_body> body_parser{std::move(*parser)};
        body_parser.body_limit(kJsonBodyLimitBytes);
        co_await bhttp::async_read(socket, buffer, body_parser, asio::redirect_error(asio::use_awaitable, ec));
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
      if (!answered) response = co_await state->router->run(decision, std::move(request));
    }
    if (response.takeover) {
      handed_over = true;
      {
        std::lock_guard lock(state->mutex);
        state->connections.erase(id);
        state->check_ended();
      }
      // Only GET routes take a socket over, so the head was never moved into a body reader.
      HttpRequest again = to_request(parser->get(), peer);
      co_await response.takeover(std::move(socket), std::move(again));
      co_return;
    }
    bool stopping = false;
    {
      std::lock_guard lock(state->mutex);
      stopping = state->stopping;
    }
    const bool go_on = co_await write_response(socket, buffer, response, is_head,
                                               keep_alive && !stopping, version);
    {
      std::lock_guard lock(state->mutex);
      state->connections[id].busy = false;
      if (state->stopping || !go_on) break;
    }
  }
  if (!handed_over) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    std::lock_guard lock(state->mutex);
    state->connections.erase(id);
    state->check_ended();
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  std::string failure;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await state->acceptor.async_accept(asio::make_strand(state->acceptor.get_executor()),
                                                               asio::redirect_error(asio::use_awaitable, ec));
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) break;
    }
    if (ec) {
      // A full descriptor table or a dropped handshake is passing; anything else ends serving.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        asio::steady_timer pause(state->acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      failure = ec.message();
      break;
    }
    auto owned = std::make_shared<tcp::socket>(std::move(socket));
    std::uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_id++;
      state->connections.emplace(id, State::Connection{owned, false});
    }
    asio::co_spawn(owned->get_executor(), serve_connection(state, owned, id), asio::detached);
  }
  bool report = false;
  {
    std::lock_guard lock(state->mutex);
    report = !state->stopping && !failure.empty();
    state->accepting = false;
    state->check_ended();
  }
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
  if (report && state->ended_hook) state->ended_hook(state->owner, failure);
}

}  // namespace

std::shared_ptr<HttpServer> HttpServer::start(asio::any_io_executor executor, tcp::acceptor acceptor,
                                              std::shared_ptr<const Router> router, EndedHook ended) {
  auto server = std::shared_ptr<HttpServer>(new HttpServer());
  // The acceptor moves onto a strand of its own, so that a shutdown can close it safely.
  const auto protocol = acceptor.local_endpoint().protocol();
  const auto handle = acceptor.release();
  tcp::acceptor on_strand(asio::make_strand(executor), protocol, handle);
  server->state_ = std::make_shared<State>(std::move(on_strand), std::move(router), std::move(ended));
  server->state_->owner = server.get();
  asio::co_spawn(server->state_->acceptor.get_executor(), accept_loop(server->state_), asio::detached);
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
    boost::system::error_code ec;
    state->acceptor.cancel(ec);
    state->acceptor.close(ec);
    for (auto& [id, c] : state->connections) {
      if (!c.busy) State::close_on_strand(c.socket);
    }
  });
}

void HttpServer::abort() {
  auto state = state_;
  asio::post(state->acceptor.get_executor(), [state] {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
    boost::system::error_code ec;
    state->acceptor.close(ec);
    for (auto& [id, c] : state->connections) State::close_on_strand(c.socket);
  });
}

asio::awaitable<bool> HttpServer::share_port() {
  auto state = state_;
  // The acceptor is only touched on its strand.
  auto on_strand = asio::co_spawn(
      state->acceptor.get_executor(),
      [state]() -> asio::awaitable<bool> {
        std::lock_guard lock(state->mutex);
        if (state->stopping || !state->acceptor.is_open()) co_return false;
        boost::system::error_code ec;
        state->acceptor.set_option(ShareablePort(true), ec);
        co_return !ec;
      },
      asio::use_awaitable);
  co_return co_await std::move(on_strand);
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
