/*
 * Pins down who may call the gateway and under which Host and Origin. The table tests call the
 * authorization and policy functions directly on hand-built requests, so each row isolates one
 * spelling or one combination of headers. The HostAndOrigin tests start a gateway through the
 * fixture and check the status codes that real requests get back, which shows that the checks are
 * wired into the server.
 */
#include "vantor_gateway/http/auth/auth.hpp"

#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using bhttp::verb;
using http::HttpRequest;

// `peer` must be an IP literal, since make_address throws on anything else. The path and the
// peer's port play no part in the authorization check.
HttpRequest make(const std::string& peer, std::optional<std::string> authorization, std::optional<std::string> query,
                 const std::string& method = "GET") {
  HttpRequest r;
  r.method = method;
  r.path = "/api/v1/tessnet/snapshot";
  r.query = std::move(query);
  if (authorization) r.headers.emplace_back("Authorization", *authorization);
  r.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(peer), 50000);
  return r;
}

TEST(LanAccess, TokenTable) {
  // The "-" and "_" in the token matter: one row below sends them as %2D and %5F to show that the
  // query value is decoded before it is hashed.
  const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz012-_9";
  const auto digest = access_token_digest(token);
  struct Case {
    std::string peer;
    std::optional<std::string> authorization;
    std::optional<std::string> query;
    std::string method;
    bool passes;
  };
  // The rows with both a header and a query show which one decides. "bearer" in lower case or a
  // control character makes the header unusable, so the query token still counts; "Bearer wrong"
  // or a doubled space is a usable header with a wrong token, so the good query token is ignored.
  // Among repeated query tokens the first with a value decides, and parameter names must match
  // exactly, undecoded.
  const std::vector<Case> cases = {
      {"127.0.0.2", std::nullopt, std::nullopt, "GET", true},
      {"::1", std::nullopt, std::nullopt, "POST", true},
      {"::ffff:127.0.0.1", std::nullopt, std::nullopt, "GET", false},
      {"192.168.1.20", std::nullopt, std::nullopt, "GET", false},
      {"192.168.1.20", "Bearer " + token, std::nullopt, "POST", true},
      {"192.168.1.20", "bearer " + token, "access_token=" + token, "GET", true},
      {"192.168.1.20", "BEARER " + token, std::nullopt, "GET", false},
      {"192.168.1.20", "Bearer  " + token, "access_token=" + token, "GET", false},
      {"192.168.1.20", "Bearer wrong", "access_token=" + token, "GET", false},
      {"192.168.1.20", "Bearer " + token + "\x01", "access_token=" + token, "GET", true},
      {"192.168.1.20", "Bearer ", std::nullopt, "GET", false},
      {"192.168.1.20", std::nullopt, "a=1&access_token=" + token, "GET", true},
      {"192.168.1.20", std::nullopt, "access_token=AbCdEfGhIjKlMnOpQrStUvWxYz012%2D%5F9", "GET", true},
      {"192.168.1.20", std::nullopt, "access_token&access_token=" + token, "GET", true},
      {"192.168.1.20", std::nullopt, "Access_token=" + token, "GET", false},
      {"192.168.1.20", std::nullopt, "access%5Ftoken=" + token, "GET", false},
      {"192.168.1.20", std::nullopt, "access_token=x&access_token=" + token, "GET", false},
      {"192.168.1.20", std::nullopt, "access_token=%FF", "GET", false},
      // The query token is taken on GET and HEAD only.
      {"192.168.1.20", std::nullopt, "access_token=" + token, "POST", false},
      {"192.168.1.20", std::nullopt, "access_token=" + token, "HEAD", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::request_is_authorized(digest, make(c.peer, c.authorization, c.query, c.method)), c.passes)
        << c.peer << " " << c.authorization.value_or("-") << " " << c.query.value_or("-") << " " << c.method;
  }
  // Without a digest there is nothing to compare, so even a LAN peer with no token passes.
  EXPECT_TRUE(http::request_is_authorized(std::nullopt, make("192.168.1.20", std::nullopt, std::nullopt)));
  auto no_peer = make("192.168.1.20", std::nullopt, std::nullopt);
  no_peer.peer.reset();
  // An unknown peer must not count as loopback, or it would get in without a token.
  EXPECT_FALSE(http::request_is_authorized(digest, no_peer));
  const auto refused = http::unauthorized_response();
  EXPECT_EQ(refused.status, 401u);
  EXPECT_TRUE(refused.body.empty());
  // Compares the whole header list, so an added header fails the test too.
  EXPECT_EQ(refused.headers, (http::Headers{{"WWW-Authenticate", "Bearer"}}));
}

TEST(LanAccess, PercentDecoding) {
  // Covers the four paths: %20 is decoded, "+" stays a plus, "%zz" has no hex digits, and "%4"
  // ends too early.
  EXPECT_EQ(http::percent_decode("a%20b+c%zz%4"), "a b+c%zz%4");
}

