#pragma once

// The whole HTTP surface: the API routes under "/api/v1" behind the access check, and the
// console's static files with "index.html" as the fallback.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/executor.hpp"
#include "record/record.hpp"
#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/request.hpp"
#include "vantor_gateway/operations/shared_gateway.hpp"

namespace vantor_gateway::http {

inline constexpr std::size_t kJsonBodyLimitBytes = 2 * 1024 * 1024;

// What a route reads from the request besides the gateway handle.
enum class RouteInput { nothing, json_body, query, token };

using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(SharedGateway, HttpRequest, std::string token)>;

struct RouteSpec {
  const char* method;
  const char* path;  // below "/api/v1"; "{token}" captures one segment
  RouteInput input;
  RouteHandler handler;  // empty: its subsystem has not landed yet (501)
};

// The 85 routes in registration order.
const std::vector<RouteSpec>& route_table();

struct RouterState {
  SharedGateway gateway;
  std::filesystem::path web_root;
  std::optional<AccessTokenDigest> digest;
  OriginPolicy policy;
  std::uint64_t access_generation = 0;  // stamped on every request of this router's server
};

class Router {
 public:
  explicit Router(RouterState state);

  // Decided from the head alone, before any body byte is read.
  struct Decision {
    std::optional<HttpResponse> answer;  // answered at once
    const RouteSpec* route = nullptr;    // else: read the body (when `reads_body`) and run
    bool reads_body = false;
    // A POST that takes no body: what is sent is read up to the JSON limit and dropped; a
    // longer one is left unread and its connection closes after the answer.
    bool discards_body = false;
    std::string token;
  };
  Decision decide(const HttpRequest& head) const;
  boost::asio::awaitable<HttpResponse> run(const Decision& decision, HttpRequest request) const;

  const RouterState& state() const { return state_; }

 private:
  RouterState state_;
  std::optional<std::filesystem::path> canonical_root_;  // the web root resolved once, at the start
};

// A JSON route: reads the body as T (400 or 422 in plain text) and calls fn with it.
template <class T, class F>
RouteHandler json_route(F fn);

// Static files below the web root, streamed from disk (each read on `pool`); anything that
// names no file gets "index.html". `canonical_root`: the root already resolved (the
// router's, once at its start); none: resolved per request.
HttpResponse serve_static(vantor::async::Executor* pool, const std::filesystem::path& web_root,
                          const HttpRequest& request, const std::filesystem::path* canonical_root = nullptr);

// The body refusals of the JSON reader.
HttpResponse body_parse_refusal(const vantor::record::BodyError& error);
bool is_json_content_type(const std::string* value);

template <class T, class F>
RouteHandler json_route(F fn) {
  return [fn](SharedGateway gateway, HttpRequest request, std::string) -> boost::asio::awaitable<HttpResponse> {
    auto read = vantor::record::from_body<T>(request.body);
    if (!read.ok()) co_return body_parse_refusal(read.error());
    co_return co_await fn(std::move(gateway), std::move(read).value());
  };
}

}  // namespace vantor_gateway::http
