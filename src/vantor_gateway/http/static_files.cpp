#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "vantor_gateway/http/auth/auth.hpp"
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

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

HttpResponse file_response(const fs::path& file, std::string bytes) {
  HttpResponse r;
  r.status = 200;
  r.body = std::move(bytes);
  r.with_header("Content-Type", content_type_for(file));
  return r;
}

// The file a decoded path names inside the root, or nothing when it names nothing there
// (also when it would leave the root, through ".." or a link).
std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view decoded) {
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
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path candidate = fs::canonical(root / relative, ec);
  if (ec) return std::nullopt;
  const auto [root_end, _] = std::mismatch(canonical_root.begin(), canonical_root.end(), candidate.begin(), candidate.end());
  if (root_end != canonical_root.end()) return std::nullopt;
  if (fs::is_directory(candidate, ec)) {
    candidate /= "index.html";
    if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  }
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

}  // namespace

HttpResponse serve_static(const fs::path& web_root, const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r;
    r.status = 405;
    r.with_header("Allow", "GET,HEAD");
    return r;
  }
  if (auto file = resolve_inside(web_root, percent_decode(request.path))) {
    if (auto bytes = read_file(*file)) return file_response(*file, std::move(*bytes));
  }
  const fs::path index = web_root / "index.html";
  std::error_code ec;
  if (fs::is_regular_file(index, ec)) {
    if (auto bytes = read_file(index)) return file_response(index, std::move(*bytes));
  }
  HttpResponse r;
  r.status = 404;
  return r;
}

}  // namespace vantor_gateway::http