// A cross-origin reader is named by its own origin when the gateway serves it, else the
// desktop window is; never every origin.
TEST(AllowedOrigin, NamesOneOriginTheGatewayServes) {
  struct Case {
    bool allow_lan;
    std::string window_origin;
    std::optional<std::string> origin;
    std::string named;
  };
  // The policy's port is 5175, so an origin on 9999 is foreign even at 127.0.0.1. A foreign
  // origin, "*" and "null" are never echoed; the window origin is named instead, or the loopback
  // address when that is empty.
  const std::vector<Case> cases = {
      {false, "vantor://app", "vantor://app", "vantor://app"},
      {false, "vantor://app", "http://127.0.0.1:5175", "http://127.0.0.1:5175"},
      {false, "vantor://app", "http://localhost:5175", "http://localhost:5175"},
      {false, "vantor://app", std::nullopt, "vantor://app"},
      {false, "vantor://app", "http://127.0.0.1:9999", "vantor://app"},
      {false, "vantor://app", "http://evil.example", "vantor://app"},
      {false, "vantor://app", "*", "vantor://app"},
      {false, "vantor://app", "null", "vantor://app"},
      {false, "", std::nullopt, "http://127.0.0.1:5175"},
      {false, "", "http://evil.example", "http://127.0.0.1:5175"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    // Filled by position: port, allow_lan, window_origin. A new or moved field in OriginPolicy
    // changes what these values mean.
    const http::OriginPolicy policy{5175, c.allow_lan, c.window_origin};
    HttpRequest request = make("127.0.0.1", std::nullopt, std::nullopt);
    if (c.origin) request.headers.emplace_back("Origin", *c.origin);
    EXPECT_EQ(policy.allow_origin_value(request), c.named);
  }
}

// The Host must name this server as it names itself: a loopback name or address, or with
// LAN access one of the machine's own addresses, each written the one way it writes it,
// and the bound port in plain decimal.
TEST(AllowedHost, OnlyTheServersOwnSpellings) {
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:5175", true},     {"127.255.0.9:5175", true},  {"localhost:5175", true},
      {"LocalHost:5175", true},     {"[::1]:5175", true},        {"0.0.0.0:5175", false},
      {"127.0.0.1:05175", false},   {"127.0.0.1:+5175", false},  {"127.0.0.1:5176", false},
      {"127.0.0.1:", false},        {"127.0.0.1", false},        {"127.000.0.1:5175", false},
      {"0127.0.0.1:5175", false},   {"127.0.0.01:5175", false},  {"127.0.0.256:5175", false},
      {"127.0.0:5175", false},      {"127.0.0.1.:5175", false},  {"127.0.0.1.1:5175", false},
      {".127.0.0.1:5175", false},   {"127..0.1:5175", false},    {"127.0.0.1 :5175", false},
      {"1270.0.0.1:5175", false},   {"127.0.0.1000:5175", false}, {"0x7f.0.0.1:5175", false},
      {"2130706433:5175", false},   {"evil.example:5175", false}, {":5175", false},
  };
  const http::OriginPolicy policy{5175, false, "vantor://app"};
  for (const auto& c : cases) EXPECT_EQ(policy.host_allowed(c.host), c.allowed) << c.host;
  // Port 0 is the edge of the digit writer: it must come out as one "0", not as an empty text.
  const http::OriginPolicy on_port_zero{0, false, ""};
  EXPECT_TRUE(on_port_zero.host_allowed("127.0.0.1:0"));
  EXPECT_FALSE(on_port_zero.host_allowed("127.0.0.1:00"));
}

class HostAndOrigin : public testing::GatewayFixture {};

TEST_F(HostAndOrigin, ForeignHostsAndOriginsAreRefused) {
  const auto port = start(true);
  // The port is known only once the gateway has started, so the headers that must match it are
  // built from `p` at run time.
  const std::string p = std::to_string(port);
  struct Case {
    verb method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // A foreign Host is refused for the page at "/" as well as for the API, and a right name with a
  // wrong port is refused too. The last row asks for a WebSocket upgrade from a foreign origin,
  // which must get a plain 403 instead of the upgrade.
  const std::vector<Case> cases = {
      {verb::get, "/", {{"Host", "evil.example:" + p}}, 403},
      {verb::get, "/api/v1/gateway/status", {{"Host", "127.0.0.1:1"}}, 403},
      {verb::get, "/api/v1/gateway/status", {{"Host", "localhost:" + p}}, 200},
      {verb::get, "/api/v1/gateway/status", {{"Host", "127.0.0.9:" + p}}, 200},
      {verb::get, "/api/v1/gateway/status", {{"Origin", "http://localhost:" + p}}, 200},
      {verb::get, "/api/v1/gateway/status", {{"Origin", "vantor://app"}}, 200},
      {verb::post, "/api/v1/diagnostics/frontend-error", {{"Origin", "http://evil.example"}}, 403},
      {verb::post, "/api/v1/diagnostics/frontend-error", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {verb::get, "/api/v1/events",
       {{"Origin", "http://evil.example"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
       403},
  };
  for (const auto& c : cases) {
    // Only the posts carry a body, so their 403 comes from the Origin and not from an empty post.
    const std::string body = c.method == verb::post ? R"({"kind":"k","message":"m","source":""})" : "";
    const auto reply = request(port, c.method, c.target, c.headers, body);
    // The failure message reads the first header, so each case needs at least one.
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.headers.front().second;
    if (c.status == 403) {
      // A refusal is answered as plain text, also on API paths.
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// An empty body does not excuse the content type: the post is refused with 415 both without JSON
// named and with text/plain named instead.
TEST_F(HostAndOrigin, BodylessPostsStillNeedTheJsonContentType) {
  const auto port = start();
  const auto reply = request(port, verb::post, "/api/v1/tessnet/stop", {}, "", false);
  EXPECT_EQ(reply.status, 415u);
  // The exact wording is part of the check, so changing the server's text breaks this test.
  EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(request(port, verb::post, "/api/v1/tessnet/stop", {{"Content-Type", "text/plain"}}).status, 415u);
}

}  // namespace
}  // namespace vantor_gateway
