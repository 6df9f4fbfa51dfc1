#pragma once

// The error text of a monitor reply, for tests that check why a request was refused.

#include <string>
#include <variant>

#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::model::testing {

// The reply's error text; empty when the reply holds a value.
template <class T>
std::string error_of(const ReplyOr<T>& reply) {
  const auto* error = std::get_if<ReplyError>(&reply);
  return error ? error->text : "";
}

}  // namespace tessnet_monitor::model::testing
