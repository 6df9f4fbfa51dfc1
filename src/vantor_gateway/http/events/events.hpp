#pragma once

// The event WebSocket: telemetry, visual and shell events as one JSON text message each,
// point clouds coalesced per key and flushed every 100 ms.

#include <string>

#include "vantor_gateway/http/router.hpp"
#include "visual_event_forwarder/visual_coalesce.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::http::events {

using vantor::visual_event_forwarder::kFlushPeriod;

boost::asio::awaitable<HttpResponse> host_events(SharedGateway gateway, HttpRequest request, std::string);

// {"kind":"...","payload":{...}} for each event kind.
std::string host_event_text(const TessnetTelemetrySnapshotEvent& event);
std::string host_event_text(const TessnetVisualSampleEvent& event);
std::string host_event_text(const TessnetShellOutputEvent& event);

}  // namespace vantor_gateway::http::events
