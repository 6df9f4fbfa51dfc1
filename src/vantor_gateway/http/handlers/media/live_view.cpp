#include "vantor_gateway/http/handlers/media/live_view.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

#include <memory>

namespace vantor_gateway::http::media {

namespace asio = boost::asio;
using tessnet_monitor::runtime::media_supervisor::ConsumerStream;
using tessnet_monitor::runtime::media_supervisor::RelayError;

asio::awaitable<HttpResponse> media_live_stream(SharedGateway gateway, HttpRequest request, std::string token) {
  LiveStream subscribed = gateway->subscribe_live_stream(token);
  if (const auto* refused = std::get_if<RelayError>(&subscribed)) {
    if (refused->text.find("active consumer") != std::string::npos) co_return plain_text(409, refused->text);
    HttpResponse gone;
    gone.status = 404;
    co_return gone;
  }
  auto stream = std::make_shared<ConsumerStream>(std::move(std::get<ConsumerStream>(subscribed)));
  // The desktop console reads the stream across origins (its window is not the gateway's
  // origin), so the answer names the caller's origin, checked by the same policy the
  // router applied.
  const GatewayStatus status = gateway->status_now();
  const OriginPolicy policy{status.port, status.allow_lan, gateway->window_origin()};
  HttpResponse response;
  response.with_header("Content-Type", kLiveStreamContentType)
      .with_header("Cache-Control", "no-store")
      .with_header("X-Content-Type-Options", "nosniff")
      .with_header("Access-Control-Allow-Origin", policy.allow_origin_value(request))
      .with_header("Vary", "Origin");
  // A HEAD asks for the head alone: the consumer is let go at once, not held by a body
  // nobody reads.
  if (request.method == "HEAD") co_return response;
  response.stream = [stream](BodyStream& out) -> asio::awaitable<void> {
    // Ends when the relay source finishes or the client goes; dropping the stream ends the
    // consumer, and the relay's grace time starts.
    for (;;) {
      auto next = stream->next();
      auto record = co_await std::move(next);
      if (!record || !*record) co_return;
      const std::string_view chunk(reinterpret_cast<const char*>((*record)->data()), (*record)->size());
      auto writing = out.write(chunk);
      if (!co_await std::move(writing)) co_return;
    }
  };
  co_return response;
}

}  // namespace vantor_gateway::http::media
