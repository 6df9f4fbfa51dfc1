#pragma once

// Starting and stopping map building on an attached vehicle that advertises the mapping
// capability. The vehicle's refusal is a result (`success` false), not an error; the
// mapping state itself arrives on its own stream.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/mapping/mapping_records.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::actions::mapping {

inline constexpr const char* kMappingCapability = "com.kestrane.vantor.mapping.v1";
inline constexpr const char* kTimedOutText = "mapping RPC timed out";
inline constexpr const char* kCancelledText = "mapping RPC was cancelled";

// "com.kestrane.vantor" 2.8 to the vehicle's entity, at most 8 s. Sends nothing when the
// vehicle is unknown or unattached (the look-up's texts), gone, no longer attached, or
// without the capability.
boost::asio::awaitable<model::ReplyOr<model::TessnetMappingOperationResult>> rpc(
    model::SharedMonitorState state, std::string vehicle_key, std::string capability_id, std::string request_type,
    model::PayloadBytes payload, std::string reply_type);

}  // namespace tessnet_monitor::actions::mapping
