#pragma once

// Retiring one connection: everything of it leaves the monitor state in one pass under the
// caller's lock; the peer is closed by the caller after the lock is released.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet::v2 {
class Runtime;
}

namespace tessnet_monitor::services {

// What the caller closes once it has released the monitor lock.
struct CloseTarget {
    std::shared_ptr<tessnet::v2::Runtime> runtime;
    tessnet::v2::Peer peer;
    std::string endpoint_uid;
};

struct RetiredConnection {
    // None for an unknown connection id, or when the monitor runs no runtime (the
    // connection is then retired all the same).
    std::optional<CloseTarget> close_target;
    // Live-view sessions of the connection, already out of the state; their relay sources
    // are being closed in the background.
    std::vector<std::string> interrupted_live_sessions;
};

// Removes the connection, its capability lists, vehicles, live-view sessions, shell and
// every pending request keyed by it (their waiters see them cancelled at once), refreshes
// the discovered devices of its endpoint as just seen, clears a selected or authority
// vehicle that is gone, and notes the retirement. Pending team and endpoint-business
// requests stay for their own expiry. An unknown id changes nothing.
RetiredConnection retire_connection_locked(model::TessnetMonitorInner& inner, const std::string& connection_id);

// After the lock is released: closes each peer (outcomes ignored).
void finish_retirements(std::vector<RetiredConnection> retired);

}  // namespace tessnet_monitor::services
