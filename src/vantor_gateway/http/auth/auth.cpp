/*
 * Decides whether a request may be served, by two separate checks. OriginPolicy compares the Host
 * and Origin headers with the few spellings under which this server is reached, and
 * request_is_authorized lets a caller through by its peer address or by an access token. The token
 * is taken from the Authorization header or, failing that, from the query, then hashed and
 * compared as a digest. Parsing is strict throughout: a text that is not in its one expected form
 * is refused rather than normalized.
 */
#include "vantor_gateway/http/auth/auth.hpp"

#include <openssl/crypto.h>

#include "text/utf8.hpp"

namespace vantor_gateway::http {

namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which callers must test before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// No result means "no usable header" and lets the query be tried; an empty or wrong token is still
// a candidate and rules the query out. "Bearer " gives "", and two spaces after "Bearer" leave one
// at the front of the token.
std::optional<std::string> bearer_candidate(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  for (const char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  if (value->size() < 7 || value->compare(0, 7, "Bearer ") != 0) return std::nullopt;
  return value->substr(7);
}

// The first parameter named access_token that has an "=" decides, even when its value is wrong or
// not UTF-8. In "access_token&access_token=x" the first has no "=" and is skipped, so the result
// is "x". Names are compared undecoded, so "access%5Ftoken" does not count.
std::optional<std::string> query_candidate(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view param = rest.substr(0, amp);
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && param.substr(0, eq) == "access_token") {
      std::string decoded = percent_decode(param.substr(eq + 1));
      if (!vantor::text::is_valid_utf8(decoded)) return std::nullopt;
      return decoded;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// The address an IPv4 text names when it is written as the address writes itself: four
// decimal parts of 0 to 255, none with a leading zero. Read here rather than through the
// resolver's parser and printer, which a request's Host would pay for each time.
std::optional<boost::asio::ip::address_v4> canonical_ipv4(std::string_view s) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Reading stops at a fourth digit: that is enough to refuse the part, and it keeps `value`
    // from overflowing on a long run of digits.
    while (digits < s.size() && digits < 4 && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    // `s` has not moved yet, so its front is the part's first digit: "0" passes, "01" does not.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s.front() == '0')) return std::nullopt;
    s.remove_prefix(digits);
    address = (address << 8) | value;
  }
  if (!s.empty()) return std::nullopt;
  return boost::asio::ip::address_v4(address);
}

// The port part of a Host: the bound port in decimal, as the server writes it.
bool is_port_text(std::string_view text, std::uint16_t port) {
  // Filled from the back; a 16-bit port has at most five digits.
  char digits[8];
  char* end = digits + sizeof digits;
  char* at = end;
  unsigned rest = port;
  // The body runs once even for port 0, which gives "0" and not an empty text.
  do {
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return text == std::string_view(at, static_cast<std::size_t>(end - at));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied through as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_loopback_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool request_is_authorized(const std::optional<AccessTokenDigest>& digest, const HttpRequest& request) {
  if (!digest) return true;
  // A request without a known peer is not taken for a local one and needs the token.
  if (request.peer && is_loopback_peer(request.peer->address())) return true;
  auto candidate = bearer_candidate(request.header("Authorization"));
  if (!candidate && (request.method == "GET" || request.method == "HEAD")) candidate = query_candidate(request.query);
  if (!candidate) return false;
  const AccessTokenDigest given = access_token_digest(*candidate);
  // The comparison takes the same time wherever the digests differ, so timing tells nothing about
  // how much matched.
  return CRYPTO_memcmp(given.data(), digest->data(), given.size()) == 0;
}

HttpResponse unauthorized_response() {
  HttpResponse r;
  r.status = 401;
  r.with_header("WWW-Authenticate", "Bearer");
  return r;
}

bool OriginPolicy::host_allowed(std::string_view host) const {
  // The last colon, because an IPv6 name has its own: "[::1]:5175" splits into "[::1]" and "5175".
  // A bare "[::1]" fails at the port check.
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (!is_port_text(host.substr(colon + 1), port)) return false;
  const std::string_view name = host.substr(0, colon);
  if (iequals(name, "localhost") || name == "[::1]") return true;
  const auto address = canonical_ipv4(name);
  if (!address) return false;
  if ((address->to_uint() >> 24) == 127) return true;
  if (!allow_lan) return false;
  for (const auto& local : local_interface_addresses()) {
    if (local.is_v4() && local.to_v4() == *address) return true;
  }
  return false;
}

bool OriginPolicy::origin_allowed(std::string_view origin) const {
  // Without the test for an empty window origin, an empty Origin header would be allowed whenever
  // none is set.
  if (!window_origin.empty() && origin == window_origin) return true;
  constexpr std::string_view scheme = "http://";
  if (origin.substr(0, scheme.size()) != scheme) return false;
  const std::string_view host = origin.substr(scheme.size());
  if (host.find('/') != std::string_view::npos) return false;
  // Only the gateway's own spellings: 127.0.0.1, localhost, each LAN address.
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  if (name != "127.0.0.1" && name != "localhost" && !(allow_lan && canonical_ipv4(name))) return false;
  return host_allowed(host);
}

std::string OriginPolicy::allow_origin_value(const HttpRequest& request) const {
  const std::string* origin = request.header("Origin");
  if (origin != nullptr && origin_allowed(*origin)) return *origin;
  if (!window_origin.empty()) return window_origin;
  // With no window origin set, the loopback address with the bound port is named, so the value is
  // never empty.
  return "http://127.0.0.1:" + std::to_string(port);
}

std::optional<std::string> OriginPolicy::refuse(const HttpRequest& request) const {
  const std::string* host = request.header("Host");
  if (host == nullptr || !host_allowed(*host)) return std::string("request host is not allowed");
  const std::string* origin = request.header("Origin");
  // A request without an Origin header passes, while one without a Host does not.
  if (origin != nullptr && !origin_allowed(*origin)) return std::string("request origin is not allowed");
  return std::nullopt;
}

}  // namespace vantor_gateway::http
