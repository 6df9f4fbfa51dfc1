#pragma once

// The gateway's own view of one HTTP exchange, free of the HTTP library: the router, the
// authorisation layer and the handlers see only these.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vantor_gateway::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query, never logged
  std::string path;    // before the first "?"
  std::optional<std::string> query;  // after the first "?", undecoded
  Headers headers;
  std::string body;
  std::optional<boost::asio::ip::tcp::endpoint> peer;
  // The access generation of the server that let the request through (see
  // `UpgradedSockets`): a LAN event socket lives only as long as it is current.
  std::uint64_t access_generation = 0;

  // The first value of a header, names compared without regard to case.
  const std::string* header(std::string_view name) const;
};

// Writes the chunks of a streamed body; false once the client is gone.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<bool> write(std::string_view chunk) = 0;
  // `length` bytes of the open file `fd` from `offset`, handed to the connection as they are
  // (sendfile: from the page cache to the socket, never through our memory), for a body
  // that goes out unchanged. The bytes sent: fewer when the file ended or the connection
  // failed. None: this stream cannot, and the caller writes chunks instead.
  virtual boost::asio::awaitable<std::optional<std::uint64_t>> send_file(int fd, std::uint64_t offset,
                                                                         std::uint64_t length) {
    (void)fd;
    (void)offset;
    (void)length;
    co_return std::nullopt;
  }
};

// A socket taken over after the answer (WebSocket), with the request that asked for it.
using Takeover = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, HttpRequest)>;

struct HttpResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // Set: the head is written, then this writes the body in chunks until it returns.
  std::function<boost::asio::awaitable<void>(BodyStream&)> stream;
  // Set with `stream`: the head carries this Content-Length and the chunks go out as they are
  // (a file of known size); the stream must write exactly this many bytes. Unset: chunked.
  std::optional<std::uint64_t> stream_length;
  // Set with a chunked `stream` (an event stream): the kernel keeps about this many bytes of
  // it for the reader (http/write_progress.hpp), and the connection closes after it, since a
  // small buffer stays with the socket.
  std::size_t send_buffer_bytes = 0;
  // Set: the connection is handed over as it is; nothing is written by the server.
  Takeover takeover;

  HttpResponse& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// A plain-text answer (with "X-Content-Type-Options: nosniff").
HttpResponse plain_text(unsigned status, std::string text);
// A JSON answer from already written compact JSON text.
HttpResponse json_text(unsigned status, std::string body);
// {"error": message} with the given status.
HttpResponse api_error(unsigned status, std::string_view message);

bool iequals(std::string_view a, std::string_view b);

}  // namespace vantor_gateway::http
