#pragma once

// The head of an answer as the server writes it, a text of its own: written straight to
// the socket with its body, it costs none of the HTTP library's message building.

#include <cstdint>
#include <optional>
#include <string>

#include "vantor_gateway/http/request.hpp"

namespace vantor_gateway::http {

// The status line, the route's headers (of a name given twice the last one, where it
// stands; never the framing ones, Content-Length, Transfer-Encoding and Connection, which
// are the connection's), whether the connection stays where the version's default says
// otherwise, then the body's length, or chunks when there is none.
std::string response_head(const HttpResponse& response, unsigned version, bool keep_alive,
                          std::optional<std::uint64_t> length);

}  // namespace vantor_gateway::http
