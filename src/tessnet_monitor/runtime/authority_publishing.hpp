#pragma once

// The only publisher of authority requests (claim 1, renew 2, release 3). A request for a
// (vehicle, entity, scope) that already has one in flight on the connection is not sent
// again: the caller is handed the request in flight and waits for its outcome. Every caller,
// the one that sent and those that joined, gets its own wake-up for the request's end.

#include <cstdint>
#include <optional>
#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::authority_publishing {

struct InFlight {
    std::uint64_t message_id = 0;  // the request to wait for
    bool published = false;        // false: an earlier request is in flight
    std::uint8_t action = 0;       // the action of the request in flight
    // Closes when the request leaves the connection's table: answered, timed out, or
    // forgotten because the link dropped. Nothing is ever sent on it.
    std::optional<vantor::async::OneshotReceiver<model::Acknowledged>> settled{};
};

// "claim", "renew", "release", else "unknown".
const char* operation_name(std::uint8_t action);

// Takes the lock. Unknown connection: "unknown TessNet connection: <id>"; a publish
// failure registers nothing and leaves the lease as it was.
Published<InFlight> publish_authority_request(model::MonitorState& state, const std::string& connection_id,
                                              const std::string& vehicle_key, const std::string& entity_uid,
                                              const std::string& scope, std::uint8_t action,
                                              const model::PayloadBytes& payload);

}  // namespace tessnet_monitor::runtime::authority_publishing
