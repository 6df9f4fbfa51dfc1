#pragma once

// The answers of the inbound messages' lookups (runtime/projection_common): which
// connection a peer's messages belong to, and which vehicle a connection's entity is.
// Without them every stream sample scanned every connection and vehicle, a cost per sample
// that grew with the fleet. A remembered answer is checked against the tables before it is
// given, so a stale one costs a scan, never a wrong answer. Under the monitor lock.

#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace tessnet_monitor::model {

struct MessageRoutes {
    std::unordered_map<std::string, std::string> connection_by_peer;                 // peer id: connection id
    std::map<std::pair<std::string, std::string>, std::string> vehicle_by_entity;  // connection id, entity uid: key
};

}  // namespace tessnet_monitor::model
