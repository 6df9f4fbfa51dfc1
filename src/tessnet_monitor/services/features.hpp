#pragma once

// The feature service: one feature RPC of the vendor profile to a connection's endpoint
// ("FeatureListRequest", "FeatureGetRequest", "FeatureStartRequest", "FeatureStopRequest")
// and the 8 s wait for its reply. What the reply changes is the feature reply handler's
// work (runtime/handlers/features); this side sends, waits, and handles the silence.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::services::features {

using SnapshotOr = model::ReplyOr<model::TessnetMonitorSnapshot>;

// A fresh snapshot once the reply is applied, or one error text: "unknown TessNet
// connection: <id>", "Feature endpoint session is not active", "Feature catalog request is
// already in progress" (a second list while one is out), "unsupported feature RPC: <type>",
// the publisher's or the reply's text, "Feature RPC <type> timed out after 8000 ms",
// "Feature RPC <type> was cancelled before a response arrived". An absent feature name is
// sent as the empty text.
boost::asio::awaitable<SnapshotOr> request_feature(model::SharedMonitorState state, std::string connection_id,
                                                   std::string request_type,
                                                   std::optional<std::string> feature_name);

// Removes the pending record `request_id`; a list request's removal marks the catalog
// "ERROR" with the text. Every removal sets the connection's last error. False when no
// such record was pending.
bool expire_feature_request(std::map<std::uint64_t, model::PendingFeatureRequest>& pending,
                            std::string& feature_status, std::optional<std::string>& feature_error,
                            std::optional<std::string>& last_error, std::uint64_t request_id,
                            const std::string& error);

}  // namespace tessnet_monitor::services::features
