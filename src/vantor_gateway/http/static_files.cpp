#include <map>
#include <system_error>

#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/file_body.hpp"
#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http {

namespace fs = std::filesystem;

namespace {

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},          {".glb", "model/gltf-binary"},
      {".txt", "text/plain"},        {".webp", "image/webp"}};
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The file streamed from disk: the head is sent at once, the bytes are read on the blocking
// pool 64 KiB at a time, so no answer holds the whole file.
std::optional<HttpResponse> file_response(vantor::async::Executor* pool, const fs::path& file) {
  OpenedFile opened = open_regular_file(file);
  if (!opened.file) return std::nullopt;
  HttpResponse r;
  r.status = 200;
  r.with_header("Content-Type", content_type_for(file));
  r.stream_length = opened.size;
  r.stream = file_body(pool, std::move(opened.file), 0, opened.size);
  return r;
}

bool inside(const fs::path& canonical_root, const fs::path& candidate) {
  const auto [root_end, _] = std::mismatch(canonical_root.begin(), canonical_root.end(), candidate.begin(), candidate.end());
  return root_end == canonical_root.end();
}

// The file a decoded path names inside the root, or nothing when it names nothing there
// (also when it would leave the root, through ".." or a link).
std::optional<fs::path> resolve_inside(const fs::path& root, const fs::path* known_root, std::string_view decoded) {
  if (decoded.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const auto end = decoded.find('/', start);
    const std::string_view seg = decoded.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") relative /= std::string(seg);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  // The root as it was resolved when the server started, when known: a root moved since
  // then only refuses (what it resolves to now is not inside the old one).
  const fs::path canonical_root = known_root != nullptr ? *known_root : fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path candidate = fs::canonical(root / relative, ec);
  if (ec || !inside(canonical_root, candidate)) return std::nullopt;
  auto status = fs::status(candidate, ec);
  if (fs::is_directory(status)) {
    // A directory's page may itself be a link: it must stay inside the root as well.
    candidate = fs::canonical(candidate / "index.html", ec);
    if (ec || !inside(canonical_root, candidate)) return std::nullopt;
    status = fs::status(candidate, ec);
  }
  if (!fs::is_regular_file(status)) return std::nullopt;
  return candidate;
}

}  // namespace

HttpResponse serve_static(vantor::async::Executor* pool, const fs::path& web_root, const HttpRequest& request,
                          const fs::path* canonical_root) {
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r;
    r.status = 405;
    r.with_header("Allow", "GET,HEAD");
    return r;
  }
  if (auto file = resolve_inside(web_root, canonical_root, percent_decode(request.path))) {
    if (auto answer = file_response(pool, *file)) return std::move(*answer);
  }
  if (auto answer = file_response(pool, web_root / "index.html")) return std::move(*answer);
  HttpResponse r;
  r.status = 404;
  return r;
}

}  // namespace vantor_gateway::http
