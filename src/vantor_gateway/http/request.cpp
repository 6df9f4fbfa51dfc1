/*
 * Looks up request headers and builds the plain-text, JSON and error answers that handlers return.
 */
#include "vantor_gateway/http/request.hpp"

#include <nlohmann/json.hpp>

#include "record/record.hpp"

namespace vantor_gateway::http {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds ASCII letters only, whatever the locale: "G" is 71 - 65 + 97 = 103, "g".
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The pointer goes into `headers`, so it holds only until that list changes or the request is
    // gone.
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

HttpResponse plain_text(unsigned status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  r.with_header("Content-Type", "text/plain; charset=utf-8").with_header("X-Content-Type-Options", "nosniff");
  return r;
}

HttpResponse json_text(unsigned status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.with_header("Content-Type", "application/json");
  return r;
}

HttpResponse api_error(unsigned status, std::string_view message) {
  std::string body;
  body.reserve(128);
  body += "{\"error\":";
  // The message goes through the JSON writer, so quotes and control characters in it are escaped
  // and cannot break the body.
  body += vantor::record::value_text(nlohmann::ordered_json(std::string(message)));
  body += "}";
  return json_text(status, std::move(body));
}

}  // namespace vantor_gateway::http
