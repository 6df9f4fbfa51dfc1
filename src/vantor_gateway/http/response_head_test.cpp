/*
 * Builds eight answers by hand and compares the head that response_head writes for each with the
 * exact text expected, from the status line to the closing blank line. One table drives the test:
 * a row gives the answer, the version, whether the connection is kept and the body length, and the
 * loop turns these into one call.
 */
#include "vantor_gateway/http/response_head.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantor_gateway::http {
namespace {

HttpResponse answer(unsigned status, Headers headers) {
  HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

// Every head as a client reads it: the persistence it may assume for its version, the
// framing the server alone decides, and each route header once.
TEST(ResponseHead, StatusPersistenceFramingAndRouteHeaders) {
  struct Case {
    const char* what;
    HttpResponse response;
    unsigned version;
    bool keep_alive;
    // No value stands for a body of unknown length: the event-stream row passes nullopt and
    // expects chunked framing, while 0 is a known length and expects "Content-Length: 0".
    std::optional<std::uint64_t> length;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"a kept HTTP/1.1 answer says nothing of the connection", answer(200, {{"Content-Type", "application/json"}}),
       11, true, 185, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 185\r\n\r\n"},
      {"the last HTTP/1.1 answer closes", answer(404, {}), 11, false, 0,
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"a kept HTTP/1.0 answer says so", answer(200, {}), 10, true, 3,
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n"},
      {"HTTP/1.0 closes by default", answer(204, {}), 10, false, 0, "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n"},
      {"a stream of unknown length is chunked", answer(200, {{"Content-Type", "text/event-stream"}}), 11, true,
       std::nullopt, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a name given twice keeps its last value, where it stands",
       answer(503, {{"Retry-After", "5"}, {"X-A", "1"}, {"retry-after", "10"}}), 11, false, 2,
       "HTTP/1.1 503 Service Unavailable\r\nX-A: 1\r\nretry-after: 10\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
      {"framing headers of a route are never written",
       answer(200, {{"content-length", "99"}, {"Transfer-Encoding", "gzip"}, {"Connection", "upgrade"}, {"Vary", "Origin"}}),
       11, true, 4, "HTTP/1.1 200 OK\r\nVary: Origin\r\nContent-Length: 4\r\n\r\n"},
      {"a status without a phrase of its own", answer(299, {}), 11, true, 0,
       "HTTP/1.1 299 <unknown-status>\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The whole string is compared, so the order of the lines, the letter case of the names and
    // the final empty line all count; the row's label tells which one failed.
    EXPECT_EQ(response_head(c.response, c.version, c.keep_alive, c.length), c.head) << c.what;
  }
}

}  // namespace
}  // namespace vantor_gateway::http
