/*
 * Looks up compiled-in files by path and picks the content type they are served with. The two
 * functions are independent: find scans the bundle, while content_type_for looks only at the
 * path's text.
 */
#include "webview_host/embedded_files.hpp"

#include <array>
#include <utility>

namespace vantor::webview_host {

// The scan is linear and the match exact, case included. The result points into the array behind
// the span, so it stays valid only as long as that array.
const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const {
  if (path == "/") path = "/index.html";
  for (const auto& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // The dot must come after the last slash: in "/dir.v2/file" the dot is at 4 and the slash at 7,
  // so there is no extension. "/app.js.map" counts as ".map".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto extension = path.substr(dot);
    for (const auto& [ext, type] : types) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace vantor::webview_host
