/*
 * Decides from a request's head who answers it, then runs the chosen route. Router::decide applies
 * the origin policy, and for a path below the API prefix asks RouteIndex for the routes of that
 * path, then checks access, method and content type in that order. Its result holds either a
 * finished answer or a route with its captured segment; a path that no route matches goes to the
 * static files. Router::run must be called only with a decision that holds a route, once the body
 * has been read as the decision asks.
 */
#include "vantor_gateway/http/router.hpp"
#include "vantor_gateway/operations/gateway.hpp"

#include <array>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantor_gateway::http {

namespace {

constexpr std::string_view kApiPrefix = "/api/v1";

// Segment by segment; "{token}" matches any one segment and hands it back.
bool path_matches(std::string_view pattern, std::string_view path, std::string& token) {
  while (true) {
    // Both must run out together: when "/media/{token}" is used up, the path "/media/a/b" still
    // has "/b" left and is refused.
    if (pattern.empty() || path.empty()) return pattern.empty() && path.empty();
    if (pattern[0] != '/' || path[0] != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    const auto pe = pattern.find('/');
    const auto se = path.find('/');
    const std::string_view pseg = pattern.substr(0, pe);
    const std::string_view sseg = path.substr(0, se);
    if (pseg == "{token}") {
      if (sseg.empty()) return false;
      // Written before the rest is compared, so a later mismatch returns false with token already
      // changed; a caller that tries several patterns passes a scratch string.
      token = std::string(sseg);
    } else if (pseg != sseg) {
      return false;
    }
    // Cut at the slash, not after it, since the next turn expects both to start with one.
    pattern = pe == std::string_view::npos ? std::string_view{} : pattern.substr(pe);
    path = se == std::string_view::npos ? std::string_view{} : path.substr(se);
  }
}

// The routes of one path, in table order; a path names a handful at most.
struct Matched {
  std::array<const RouteSpec*, 8> routes{};
  std::size_t size = 0;
  const RouteSpec* const* begin() const { return routes.data(); }
  const RouteSpec* const* end() const { return routes.data() + size; }
  bool empty() const { return size == 0; }
};

// The table looked up by path: the routes without a captured segment by their whole path,
// the few with one in a list of their own. Made once.
struct RouteIndex {
  std::unordered_map<std::string_view, std::vector<std::size_t>> exact;
  std::vector<std::size_t> with_token;

  static const RouteIndex& get() {
    static const RouteIndex index = [] {
      RouteIndex made;
      const auto& table = route_table();
      for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string_view path = table[i].path;
        if (path.find("{token}") == std::string_view::npos) {
          // The key is a view of the row's own path text, so the table must outlive the index;
          // rows are visited in order, so the numbers under a key ascend.
          made.exact[path].push_back(i);
        } else {
          made.with_token.push_back(i);
        }
      }
      return made;
    }();
    return index;
  }

  // Every route of `path` in table order, and the segment the first one captures.
  Matched match(std::string_view path, std::string& token) const {
    const auto& table = route_table();
    std::array<std::size_t, 8> found{};
    std::size_t n = 0;
    if (const auto it = exact.find(path); it != exact.end()) {
      for (const std::size_t i : it->second) {
        // At most eight routes are kept for a path; further ones are dropped.
        if (n < found.size()) found[n++] = i;
      }
    }
    const std::size_t exact_count = n;
    for (const std::size_t i : with_token) {
      std::string t;
      if (n < found.size() && path_matches(table[i].path, path, t)) found[n++] = i;
    }
    // Table order (insertion: a handful at most).
    for (std::size_t k = 1; k < n; ++k) {
      // Exact matches were gathered before token matches, so 7 from the first list and 3 from the
      // second become 3, 7.
      for (std::size_t j = k; j > 0 && found[j - 1] > found[j]; --j) std::swap(found[j - 1], found[j]);
    }
    Matched matched;
    for (std::size_t k = 0; k < n; ++k) matched.routes[matched.size++] = &table[found[k]];
    // Without a token route among the matches, token stays as the caller passed it.
    if (n > 0 && exact_count < n) {
      // The first route's own capture, none for a route without one.
      std::string t;
      if (path_matches(matched.routes[0]->path, path, t)) token = std::move(t);
    }
    return matched;
  }
};

std::string allow_text(const Matched& routes) {
  std::string allow;
  for (const auto* r : routes) {
    if (!allow.empty()) allow += ",";
    allow += r->method;
    // decide runs a HEAD on the GET route, so GET brings HEAD along: a GET and a POST row give
    // "GET,HEAD,POST".
    if (std::string_view(r->method) == "GET") allow += ",HEAD";
  }
  return allow;
}

}  // namespace

