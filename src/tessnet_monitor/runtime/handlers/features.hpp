#pragma once

// Replies of the feature service: the connection's feature catalog and the results of
// starting and stopping a feature. Unlike the other RPC families, every reply error is
// recorded (connection and monitor last error, an "error" entry from "feature"), and a
// reply nobody waits for is an error too.

#include <optional>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/connection_context.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::feature_handler {

// "FeatureListResponse", "FeatureGetResponse", "FeatureStartResponse" and
// "FeatureStopResponse" of "com.kestrane.vantor", any version. A successful start or stop
// makes the connection's stream catalog due at once (features add and remove streams).
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

// Applies the reply to the connection's feature fields; the error text, or none on success.
std::optional<std::string> apply_feature_response(model::ConnectionContext& connection,
                                                  const tessnet::v2::Message& message, std::uint64_t now_ms);

}  // namespace tessnet_monitor::runtime::feature_handler
