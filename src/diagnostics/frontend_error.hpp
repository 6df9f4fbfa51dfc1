#pragma once

#include <string>

namespace vantor::diagnostics {

inline constexpr const char* kDiagnosticsTarget = "vantor_gcs::diagnostics";

// A failure the web console reports about itself.
struct FrontendErrorReport {
  std::string kind;
  std::string message;
  std::string source;
};

// Writes the report, redacted, as an ERROR "frontend.error" event of the tracing log and
// as a "frontend.error" event of the session log. Never fails; a log that is not running
// loses the report silently.
void record_frontend_error(FrontendErrorReport report);

}  // namespace vantor::diagnostics
