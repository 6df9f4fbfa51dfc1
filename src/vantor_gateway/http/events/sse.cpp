/*
 * Supplies the non-template pieces of an event stream: `sse_source` gathers the gateway's
 * settings, `sse_head` opens the response with them, and `sse_message` frames each event.
 */
#include "vantor_gateway/http/events/sse.hpp"

#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::http::events {

std::string sse_message(std::string_view text) {
  std::string message;
  // 6 bytes of "data: " plus 2 line ends: a 5-byte text takes 13.
  message.reserve(text.size() + 8);
  message += "data: ";
  message += text;
  message += "\n\n";
  return message;
}

HttpResponse sse_head(std::size_t send_buffer_bytes) {
  HttpResponse r;
  r.status = 200;
  r.with_header("Content-Type", "text/event-stream").with_header("Cache-Control", "no-cache");
  r.send_buffer_bytes = send_buffer_bytes;
  return r;
}

SseSource sse_source(const VantorGateway& gateway, std::string name) {
  // Positional: the order must match the fields of `SseSource`.
  return {gateway.event_losses(), gateway.event_clock(), std::move(name),
          gateway.transport_limits().event_send_buffer_bytes};
}

}  // namespace vantor_gateway::http::events
