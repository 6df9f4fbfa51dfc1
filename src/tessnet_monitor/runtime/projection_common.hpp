#pragma once

// Which connection and which vehicle an inbound message belongs to. The caller holds the
// monitor lock.
//
// A message names its source entity in the envelope's channel: empty, or the uid of the
// entity that sent it.

#include <optional>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::runtime {

// The connection whose peer id, session id and endpoint uid are the message's (the first by
// id, should two ever be; a remembered answer, checked before it is given, stands first).
std::optional<std::string> connection_id_for_message(const model::TessnetMonitorInner& inner,
                                                     const tessnet::v2::Message& message);

// The vehicle of the message's connection whose entity uid is the message's source entity
// (the first by key, as above). A message that names no entity, on a connection that announced exactly one
// vehicle, belongs to that vehicle.
std::optional<std::string> vehicle_key_for_message(const model::TessnetMonitorInner& inner,
                                                   const tessnet::v2::Message& message);

}  // namespace tessnet_monitor::runtime
