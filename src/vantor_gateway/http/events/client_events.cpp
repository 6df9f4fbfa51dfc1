#include "vantor_gateway/http/events/client_events.hpp"

#include "diagnostics/tracing_log.hpp"

namespace vantor_gateway::http::events {

using tessnet_monitor::model::TessnetShellOutputEvent;
using tessnet_monitor::model::TessnetTelemetrySnapshotEvent;
using tessnet_monitor::model::TessnetVisualSampleEvent;

// The kind comes first: a telemetry key and a visual key never meet.
std::string client_event_key(const TessnetTelemetrySnapshotEvent& event) {
  return "telemetry\n" + tessnet_monitor::model::latest_key(event);
}
std::string client_event_key(const TessnetVisualSampleEvent& event) {
  return "visual\n" + tessnet_monitor::model::latest_key(event);
}
std::string client_event_key(const TessnetShellOutputEvent&) { return {}; }

std::size_t client_event_bytes(const TessnetTelemetrySnapshotEvent&) { return sizeof(TessnetTelemetrySnapshotEvent); }
std::size_t client_event_bytes(const TessnetVisualSampleEvent& event) {
  return sizeof(TessnetVisualSampleEvent) + event.sample.data_base64.held_bytes();
}
std::size_t client_event_bytes(const TessnetShellOutputEvent& event) {
  return sizeof(TessnetShellOutputEvent) + event.data_base64.held_bytes();
}

void log_client_losses(std::string_view stream, std::uint64_t coalesced, std::uint64_t dropped, bool ended) {
  // Replacing a waiting value by its newer one is what a slow reader is meant to meet; only
  // values lost outright are a warning.
  vantor::diagnostics::log_event(
      dropped > 0 ? vantor::diagnostics::Level::warn : vantor::diagnostics::Level::info, "vantor_gcs::gateway",
      nlohmann::ordered_json{{"message", "event stream client reads slower than its events come"},
                             {"event", "gateway.events.client_losses"},
                             {"stream", std::string(stream)},
                             {"coalesced", coalesced},
                             {"dropped", dropped},
                             {"ended", ended}});
}

}  // namespace vantor_gateway::http::events
