#pragma once

// The body of cameras/live/close. The key is required; unknown keys are skipped; the array
// form holds the one value.

#include <string>

#include "record/record.hpp"

namespace vantor_gateway::http {

struct CloseLiveViewRequest {
  std::string live_session_id;
  bool operator==(const CloseLiveViewRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<CloseLiveViewRequest>) {
  using vantor::record::field;
  return vantor::record::record<CloseLiveViewRequest>(
      "CloseLiveViewRequest", field("liveSessionId", &CloseLiveViewRequest::live_session_id));
}

}  // namespace vantor_gateway::http

VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::CloseLiveViewRequest);
