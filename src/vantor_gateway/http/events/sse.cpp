#include "vantor_gateway/http/events/sse.hpp"

namespace vantor_gateway::http::events {

std::string sse_message(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 8);
  message += "data: ";
  message += text;
  message += "\n\n";
  return message;
}

HttpResponse sse_head() {
  HttpResponse r;
  r.status = 200;
  r.with_header("Content-Type", "text/event-stream").with_header("Cache-Control", "no-cache");
  return r;
}

}  // namespace vantor_gateway::http::events
