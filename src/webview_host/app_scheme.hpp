#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webview_host/embedded_files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantor::webview_host {

// The console's pages are served from "vantor://app/<path>". The scheme is registered as
// secure and CORS-enabled and the URL has a host, so the page's origin is exactly
// kAppOrigin (never "null"); the gateway puts that text in its allow-list.
inline constexpr std::string_view kAppScheme = "vantor";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "vantor://app";

// The URI of a page below the application root ("/index.html" or "index.html").
std::string app_page_uri(std::string_view page);
// The path ("/index.html") of a URI of the application origin, without query or fragment;
// absent for any other URI (another scheme, another host, user info or a port).
std::optional<std::string> app_uri_path(std::string_view uri);
inline bool is_app_uri(std::string_view uri) { return app_uri_path(uri).has_value(); }

// Registers the scheme on `context`: GET requests of the application origin are answered
// from `files` (404 for a missing file, 405 for another method); `html_csp`, when not empty,
// is sent as the Content-Security-Policy of every HTML page. `files` must outlive `context`.
void register_app_scheme(WebKitWebContext* context, const EmbeddedFiles* files, std::string html_csp);

}  // namespace vantor::webview_host
