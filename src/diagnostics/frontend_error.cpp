#include "diagnostics/frontend_error.hpp"

#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "session_log/session_log.hpp"

namespace vantor::diagnostics {

void record_frontend_error(FrontendErrorReport report) {
  if (event_enabled(Level::error)) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["event"] = "frontend.error";
    fields["kind"] = sanitize_text(report.kind);
    fields["source"] = sanitize_text(report.source);
    fields["message"] = sanitize_text(report.message);
    log_event(Level::error, kDiagnosticsTarget, fields);
  }
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["kind"] = sanitize_text(report.kind);
  fields["source"] = sanitize_text(report.source);
  fields["message"] = sanitize_text(report.message);
  session_log::emit("frontend.error", fields);
}

}  // namespace vantor::diagnostics