bool is_json_content_type(const std::string* value) {
  if (value == nullptr) return false;
  std::string_view media = *value;
  // Parameters are cut off: "application/json; charset=utf-8" leaves "application/json".
  media = media.substr(0, media.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  if (!iequals(media.substr(0, slash), "application")) return false;
  const std::string_view sub = media.substr(slash + 1);
  if (iequals(sub, "json")) return true;
  // Takes "application/problem+json"; a bare "+json" has five characters and fails the length
  // test.
  return sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json");
}

HttpResponse body_parse_refusal(const vantor::record::BodyError& error) {
  if (error.is_syntax()) return plain_text(400, "Failed to parse the request body as JSON: " + error.text());
  return plain_text(422, "Failed to deserialize the JSON body into the target type: " + error.text());
}

Router::Router(RouterState state) : state_(std::move(state)) {
  std::error_code ec;
  // On failure canonical_root_ stays empty, and decide passes a null root to serve_static.
  auto canonical = std::filesystem::canonical(state_.web_root, ec);
  if (!ec) canonical_root_ = std::move(canonical);
}

Router::Decision Router::decide(const HttpRequest& head) const {
  Decision d;
  if (auto refusal = state_.policy.refuse(head)) {
    d.answer = plain_text(403, *refusal);
    return d;
  }
  const std::string_view path = head.path;
  if (path.substr(0, kApiPrefix.size()) == kApiPrefix) {
    const std::string_view rest = path.substr(kApiPrefix.size());
    std::string token;
    const Matched matched = RouteIndex::get().match(rest, token);
    if (!matched.empty()) {
      // Checked ahead of the method: a refused caller gets this answer, not a 405 or 415.
      if (!request_is_authorized(state_.digest, head)) {
        d.answer = unauthorized_response();
        return d;
      }
      const std::string_view method = head.method == "HEAD" ? std::string_view("GET") : std::string_view(head.method);
      const RouteSpec* chosen = nullptr;
      for (const auto* r : matched) {
        if (method == r->method) {
          chosen = r;
          break;
        }
      }
      if (chosen == nullptr) {
        d.answer = HttpResponse{};
        d.answer->status = 405;
        d.answer->with_header("Allow", allow_text(matched));
        return d;
      }
      if (method != "GET" && !is_json_content_type(head.header("Content-Type"))) {
        // Also on the POSTs that read no body: a cross-site page cannot send these without
        // a preflight, and none is ever answered.
        d.answer = plain_text(415, "Expected request with `Content-Type: application/json`");
        return d;
      }
      d.route = chosen;
      d.token = token;
      d.reads_body = method != "GET";
      // "/tessnet/connect" takes no input, so its POST sets both flags.
      d.discards_body = d.reads_body && chosen->input != RouteInput::json_body;
      return d;
    }
  }
  // Also reached by a path such as "/api/v1x", whose rest "x" matches no route.
  d.answer = serve_static(state_.gateway->task_executor(), state_.web_root, head,
                          canonical_root_ ? &*canonical_root_ : nullptr);
  return d;
}

boost::asio::awaitable<HttpResponse> Router::run(const Decision& decision, HttpRequest request) const {
  // decision is held by reference, so it must live until the coroutine ends.
  const RouteSpec& route = *decision.route;
  if (!route.handler) co_return plain_text(501, "not implemented yet");
  if (route.input != RouteInput::json_body) request.body.clear();
  co_return co_await route.handler(state_.gateway, std::move(request), decision.token);
}

}  // namespace vantor_gateway::http
