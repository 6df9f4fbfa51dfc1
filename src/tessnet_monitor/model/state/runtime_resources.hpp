#pragma once

// The started protocol runtime, the live relay and the stop flags of the four periodic
// coordinators, as the monitor state keeps them. Touched only under the monitor lock.

#include <atomic>
#include <memory>

#include "tessnet_monitor/runtime/media/supervisor_fwd.hpp"

namespace tessnet::v2 {
class Runtime;
}
namespace vantor::diagnostics {
class RepeatLimiter;
}

namespace tessnet_monitor::model {

class ArrivalLedger;

// The process's one live-video relay; users take the handle under the monitor lock and
// call it after releasing the lock.
using runtime::media_supervisor::H264LiveRelay;

// Shared between the state and one background loop, which ends once it reads true.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

StopFlag make_stop_flag();

// Fields in release order.
struct RuntimeResources {
    std::shared_ptr<tessnet::v2::Runtime> runtime;  // none while the monitor is stopped
    std::shared_ptr<ArrivalLedger> arrivals;         // the runtime's, fed by its event tap
    // The monitor's repeat limiters of a peer's lines, keyed by its remote address (a
    // reconnect from the same address is the same peer): its protocol errors, its session
    // events. Made at the first line of each, kept across restarts.
    std::shared_ptr<vantor::diagnostics::RepeatLimiter> peer_error_lines;
    std::shared_ptr<vantor::diagnostics::RepeatLimiter> session_event_lines;
    std::shared_ptr<H264LiveRelay> live_relay;      // made with the state, never replaced
    StopFlag authority_stop;
    StopFlag direct_control_stop;
    StopFlag link_health_stop;
    StopFlag stream_catalog_stop;

    // Tells every coordinator that has a flag to stop and forgets the flags; the loops end
    // at their next tick by themselves.
    void stop_coordinators() noexcept;

    // Takes the runtime out, so the caller can release it after dropping the lock.
    std::shared_ptr<tessnet::v2::Runtime> take_runtime() noexcept;
};

}  // namespace tessnet_monitor::model
