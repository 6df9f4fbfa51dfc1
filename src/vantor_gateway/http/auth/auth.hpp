#pragma once

// Who may call the API: callers on this machine, and LAN callers that present the access
// token; and which Host and Origin a request may carry at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor_gateway/config/gateway_config.hpp"
#include "vantor_gateway/http/request.hpp"

namespace vantor_gateway::http {

bool is_loopback_peer(const boost::asio::ip::address& address);

// Pure: the digest (absent with LAN access off) and the request decide. The query token
// counts only on GET and HEAD requests, whose event sockets and media elements cannot
// set a header.
bool request_is_authorized(const std::optional<AccessTokenDigest>& digest, const HttpRequest& request);

// 401 with "WWW-Authenticate: Bearer" and an empty body.
HttpResponse unauthorized_response();

// The Host and Origin a request to this server may carry: loopback names and addresses
// and the machine's own LAN addresses, with the bound port; the window origin as well.
struct OriginPolicy {
  std::uint16_t port = 0;
  bool allow_lan = false;
  std::string window_origin;  // the desktop window's origin

  // Refusal text, or nothing when the request may go on.
  std::optional<std::string> refuse(const HttpRequest& request) const;
  bool host_allowed(std::string_view host) const;
  bool origin_allowed(std::string_view origin) const;
  // The one origin an answer read across origins names in Access-Control-Allow-Origin: the
  // request's Origin when it is allowed, else the desktop window's. Never "*": no page
  // served from elsewhere may read what the gateway hands out.
  std::string allow_origin_value(const HttpRequest& request) const;
};

// Percent-decodes ("+" stays); a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace vantor_gateway::http
