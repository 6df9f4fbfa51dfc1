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

record::Result<FrontendErrorReport, record::ArgumentError> read_frontend_error_argument(
    const nlohmann::ordered_json& arguments) {
  return record::from_command<FrontendErrorReport>("report_frontend_error", "report", arguments);
}

record::Result<FrontendErrorReport, record::BodyError> read_frontend_error_body(std::string_view body) {
  return record::from_body<FrontendErrorReport>(body);
}

std::optional<std::string> report_frontend_error(const nlohmann::ordered_json& arguments) {
  auto report = read_frontend_error_argument(arguments);
  if (!report) return report.error().text;
  record_frontend_error(std::move(report).value());
  return std::nullopt;
}

}  // namespace vantor::diagnostics
