#pragma once

// A monitor reply as an operation's answer (the reply's error text, or its value), and the
// texts of an operation that needs a part the host never gave the gateway.

#include <utility>
#include <variant>

#include "platform/or_error.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace vantor_gateway {

template <class T>
vantor::platform::OrError<T> answer(tessnet_monitor::model::ReplyOr<T> reply) {
  if (auto* error = std::get_if<tessnet_monitor::model::ReplyError>(&reply)) {
    return vantor::platform::OrError<T>::failure(std::move(error->text));
  }
  return vantor::platform::OrError<T>(std::get<T>(std::move(reply)));
}

inline constexpr const char* kNoExecutor = "the gateway has no task executor";
inline constexpr const char* kNoDialogs = "file dialogs are not available";

}  // namespace vantor_gateway
