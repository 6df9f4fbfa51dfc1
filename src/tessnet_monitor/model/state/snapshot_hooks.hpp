#pragma once

// What a snapshot asks of the subsystems around the state. The hooks live in the state
// itself (TessnetMonitorInner::snapshot_hooks), set once by the subsystems that own them,
// so that every snapshot applies them and no caller can forget to pass them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/vehicle_context.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

// "Now" of one snapshot, read once: every age, freshness and lease test of the record and
// its nested records uses these two values.
struct SnapshotInstant {
    std::uint64_t now_ms = 0;  // wall clock
    std::chrono::steady_clock::time_point steady_now{};
};

// Whether the started runtime confirms a profile for a connection's session, with at least
// that minor version.
using SessionProfileQuery = std::function<bool(const tessnet::v2::Peer& peer, std::uint64_t session_id,
                                               std::string_view profile_id, std::uint16_t major,
                                               std::uint16_t minimum_minor)>;

// The diagnostics of a vehicle's live-view sessions whose relay source still exists, as
// the live relay reports them.
using LiveSessionDiagnostics = std::vector<types::media::TessnetLiveSessionDiagnostics>;

using SnapshotExpiry = std::function<void(TessnetMonitorInner&, const SnapshotInstant&)>;

// The expiries of one snapshot, run on the locked state after the discovery staleness
// refresh and before anything is copied, in the order of the members (the one ordered list:
// `run_snapshot_expiries`). Each is set by the subsystem that owns its table when it starts,
// by assignment, so a restart sets it again without running it twice. None: that table
// does not expire.
struct SnapshotExpiries {
    SnapshotExpiry stream_subscriptions;   // stream_catalog_coordinator::install
    SnapshotExpiry interruption_windows;   // link_health::install_snapshot_expiry
    SnapshotExpiry endpoint_business;      // endpoint_business::install_snapshot_expiry
    SnapshotExpiry team_requests;          // endpoint_business::install_snapshot_expiry
};

struct SnapshotHooks {
    SnapshotExpiries expire;
    // None: ask the state's runtime.
    SessionProfileQuery session_supports_profile;
    // The diagnostics of a vehicle's live-view sessions, read from the state's relay while
    // the monitor lock is held (the relay never takes that lock). None: no live session has
    // a relay source.
    std::function<LiveSessionDiagnostics(const TessnetMonitorInner&, const VehicleContext&)> live_sessions;
};

}  // namespace tessnet_monitor::model
