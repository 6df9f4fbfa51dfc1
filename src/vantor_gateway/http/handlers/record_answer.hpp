#pragma once

// The answer of a route whose operation returns a record or one error text: 200 with the
// record as compact JSON, or 400 with {"error": text}.

#include "record/record.hpp"
#include "vantor_gateway/http/request.hpp"
#include "platform/or_error.hpp"

namespace vantor_gateway::http {

template <class T>
HttpResponse record_answer(const vantor::platform::OrError<T>& answer) {
  if (!answer.ok()) return api_error(400, answer.error());
  return json_text(200, vantor::record::to_text(answer.value()));
}

}  // namespace vantor_gateway::http
