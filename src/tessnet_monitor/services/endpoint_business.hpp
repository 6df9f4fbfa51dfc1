#pragma once

// The endpoint's own business functions, driven by request and reply: its start-up queue,
// relocalization (a seed pose, a stored map) and its team mode. Each request is checked
// here first, then published through the runtime core, which refuses what the endpoint
// does not support, and answered within 8 s. Nothing here logs or marks the state: texts
// go to the caller only.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "com/kestrane/vantor/v2/startup_queue.pb.h"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"

namespace tessnet_monitor::services::endpoint_business {

namespace eb = model::types::endpoint_business;

inline constexpr std::size_t kMapPathLimitBytes = 512;

// Publishes `label` (the request type name) as "com.kestrane.vantor" 2.<minor> and waits up
// to 8 s for the reply bytes: "<label> timed out; refresh endpoint state before retrying",
// "<label> cancelled", or the publisher's refusal.
boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> rpc(model::SharedMonitorState state,
                                                                std::string connection_id, std::string label,
                                                                std::string expected_reply, std::uint16_t minor,
                                                                model::PayloadBytes payload);

// Every vehicle the connection manages reported a fresh (2500 ms) ground-safe state: a UAV
// disarmed and landed in control state 0 or 1, a UGV holding (control state 1).
model::ReplyOr<model::Acknowledged> ground_safe(model::MonitorState& state, const std::string& connection_id);

// The seed as sent: finite, roll and pitch within +/-pi when given, else 0.
model::ReplyOr<eb::TessnetRelocalizationSeedRequest> seed_request(const eb::TessnetRelocalizationSeedRequest& seed);

// The request message of a start-up queue action, or the first refusal.
model::ReplyOr<com::kestrane::vantor::v2::StartupQueueRequest> queue_request(const eb::TessnetStartupQueueRequest& request);

// Nonempty after trimming, at most 512 bytes, no ".." and no NUL; sent as given.
bool map_path_acceptable(const std::string& path);

boost::asio::awaitable<model::ReplyOr<eb::TessnetStartupQueueResult>> startup_queue(
    model::SharedMonitorState state, std::string connection_id, eb::TessnetStartupQueueRequest request);

boost::asio::awaitable<model::ReplyOr<eb::TessnetRelocalizationSeedResult>> relocalization_seed(
    model::SharedMonitorState state, std::string connection_id, eb::TessnetRelocalizationSeedRequest request);

boost::asio::awaitable<model::ReplyOr<eb::TessnetRelocalizationActivateMapResult>> relocalization_activate_map(
    model::SharedMonitorState state, std::string connection_id, std::string path);

// Team mode on (payload 08 01) or off (empty payload) for the endpoint the request names;
// the answer counts only while that endpoint still holds the same session.
boost::asio::awaitable<model::ReplyOr<eb::TessnetTeamModeResult>> set_team_mode(model::SharedMonitorState state,
                                                                                 eb::TessnetTeamModeRequest request);

}  // namespace tessnet_monitor::services::endpoint_business
