#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/record.hpp"

namespace vantor::diagnostics {

inline constexpr const char* kDiagnosticsTarget = "vantor_gcs::diagnostics";

// A failure the web console reports about itself.
struct FrontendErrorReport {
  std::string kind;
  std::string message;
  std::string source;
};

constexpr auto describe(record::type_tag<FrontendErrorReport>) {
  using R = FrontendErrorReport;
  return record::record<R>("FrontendErrorReport", record::field("kind", &R::kind),
                           record::field("message", &R::message), record::field("source", &R::source));
}

// Writes the report, redacted, as an ERROR "frontend.error" event of the tracing log and
// as a "frontend.error" event of the session log. Never fails; a log that is not running
// loses the report silently.
void record_frontend_error(FrontendErrorReport report);

// The report from the desktop command's arguments (key "report") or from an HTTP body.
record::Result<FrontendErrorReport, record::ArgumentError> read_frontend_error_argument(
    const nlohmann::ordered_json& arguments);
record::Result<FrontendErrorReport, record::BodyError> read_frontend_error_body(std::string_view body);

// The desktop command `report_frontend_error`: the argument error text, or nothing once
// the report is recorded.
std::optional<std::string> report_frontend_error(const nlohmann::ordered_json& arguments);

}  // namespace vantor::diagnostics
