/*
 * Serves the embedded pages to WebKit under the application's own URI scheme. Registration hands
 * WebKit a heap-allocated source record together with its deleter, and serve() gets that record
 * back with every request. A request goes through a method check, then app_uri_path(), then the
 * file lookup, and all three outcomes end in respond(), which builds the reply and its headers.
 * The URI helpers use the same origin constant, so a URI made by app_page_uri() is one that
 * app_uri_path() accepts.
 */
#include "webview_host/app_scheme.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace vantor::webview_host {
namespace {

// Owned by the scheme registration and deleted through free_source(). The file table is borrowed,
// while the policy text is a copy of its own.
struct SchemeSource {
  const EmbeddedFiles* files;
  std::string html_csp;
};

// The stream reads `data` in place: no copy is made and no free function is given, so the bytes
// must stay valid until WebKit has read them. The callers pass static arrays or embedded file
// data.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const unsigned char* data,
             std::size_t size, std::string_view content_type, const std::string& csp) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers given here are all the response has: the content type goes in them too.
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The prefix test also matches a type with parameters, such as "text/html; charset=utf-8". Error
  // replies are plain text and pass an empty policy.
  if (!csp.empty() && content_type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now, so these two drop the ones created above.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const SchemeSource*>(data);
  static constexpr unsigned char kNotFound[] = "not found";
  static constexpr unsigned char kBadMethod[] = "method not allowed";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through and handled like GET. HEAD gets the same reply as GET, body
  // included.
  if (method != nullptr && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    // The size leaves out the terminating zero of the array, which would otherwise be sent as part
    // of the text.
    respond(request, 405, "Method Not Allowed", kBadMethod, sizeof kBadMethod - 1, "text/plain; charset=utf-8", {});
    return;
  }
  auto path = app_uri_path(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedFile* file = path ? source->files->find(*path) : nullptr;
  if (file == nullptr) {
    respond(request, 404, "Not Found", kNotFound, sizeof kNotFound - 1, "text/plain; charset=utf-8", {});
    return;
  }
  respond(request, 200, "OK", file->data, file->size_bytes, content_type_for(file->path), source->html_csp);
}

void free_source(gpointer data) { delete static_cast<SchemeSource*>(data); }

}  // namespace

std::string app_page_uri(std::string_view page) {
  std::string uri;
  uri.append(kAppOrigin);
  if (!page.starts_with('/')) uri.push_back('/');
  uri.append(page);
  return uri;
}

std::optional<std::string> app_uri_path(std::string_view uri) {
  std::string prefix(kAppOrigin);
  if (!uri.starts_with(prefix)) return std::nullopt;
  auto rest = uri.substr(prefix.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;  // "vantor://app.evil", "vantor://app:1"
  auto end = rest.find_first_of("?#");
  return std::string(rest.substr(0, end));
}

void register_app_scheme(WebKitWebContext* context, const EmbeddedFiles* files, std::string html_csp) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         new SchemeSource{files, std::move(html_csp)}, free_source);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vantor::webview_host
