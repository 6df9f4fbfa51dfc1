/*
 * Writes the status line and headers of an answer into one string, ending with the blank line
 * before the body. The route's headers come first, then the framing ones, which are worked out
 * from the arguments alone.
 */
#include "vantor_gateway/http/response_head.hpp"

#include <boost/beast/http/status.hpp>

namespace vantor_gateway::http {

namespace {

bool is_framing_header(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection");
}

}  // namespace

std::string response_head(const HttpResponse& response, unsigned version, bool keep_alive,
                          std::optional<std::uint64_t> length) {
  std::string head;
  std::size_t size = 96;
  // The 4 covers ": " and the line end; the sum is only a reserve, so a low guess costs a
  // reallocation.
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  head.reserve(size);
  head += "HTTP/";
  // Version 11 gives "1" and "1", written as "1.1".
  head += static_cast<char>('0' + version / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  head += std::to_string(response.status);
  head += ' ';
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  const auto& headers = response.headers;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string& name = headers[i].first;
    if (is_framing_header(name)) continue;
    bool repeated = false;
    // With A: 1, B: 2, A: 3 the first A is dropped, leaving B: 2, A: 3.
    for (std::size_t j = i + 1; j < headers.size() && !repeated; ++j) repeated = iequals(headers[j].first, name);
    if (repeated) continue;
    head += name;
    head += ": ";
    head += headers[i].second;
    head += "\r\n";
  }
  if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
  if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
  // Tests whether a length was given, so 0 still writes "Content-Length: 0".
  if (length) {
    head += "Content-Length: ";
    head += std::to_string(*length);
    head += "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace vantor_gateway::http
